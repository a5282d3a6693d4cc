/*
 * Tests TTeeth's background recalculation and alignment, failure reporting, pixel leasing, grid
 * navigation and mask carrying on synthetic photographs. Photo writes a bitmap of a green disk
 * with a red patch into the v folder. Study loads that folder into a TTeeth with a chosen number
 * of workers, and Start launches RecalculateDefault with a callback that records each run's
 * success in Ended. Tests pump the event loop with WaitFor until Ended grows, then inspect
 * counters, per-photograph state, failures, and TPixelStore's current and peak counts of loaded
 * photographs. SetUp fixes the segmentation defaults so results are repeatable, and one test
 * changes DefaultSPNumber between runs so that every photograph changes.
 */
#include "DefaultIniFile.h"
#include "EventLoopWait.h"
#include "Export.h"
#include "TTeeth.h"
#include "ToothFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <sys/stat.h>

class TTeethBatchTest : public ToothFixture {
protected:
    std::vector<bool> Ended; // Success of every completion callback

    void SetUp() override
    {
        DefaultSPNumber = 60;
        DefaultCompactness = 20;
        DefaultBGThreshold = 0.5;
        DefaultRGThreshold = 0;
    }

    // A green disk with a red patch on a dark background, shifted by dx pixels; black = all dark.
    void Photo(const QString& name, int32_t dx = 0, bool black = false, int32_t w = 96, int32_t h = 72)
    {
        QDir(Dir.path()).mkpath("v");
        // Every pixel starts as background, or as 0 when the photograph is to be black.
        TIntVector colours(size_t(w * h), black ? 0 : 0x100804);
        if (!black)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // The disk is centred at (w/2 + dx, h/2) with radius 0.35 h, which is 25.2
                    // pixels for the default height of 72. Pixels in the disk that lie more than
                    // 0.1 h right of the centre and above it form the red patch.
                    const double rx = x - w / 2.0 - dx, ry = y - h / 2.0;
                    if (rx * rx + ry * ry < (h * 0.35) * (h * 0.35))
                        colours[size_t(x + y * w)] = rx > h * 0.1 && ry < 0 ? 0xD04020 : 0x30D040;
                }
        // The bitmap is written under the v subfolder of the temporary directory, which Study then
        // loads.
        WriteBitmap("v/" + name, w, h, colours);
    }

    std::unique_ptr<TTeeth> Study(int32_t threads)
    {
        auto study = std::make_unique<TTeeth>(threads);
        // The intake is expected to report no problem for any photograph.
        EXPECT_TRUE(study->LoadFolder(Dir.path()).empty());
        return study;
    }

    bool Start(TTeeth& study, bool onlyNew, bool align)
    {
        // The third flag is false on every call from this helper; the callback appends the run's
        // success to Ended.
        return study.RecalculateDefault(onlyNew, align, false, [this](bool s) { Ended.push_back(s); });
    }

    int32_t DoneCount(const TTeeth& study)
    {
        // Counts the photographs whose Done is true, across every series of the study.
        int32_t n = 0;
        for (const auto& s : study)
            for (const auto& t : *s)
                n += t->Done();
        return n;
    }
};

