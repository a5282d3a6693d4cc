/*
 * Tests TStudyDocument, which loads a folder of photographs and runs batch calculations as a
 * background job, reporting through Qt signals. SetUp renders three teeth at two time points into
 * the v0 and v1 subfolders. It then connects every signal to a handler that appends a name to
 * Events or bumps a counter, so each test can compare the exact order of signals. A job is started
 * with StartLoading or StartBatch and waited for by pumping the event loop with WaitFor until Busy
 * turns false. After a job, ExpectSnapshotOfStudy checks that the snapshot mirrors the study's
 * names and parameters.
 */
#include "DefaultIniFile.h"
#include "EventLoopWait.h"
#include "TStudyDocument.h"
#include "ToothFixture.h"
#include "ToothScene.h"

#include <QDir>

// A study of three teeth at two time points, and a document whose signals are recorded in order.
class TStudyDocumentTest : public ToothFixture {
protected:
    TStudyDocument Document{2};
    QStringList Events; // one name per signal, in the order they came
    // Read counts PhotographRead signals during an intake, and Done counts PhotographDone signals
    // during a batch.
    int32_t Read = 0, Done = 0;
    // Thumbnails handed over by the most recent Loaded signal.
    TThumbList Thumbs;
    // Every value sent by the Progress signal, kept so a test can check the first and the last.
    std::vector<double> Progress;

    void SetUp() override
    {
        // Fixed segmentation defaults, set before any photograph is calculated, so runs start from
        // known settings.
        DefaultSPNumber = 60;
        DefaultCompactness = 20;
        DefaultBGThreshold = 0.5;
        DefaultRGThreshold = 0;
        for (int time : {0, 1})
            for (int id : {11, 12, 21}) {
                QImage bitmap;
                // File names are P, the tooth id, then the time as three digits; for example,
                // tooth 12 at time 1 becomes v1/P12001.bmp.
                TToothScene(96, 72, uint32_t(id)).Render(TTransPars::Identity(), 1).GetBitmap(bitmap);
                QDir(Dir.path()).mkpath(QString("v%1").arg(time));
                bitmap.save(Path(QString("v%1/P%2%3.bmp").arg(time).arg(id).arg(time, 3, 10, QChar('0'))), "BMP");
            }
        QObject::connect(&Document, &TStudyDocument::LoadingStarted, [this] { Events << "started"; });
        QObject::connect(&Document, &TStudyDocument::PhotographRead, [this] { ++Read; });
        QObject::connect(&Document, &TStudyDocument::Loaded,
                         [this](const std::vector<TFailure>& failures, const TThumbList& thumbs) {
            Events << QString("loaded %1").arg(failures.size());
            Thumbs = thumbs;
            // Idle by now: the windows read the study in their handlers.
            EXPECT_FALSE(Document.Busy());
        });
        QObject::connect(&Document, &TStudyDocument::PhotographDone, [this](TTooth* tooth, const TThumb& thumb) {
            ++Done;
            // A photograph reported as done must already be marked done on its tooth.
            EXPECT_TRUE(tooth->Done());
            EXPECT_FALSE(thumb.Image.isNull());
        });
        QObject::connect(&Document, &TStudyDocument::RunFinished,
                         [this](bool success) { Events << QString("finished %1").arg(success); });
        QObject::connect(&Document, &TStudyDocument::BusyChanged,
                         [this](bool busy) { Events << QString("busy %1").arg(busy); });
        QObject::connect(&Document, &TStudyDocument::Progress, [this](double v) { Progress.push_back(v); });
    }

    bool Load()
    {
        // True only if the document accepted the job and Busy turned false before WaitFor returned
        // false.
        return Document.StartLoading(Dir.path()) && WaitFor([&] { return !Document.Busy(); });
    }

    // The snapshot holds what the study holds.
    void ExpectSnapshotOfStudy()
    {
        const TStudySnapshot& s = Document.Snapshot();
        const TTeeth& study = Document.Study();
        EXPECT_EQ(s.Name, study.psina);
        ASSERT_EQ(s.Count(), study.Count());
        for (int32_t i = 0; i < study.Count(); ++i) {
            EXPECT_EQ(s.Teeth[size_t(i)].Name, study[i]->Name());
            ASSERT_EQ(int32_t(s.Teeth[size_t(i)].Photographs.size()), study[i]->Count());
            // Five parameters, indices 0 to 4, are compared for each photograph.
            for (int32_t j = 0; j < study[i]->Count(); ++j)
                for (int32_t k = 0; k < 5; ++k)
                    EXPECT_EQ(s.Teeth[size_t(i)].Photographs[size_t(j)].Param(k), (*study[i])[j]->GetParam(k));
        }
    }
};

