// The background writer of result files: what it writes, when Flush returns, coalescing, failures
// and photographs that go while their write is under way.
#include "DefaultIniFile.h"
#include "EventLoopWait.h"
#include "TResultWriter.h"
#include "ToothFixture.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds the writer's thread before its writes until opened.
class TGate {
public:
    void Wait()
    {
        std::unique_lock lock(fLock);
        ++fArrived;
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return fOpen; });
    }
    void WaitArrived(int n)
    {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [&] { return fArrived >= n; });
    }
    void Open()
    {
        std::lock_guard lock(fLock);
        fOpen = true;
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int fArrived = 0;
    bool fOpen = false;
};

class TResultWriterTest : public ToothFixture {
protected:
    ~TResultWriterTest() override { DefaultResultFileVersion = 0; }

    // A 120 x 80 photograph with 4 superpixels, classified and saved, one of them set by hand.
    std::unique_ptr<TTooth> Saved(int32_t Version)
    {
        DefaultResultFileVersion = Version;
        auto t = Segmented(120, 80, Columns(120, 80, {0, 30, 60, 90, 120}), {0x00C800, 0xC80000, 0x101010, 0x00A000});
        t->Mask.assign(size_t(120 * 80), 1);
        t->SetSP(2, kGreen);
        t->Appraise();
        return t;
    }
    // A change that alters the record: the photograph is unsaved until written.
    static void Change(TTooth& t, double Threshold, TTooth::TEvaluate What = TTooth::TEvaluate::All)
    {
        t.BGThreshold = Threshold;
        t.SetSP(0, t.SPList[0].Kind == kRed ? kGreen : kRed);
        t.Evaluate(What);
    }
};

TEST_F(TResultWriterTest, WritesWhatSaveStatWritesAndMarksItSaved)
{
    for (auto [version, what] : {std::pair{6, TTooth::TEvaluate::All}, {7, TTooth::TEvaluate::All},
                                  {6, TTooth::TEvaluate::Classes}, {7, TTooth::TEvaluate::Classes}}) {
        SCOPED_TRACE(testing::Message() << "version " << version << (what == TTooth::TEvaluate::Classes ? ", a step" : ""));
        auto t = Saved(version);
        Change(*t, 0.3, what);
        ASSERT_TRUE(t->Unsaved());
        t->SaveStat();
        const QByteArray expected = ReadAll(t->StatFileName());
        ASSERT_TRUE(QFile::remove(t->StatFileName()));
        TResultWriter writer;
        writer.Post(*t);
        writer.Flush(*t);
        EXPECT_EQ(ReadAll(t->StatFileName()), expected);
        EXPECT_FALSE(t->Unsaved());
        EXPECT_EQ(t->HandSet(), 2);
        // A photograph loaded from the file writes the same bytes again (its fingerprint is kept).
        TTooth back(t->fname, 11);
        ASSERT_TRUE(back.Done());
        writer.Post(back);
        writer.Flush(back);
        EXPECT_EQ(ReadAll(t->StatFileName()), expected);
    }
}

TEST_F(TResultWriterTest, PendingSnapshotsCoalesceAndFlushWaitsForTheLast)
{
    auto t = Saved(7);
    TResultWriter writer;
    TGate gate;
    writer.SetOnWriting([&](const QString&) { gate.Wait(); });
    Change(*t, 0.2);
    writer.Post(*t);
    gate.WaitArrived(1); // the first write is under way
    for (double threshold : {0.3, 0.4, 0.5, 0.6}) {
        Change(*t, threshold);
        writer.Post(*t);
    }
    EXPECT_TRUE(writer.Busy(*t));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Open();
    });
    writer.Flush(*t);
    opener.join();
    EXPECT_FALSE(writer.Busy(*t));
    EXPECT_EQ(writer.WritesMade(), 2); // the first and the latest
    EXPECT_FALSE(t->Unsaved());
    const QByteArray written = ReadAll(t->StatFileName());
    t->SaveStat();
    EXPECT_EQ(ReadAll(t->StatFileName()), written);
    EXPECT_EQ(TTooth(t->fname, 11).BGThreshold, 0.6);
    // The first write's completion, still queued, changes nothing any more.
    QCoreApplication::processEvents();
    EXPECT_FALSE(t->Unsaved());
}

TEST_F(TResultWriterTest, AFailureIsReportedOnceAndThePhotographStaysUnsaved)
{
    auto t = Saved(7);
    const QString file = t->StatFileName();
    const QByteArray before = ReadAll(file);
    const QByteArray path = QFile::encodeName(file);
    ASSERT_EQ(chmod(path.constData(), 0444), 0);
    TResultWriter writer;
    std::vector<std::pair<TTooth*, QString>> failed;
    QObject::connect(&writer, &TResultWriter::WriteFailed,
                     [&](TTooth* Tooth, const QString& Message) { failed.emplace_back(Tooth, Message); });

    // Through the event loop: once, however many steps fail alike.
    for (double threshold : {0.2, 0.3, 0.4}) {
        Change(*t, threshold);
        writer.Post(*t);
        ASSERT_TRUE(WaitFor([&] { return !writer.Busy(*t); }));
    }
    ASSERT_TRUE(WaitFor([&] { return failed.size() >= 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].first, t.get());
    const QString message = failed[0].second;
    EXPECT_TRUE(message.startsWith("cannot save the results to " + file)) << message.toStdString();
    EXPECT_TRUE(t->Unsaved());
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_NO_THROW(writer.Flush(*t)); // already reported

    // A success ends the failure; the next one is reported again, here by Flush, and only there.
    ASSERT_EQ(chmod(path.constData(), 0644), 0);
    writer.Post(*t);
    writer.Flush(*t);
    EXPECT_FALSE(t->Unsaved());
    const QByteArray saved = ReadAll(file);
    ASSERT_EQ(chmod(path.constData(), 0444), 0);
    Change(*t, 0.5);
    writer.Post(*t);
    try {
        writer.Flush(*t);
        ADD_FAILURE() << "a failed write was not reported";
    } catch (const TOrvixError& e) {
        EXPECT_EQ(QString(e.what()), message);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(t->Unsaved());
    EXPECT_EQ(ReadAll(file), saved);
}

TEST_F(TResultWriterTest, APhotographGoingAwayWaitsForItsWriteAndIsNotTouchedAfterwards)
{
    auto t = Saved(6);
    const QString fname = t->fname;
    TResultWriter writer;
    TGate gate;
    writer.SetOnWriting([&](const QString&) { gate.Wait(); });
    Change(*t, 0.2);
    writer.Post(*t);
    gate.WaitArrived(1);
    Change(*t, 0.7);
    writer.Post(*t);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Open();
    });
    t.reset();
    opener.join();
    // Its completions, still queued, find nothing to update.
    QCoreApplication::processEvents();
    EXPECT_EQ(TTooth(fname, 11).BGThreshold, 0.7);
}

} // namespace