TEST_F(TTeethBatchTest, CalculateNewTwiceThenAlignNew)
{
    // Names are A, the tooth id, then a three-digit time. Character 5 is the last digit of the
    // time, so time-0 photographs are centred and later ones are drawn 6 pixels to the right.
    for (const char* n : {"A11000.bmp", "A11001.bmp", "A21000.bmp", "A21002.bmp", "A31000.bmp"})
        Photo(n, n[5] == '0' ? 0 : 6);
    auto study = Study(2);
    ASSERT_TRUE(Start(*study, true, false));
    EXPECT_FALSE(Start(*study, true, false)) << "a second start during a run is refused";
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    EXPECT_EQ(Ended, std::vector<bool>{true});
    // Both counters equal the five photographs in the folder.
    EXPECT_EQ(study->CalcTotal, 5);
    EXPECT_EQ(study->CalcCount, 5);
    EXPECT_EQ(DoneCount(*study), 5);
    // Each calculated photograph gets a .sp result file next to its bitmap.
    EXPECT_TRUE(QFile::exists(Path("v/A21002.sp")));

    EXPECT_FALSE(Start(*study, true, false)) << "nothing new: nothing starts";
    // The refused start leaves CalcTotal at the previous run's value.
    EXPECT_EQ(study->CalcTotal, 5);

    // Align NEW: every photograph qualifies (none aligned); first photographs are only marked.
    ASSERT_TRUE(Start(*study, true, true));
    // Every photograph is unaligned, so an onlyNew run with alignment takes all five again.
    ASSERT_TRUE(WaitFor([&] { return Ended.size() == 2; }));
    EXPECT_TRUE(Ended[1]);
    EXPECT_EQ(study->CalcTotal, 5);
    for (const auto& s : *study)
        for (const auto& t : *s) {
            EXPECT_TRUE(t->NelmDone);
            // The first photograph of each series is the reference the others are fitted onto. It
            // keeps the identity transform, and its quality is NaN.
            if (t.get() == s->First()) {
                EXPECT_TRUE(t->TransPars.IsIdentity());
                EXPECT_TRUE(std::isnan(TTeeth::AlignQuality(*t)));
            } else {
                // Later photographs were drawn 6 pixels to the right, so their fitted shift must
                // be close to 6.
                EXPECT_NEAR(t->TransPars.Shiftx, 6, 1.5) << "fitted onto the first photograph";
                EXPECT_GT(TTeeth::AlignQuality(*t), 0.9);
            }
        }
    // One more pass of the event loop shows that each run delivers its callback exactly once.
    QCoreApplication::processEvents();
    EXPECT_EQ(Ended.size(), 2u) << "no further callback";
}

TEST_F(TTeethBatchTest, FailingPhotographIsRecordedAndTheRestGoOn)
{
    for (const char* n : {"A11000.bmp", "A11002.bmp", "A11003.bmp"})
        Photo(n);
    Photo("A11001.bmp", 0, true); // black in its centre: cannot be aligned
    auto study = Study(1);        // one worker: the failure sits in the middle of its block
    // All photographs are calculated and aligned, not only new ones.
    ASSERT_TRUE(Start(*study, false, true));
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    // A single failure makes the whole run report false.
    EXPECT_EQ(Ended, std::vector<bool>{false});
    const auto failures = study->Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].File, Path("v/A11001.bmp"));
    EXPECT_TRUE(failures[0].Message.contains("black")) << failures[0].Message.toStdString();
    EXPECT_EQ(DoneCount(*study), 3);
    // Index 1 is the black photograph, which stays unaligned; index 3, after it in the same
    // worker's block, still completes.
    EXPECT_FALSE(study->GetTooth(0, 1)->NelmDone);
    EXPECT_TRUE(study->GetTooth(0, 3)->Done());
}

// A black photograph had threshold 0, so every superpixel passed as clean tooth: 100 % area.
TEST_F(TTeethBatchTest, BlackPhotographMeasuresNoToothAndIsAFailure)
{
    Photo("A11000.bmp");
    Photo("A11001.bmp", 0, true);
    auto study = Study(1);
    ASSERT_TRUE(Start(*study, false, false));
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    EXPECT_EQ(Ended, std::vector<bool>{false});
    const auto failures = study->Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].File, Path("v/A11001.bmp"));
    EXPECT_EQ(failures[0].Message, "the photograph is black");
    // The black photograph measures zero area, while the normal one measures more than 10.
    EXPECT_EQ(study->GetTooth(0, 1)->Area(), 0.0);
    EXPECT_GT(study->GetTooth(0, 0)->Area(), 10.0);
}

// Its result file is written like any other, so a later run took it for calculated: "0 failed",
// and the export showed its parameters as those it was measured with.
TEST_F(TTeethBatchTest, BlackPhotographFailsOnEveryRunAndHasNoParametersInTheExport)
{
    Photo("A11000.bmp");
    Photo("A11001.bmp", 0, true);
    // Each round builds a fresh study over the same folder, so the second round reads the result
    // files the first round wrote.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Ended.clear();
        auto study = Study(1);
        ASSERT_TRUE(Start(*study, true, false)) << "calculate new takes the black photograph again";
        ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
        EXPECT_EQ(Ended, std::vector<bool>{false});
        const auto failures = study->Failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Message, "the photograph is black");

        TCells cells;
        // Builds the export cells; the checks below look only at which row and column positions
        // are present.
        BuildParameterRows(*study, 1, 1, cells);
        const auto hasCell = [&](int32_t row, int32_t column) {
            return std::any_of(cells.begin(), cells.end(),
                               [&](const TCell& c) { return c.Row == row && c.Column == column; });
        };
        // Row 2 holds the measured photograph and row 3 the black one; columns 7 to 11 hold the
        // parameters the black one must not show.
        EXPECT_TRUE(hasCell(2, 7)) << "the measured photograph has its SPnumber";
        for (int32_t column = 7; column <= 11; ++column)
            EXPECT_FALSE(hasCell(3, column)) << "column " << column;
    }
}