TEST_F(TStudyDocumentTest, IntakeSignalsInOrderAndLeavesASnapshot)
{
    ASSERT_TRUE(Document.StartLoading(Dir.path()));
    EXPECT_TRUE(Document.Loading());
    EXPECT_EQ(Document.Snapshot().Count(), 0) << "the old study is gone from the snapshot at once";
    // While a load runs, both a second StartLoading and a StartBatch are refused.
    EXPECT_FALSE(Document.StartLoading(Dir.path())) << "one job at a time";
    EXPECT_FALSE(Document.StartBatch(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return !Document.Busy(); }));

    // The number after loaded is the failure count. Loaded arrives before busy 0, yet its handler
    // already expects Busy to be false.
    EXPECT_EQ(Events, (QStringList{"started", "busy 1", "loaded 0", "busy 0"}));
    // Six photographs: three teeth at two time points.
    EXPECT_EQ(Read, 6);
    EXPECT_EQ(Thumbs.size(), 6u);
    EXPECT_EQ(Progress.front(), 0.0);
    EXPECT_EQ(Progress.back(), 1.0);
    EXPECT_FALSE(Document.Stopped());
    EXPECT_EQ(Document.Snapshot().Count(), 3);
    ExpectSnapshotOfStudy();
}

TEST_F(TStudyDocumentTest, BatchReportsEveryPhotographAndTheSnapshotFollows)
{
    ASSERT_TRUE(Load());
    Events.clear();
    Progress.clear();
    // With the second flag set, RunAligns reports true while the run lasts.
    ASSERT_TRUE(Document.StartBatch(true, true, false));
    EXPECT_TRUE(Document.Running());
    EXPECT_TRUE(Document.RunAligns());
    ASSERT_TRUE(WaitFor([&] { return !Document.Busy(); }));

    // Unlike an intake, a batch sends no started signal; finished 1 means the run succeeded.
    EXPECT_EQ(Events, (QStringList{"busy 1", "finished 1", "busy 0"}));
    EXPECT_EQ(Done, 6);
    EXPECT_EQ(Progress.back(), 1.0);
    EXPECT_GT(Document.Snapshot().Teeth[0].Photographs[0].Param(0), 0) << "measured values copied";
    ExpectSnapshotOfStudy();
    EXPECT_FALSE(Document.StartBatch(true, false, false)) << "nothing new to calculate";
    // The refused start sent no signal, so Events still holds only the three from the batch.
    EXPECT_EQ(Events.size(), 3);
}

TEST_F(TStudyDocumentTest, StopCutsTheIntakeShortAndIsRemembered)
{
    ASSERT_TRUE(Document.StartLoading(Dir.path()));
    // Stop is called straight after starting, before the intake can finish.
    Document.Stop();
    ASSERT_TRUE(WaitFor([&] { return !Document.Busy(); }));
    EXPECT_TRUE(Document.Stopped());
    EXPECT_EQ(Events.last(), "busy 0");
    ExpectSnapshotOfStudy();

    // Loading again clears the stopped flag and reads all six photographs.
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Document.Stopped()) << "a new job starts unstopped";
    EXPECT_EQ(Document.Study().PhotographCount(), 6);
}

TEST_F(TStudyDocumentTest, SpeciesSwitchRenamesTheSnapshot)
{
    ASSERT_TRUE(Load());
    int renamed = 0;
    QObject::connect(&Document, &TStudyDocument::Renamed, [&] { ++renamed; });
    const QString dogName = Document.Snapshot().Teeth[0].Name;
    // Switching the species must send Renamed once and change the first tooth's name away from
    // dogName.
    Document.SetSpecies(false);
    EXPECT_EQ(renamed, 1);
    EXPECT_NE(Document.Snapshot().Teeth[0].Name, dogName);
    ExpectSnapshotOfStudy();
}