TEST_F(TTeethBatchTest, MoreWorkersThanPhotographs)
{
    for (const char* n : {"A11000.bmp", "A12000.bmp", "A13000.bmp"})
        Photo(n);
    // Eight workers share three photographs; the run must still finish once and count each
    // photograph once.
    auto study = Study(8);
    ASSERT_TRUE(Start(*study, false, false));
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    EXPECT_EQ(Ended, std::vector<bool>{true});
    EXPECT_EQ(study->CalcCount, 3);
    EXPECT_EQ(DoneCount(*study), 3);
}

TEST_F(TTeethBatchTest, StopAndDestructionDuringARun)
{
    // Thirty larger photographs of 240 by 180 pixels keep the run going long enough for the abort
    // to land in the middle of it.
    for (int i = 0; i < 30; ++i)
        Photo("A" + QString::number(10 + i) + "000.bmp", 0, false, 240, 180);
    auto study = Study(2);
    ASSERT_TRUE(Start(*study, false, false));
    // The abort comes straight after the start.
    study->AbortCalc();
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    EXPECT_EQ(Ended, std::vector<bool>{false});
    // Workers finish the photograph they hold, so Done may exceed CalcCount by at most one for
    // each of the two workers.
    EXPECT_LE(DoneCount(*study), study->CalcCount + 2) << "at most one more photograph per worker";
    EXPECT_LT(DoneCount(*study), 30);

    // Destroying the study mid-run waits only for the photographs in hand.
    ASSERT_TRUE(Start(*study, true, false));
    // Destroying the study while its second run is active.
    study.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(Ended.size(), 1u) << "the end of a destroyed study's run is not delivered";
}

// "Realign ALL" gives aligned photographs their stored alignment back; --refit fits them again.
TEST_F(TTeethBatchTest, RefitFitsAlignedPhotographsAgain)
{
    Photo("A11000.bmp");
    Photo("A11001.bmp", 6);
    auto study = Study(1);
    TTooth* later = study->GetTooth(0, 1);
    // NelmDone is set by hand, so the second photograph counts as aligned while its TransPars is
    // still the identity from the intake.
    later->NelmDone = true; // as if aligned earlier, badly
    ASSERT_TRUE(Start(*study, false, true));
    ASSERT_TRUE(WaitFor([&] { return Ended.size() == 1; }));
    // Without refit, the align run keeps the stored identity transform, so the shift stays 0.
    EXPECT_EQ(later->TransPars.Shiftx, 0) << "the stored alignment, not fitted";

    // The final true is the refit flag, which Start never passes. It makes the aligned photograph
    // be fitted again.
    ASSERT_TRUE(study->RecalculateDefault(false, true, false, [this](bool s) { Ended.push_back(s); }, true));
    ASSERT_TRUE(WaitFor([&] { return Ended.size() == 2; }));
    EXPECT_EQ(Ended, (std::vector<bool>{true, true}));
    EXPECT_NEAR(later->TransPars.Shiftx, 6, 1.5) << "fitted again";
    EXPECT_TRUE(later->NelmDone);
    EXPECT_TRUE(study->GetTooth(0, 0)->TransPars.IsIdentity()) << "the first photograph is only marked";
}

// Pixel data live while leased: a released photograph comes back from its files exactly as it was,
// and a batch holds at most its photograph and that photograph's reference per worker.
TEST_F(TTeethBatchTest, BatchHoldsAtMostTwoPhotographsPerWorkerAndReleasedOnesComeBackTheSame)
{
    // Tooth ids are 11, 21, 31 and 41, each at times 0, 1 and 2, drawn shifted by 0, 2 and 4
    // pixels.
    for (int32_t tooth = 1; tooth <= 4; ++tooth)
        for (int32_t time = 0; time < 3; ++time)
            Photo(QString("A%1%2.bmp").arg(tooth * 10 + 1).arg(time, 3, 10, QChar('0')), 2 * time);
    auto study = Study(2);
    EXPECT_EQ(TPixelStore::Instance().LoadedPhotographs(), 0) << "the intake lets every photograph's pixels go";
    // Resetting the peak lets the check below measure only this run.
    TPixelStore::Instance().ResetPeakLoaded();
    ASSERT_TRUE(Start(*study, false, true));
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    ASSERT_TRUE(Ended[0]);
    // Each of the two workers holds at most a photograph and its reference, so at most 4 are
    // loaded at once.
    EXPECT_LE(TPixelStore::Instance().PeakLoadedPhotographs(), 2 * study->NumberOfThreads());
    EXPECT_GE(TPixelStore::Instance().PeakLoadedPhotographs(), 2) << "a later photograph and its reference were both in memory";
    EXPECT_EQ(TPixelStore::Instance().LoadedPhotographs(), 0);

    // The third photograph of the second series, which was aligned onto that series' first
    // photograph.
    TTooth* later = study->GetTooth(1, 2);
    ASSERT_TRUE(later && later->Done() && later->NelmDone);
    // The run released this photograph's pixels.
    EXPECT_FALSE(later->PixelsLoaded());
    const double quality = TTeeth::AlignQuality(*later);
    EXPECT_FALSE(std::isnan(quality)) << "known from the alignment, without loading anything";
    EXPECT_EQ(TPixelStore::Instance().LoadedPhotographs(), 0);
    TIntVector labels, dirty;
    TSPVector spList;
    std::array<double, 5> params{};
    TTransPars pars;
    QImage contour;
    // Round 0 records the state seen under the first lease. Round 1 leases again after the release
    // and must find the same labels, Dirty, classes, transform, parameters and contour.
    for (int round = 0; round < 2; ++round) {
        // The lease lives only for one round, so the pixels are let go at the end of each
        // iteration.
        const TPixelLease lease = later->Lease();
        ASSERT_TRUE(later->PixelsLoaded());
        if (round == 0) {
            labels = later->labels;
            dirty = later->Dirty;
            spList = later->SPList;
            pars = later->TransPars;
            for (int32_t p = 0; p < 5; ++p)
                params[size_t(p)] = later->GetParam(p);
            later->Contour.GetBitmap(contour);
            ASSERT_FALSE(labels.empty());
        } else {
            EXPECT_EQ(later->labels, labels);
            EXPECT_EQ(later->Dirty, dirty);
            EXPECT_EQ(later->SPList.size(), spList.size());
            for (size_t k = 0; k < spList.size(); ++k)
                EXPECT_EQ(later->SPList[k].Kind, spList[k].Kind);
            EXPECT_TRUE(SameTransPars(later->TransPars, pars));
            for (int32_t p = 0; p < 5; ++p)
                EXPECT_EQ(later->GetParam(p), params[size_t(p)]) << p;
            QImage again;
            later->Contour.GetBitmap(again);
            EXPECT_EQ(again, contour);
        }
        if (round == 0) {
            // The reference is read through its own lease.
            const TPixelLease reference = later->Reference()->Lease();
            // The quality computed from the loaded pixels equals the one known before anything was
            // loaded.
            EXPECT_EQ(later->AlignmentQuality(*later->Reference()), quality);
        }
    }
    // Once both leases have ended, the pixels are released again.
    EXPECT_FALSE(later->PixelsLoaded());
    EXPECT_EQ(later->Thumbnail(512).size(), contour.size()) << "the thumbnail stays";

    // A transform moved by hand (which, as in the editor, discards the segmentation) keeps the
    // pixels until it is saved by a recalculation.
    {
        const TPixelLease lease = later->Lease();
        // The transform is shifted, Raw is re-transformed into Image, and the superpixels are
        // deleted. This leaves unsaved changes, so ending the lease does not release the pixels.
        later->TransPars.Shiftx += 3;
        later->Raw.Transform(later->TransPars, later->Image);
        later->DeleteSuperPixels();
    }
    EXPECT_TRUE(later->PixelsLoaded());
    EXPECT_TRUE(later->Unsaved());
    {
        const TPixelLease lease = later->Lease();
        // DoSuperpixel recalculates and saves, after which ending the lease releases the pixels.
        later->DoSuperpixel();
    }
    EXPECT_FALSE(later->PixelsLoaded());

    // A photograph whose result file holds a mask lets its pixels go like any other.
    {
        const TPixelLease lease = later->Lease();
        later->SetMask();
    }
    EXPECT_FALSE(later->PixelsLoaded());
    {
        const TPixelLease lease = later->Lease();
        // The new lease reloads the photograph from its files, which now carry the mask.
        EXPECT_TRUE(later->HasMask());
    }
    EXPECT_FALSE(later->PixelsLoaded()) << "reloaded with its mask, nothing unsaved";
    EXPECT_TRUE(later->HasMask());
    // A fresh study over the same folder takes in the masked photograph without keeping any pixels
    // loaded.
    const auto reopened = Study(2);
    EXPECT_EQ(TPixelStore::Instance().LoadedPhotographs(), 0) << "taken in with its mask, nothing unsaved";
}

// Every photograph whose results could not be saved (a read-only study, a full disk) kept its pixel
// data for the rest of the run. Such a photograph is a failure, lets its pixels go and shows again
// what its files hold.
TEST_F(TTeethBatchTest, FailedSavesLetThePixelsGoAndKeepWhatTheFilesHold)
{
    // Three teeth, each at times 0 and 1, with the later photograph shifted 4 pixels.
    for (int32_t tooth = 1; tooth <= 3; ++tooth)
        for (int32_t time = 0; time < 2; ++time)
            Photo(QString("A%1%2.bmp").arg(tooth * 10 + 1).arg(time, 3, 10, QChar('0')), 4 * time);
    auto study = Study(2);
    ASSERT_TRUE(Start(*study, false, false));
    ASSERT_TRUE(WaitFor([&] { return Ended.size() == 1; }));
    // The next run's saves fail because each result file is made read-only, after its red area
    // from the first run has been recorded.
    std::vector<std::pair<TTooth*, double>> saved;
    for (const auto& series : *study)
        for (const auto& t : *series) {
            saved.emplace_back(t.get(), t->RArea);
            ASSERT_EQ(chmod(QFile::encodeName(t->StatFileName()).constData(), 0444), 0);
        }

    DefaultSPNumber = 30; // every photograph changes
    TPixelStore::Instance().ResetPeakLoaded();
    // This run aligns as well, so the alignment must fail to save along with the rest.
    ASSERT_TRUE(Start(*study, false, true));
    ASSERT_TRUE(WaitFor([&] { return Ended.size() == 2; }));
    EXPECT_FALSE(Ended[1]);
    const auto failures = study->Failures();
    // One failure for each photograph.
    ASSERT_EQ(failures.size(), saved.size());
    for (const TFailure& f : failures) {
        EXPECT_TRUE(f.Message.contains("cannot save the results")) << f.Message.toStdString();
        // Each failure names both its tooth and that tooth's file.
        EXPECT_TRUE(f.Tooth && f.Tooth->fname == f.File);
    }
    EXPECT_EQ(TPixelStore::Instance().LoadedPhotographs(), 0);
    EXPECT_LE(TPixelStore::Instance().PeakLoadedPhotographs(), 2 * study->NumberOfThreads());
    // Each photograph again shows what its files hold: SPnumber 60 from the first run, no
    // alignment, and the same red area.
    for (const auto& [t, rArea] : saved) {
        EXPECT_FALSE(t->Unsaved()) << t->fname.toStdString();
        EXPECT_EQ(t->SPnumber, 60);
        EXPECT_FALSE(t->NelmDone) << "the alignment was not saved either";
        EXPECT_EQ(t->RArea, rArea);
    }
}

// The grid the editor's arrows walk: gaps are stepped over along a tooth, not across teeth.
TEST_F(TTeethBatchTest, NeighbourInTheGrid)
{
    // Tooth 11 has times 0 and 5, tooth 12 has times 0 and 1, and tooth 13 has only time 1, which
    // leaves gaps in the grid.
    for (const char* n : {"A11000.bmp", "A11005.bmp", "A12000.bmp", "A12001.bmp", "A13001.bmp"})
        Photo(n);
    auto study = Study(1);
    const auto at = [&](int32_t id, int32_t time) { return study->ByID(id)->GetToothAt(time); };
    struct Case {
        int32_t id, time;
        TNextTooth dir;
        int32_t toId, toTime; // toId 0: none
    };
    // Up and down move along one tooth's times, skipping the gap from 0 to 5. Left and right move
    // across teeth at the same time, and give none when no tooth lies that way or the neighbour
    // has no photograph at that time.
    for (const Case c : {Case{11, 0, TNextTooth::ntUP, 0, 0}, Case{11, 0, TNextTooth::ntDown, 11, 5},
                         Case{11, 0, TNextTooth::ntLeft, 0, 0}, Case{11, 0, TNextTooth::ntRight, 12, 0},
                         Case{11, 5, TNextTooth::ntUP, 11, 0}, Case{11, 5, TNextTooth::ntDown, 0, 0},
                         Case{11, 5, TNextTooth::ntRight, 0, 0}, Case{12, 1, TNextTooth::ntLeft, 0, 0},
                         Case{12, 1, TNextTooth::ntRight, 13, 1}, Case{13, 1, TNextTooth::ntLeft, 12, 1},
                         Case{13, 1, TNextTooth::ntUP, 0, 0}}) {
        TTooth* expected = c.toId ? at(c.toId, c.toTime) : nullptr;
        EXPECT_EQ(study->Neighbour(at(c.id, c.time), c.dir), expected)
            << c.id << " at " << c.time << ", direction " << int(c.dir);
    }
    // A tooth built from a study file but not held by the study has no neighbour.
    TTooth stranger(Path("v/A11000.bmp"), 11);
    EXPECT_EQ(study->Neighbour(&stranger, TNextTooth::ntRight), nullptr);
}

// A mask set on one photograph goes to the first and the aligned photographs of its tooth only,
// saved with them; an unaligned one is passed over and named.
TEST_F(TTeethBatchTest, MaskIsCarriedAcrossItsToothAndSaved)
{
    // Tooth 11 has times 0, 1 and 2, and tooth 21 has only time 0.
    for (const char* n : {"A11000.bmp", "A11001.bmp", "A11002.bmp", "A21000.bmp"})
        Photo(n);
    auto study = Study(1);
    ASSERT_TRUE(Start(*study, false, false));
    ASSERT_TRUE(WaitFor([&] { return !Ended.empty(); }));
    TTooth* sender = study->ByID(11)->GetToothAt(1);
    study->ByID(11)->GetToothAt(0)->NelmDone = false; // the first takes it, aligned or not
    // The mask comes from time 1. Time 0 is marked unaligned and time 2 aligned, so both should
    // take the mask.
    study->ByID(11)->GetToothAt(2)->NelmDone = true;
    std::vector<TTooth*> carried;
    std::vector<const TTooth*> skipped;
    {
        const TPixelLease lease = sender->Lease();
        sender->SetMask();
        // CarryMask calls the callback for each photograph that receives the mask, and returns
        // those passed over for being unaligned.
        skipped = sender->Parent->CarryMask(*sender, [&](TTooth* t) { carried.push_back(t); });
    }
    EXPECT_EQ(carried, (std::vector<TTooth*>{study->ByID(11)->GetToothAt(0), study->ByID(11)->GetToothAt(2)}));
    EXPECT_TRUE(skipped.empty());
    for (TTooth* t : carried) {
        // Each receiver was saved with the mask, so its pixels are gone and a tooth reread from
        // its file has the mask.
        EXPECT_FALSE(t->PixelsLoaded()) << "saved with the mask: nothing unsaved";
        TTooth again(t->fname, 11);
        EXPECT_FALSE(again.Mask.empty());
    }
    // Photographs of another tooth do not receive the mask.
    EXPECT_FALSE(study->ByID(21)->First()->HasMask());
    {
        // With time 2 unaligned, the second carry passes it over and returns it; this call gives
        // no callback.
        study->ByID(11)->GetToothAt(2)->NelmDone = false;
        const TPixelLease lease = sender->Lease();
        skipped = sender->Parent->CarryMask(*sender);
    }
    EXPECT_EQ(skipped, (std::vector<const TTooth*>{study->ByID(11)->GetToothAt(2)}));
}
