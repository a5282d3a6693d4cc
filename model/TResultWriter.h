// Writes photographs' result files on a background thread, so that an editor step does not wait
// for the disk. The owner's thread (the one the writer lives on, with a Qt event loop) posts a
// photograph after each change; the writer takes a TResultSnapshot of it there and then, and the
// photograph may change again at once.
//
// - Pending snapshots of one photograph coalesce: only the latest is written. One thread writes,
//   so a file is never written twice at once and the writes of one photograph land in order.
// - Completion reaches the owner's thread through its event loop, or through Flush: there the
//   photograph's result stamp, hand-set count and saved state follow the snapshot written (a
//   photograph changed again meanwhile stays unsaved). A failed write leaves it unsaved, with its
//   pixel data kept, and is reported once: WriteFailed, or Flush's exception.
// - The writer never touches a photograph off the owner's thread; a photograph destroyed with a
//   write pending waits for it in its destructor and is never touched afterwards.
//
// Lock order: the writer's lock is a leaf; no photograph's lock is taken while it is held.
#pragma once

#include "TTooth.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TResultWriter : public QObject {
    Q_OBJECT
public:
    explicit TResultWriter(QObject* parent = nullptr);
    // Writes what is still pending, then stops; nothing more reaches the photographs.
    ~TResultWriter() override;
    TResultWriter(const TResultWriter&) = delete;
    TResultWriter& operator=(const TResultWriter&) = delete;

    // Queues the photograph's results as they stand (nothing when it is not segmented). The
    // owner's thread, with the photograph's pixel data leased.
    void Post(TTooth& Tooth);
    // Waits until the photograph's pending and running writes are done and brings their
    // bookkeeping up to date. Throws SaveStat's TOrvixError when a write failed that was not
    // reported yet. The owner's thread.
    void Flush(TTooth& Tooth);
    // Flush for every photograph; the failures not yet reported, one a line.
    void FlushAll();
    // A write of the photograph is pending or running.
    bool Busy(const TTooth& Tooth) const;
    // Files written since the writer was made, for tests and benchmarks.
    int32_t WritesMade() const { return fWrites; }
    // For tests: called on the writer's thread before each write (empty: none).
    void SetOnWriting(std::function<void(const QString& Path)> OnWriting);

    // For TTooth's destructor: waits for the photograph's writes in every writer and forgets it.
    // A failure is still reported (WriteFailed with no photograph). Any thread, but not while the
    // owner's thread may still bring the photograph up to date: hosts flush before they let
    // photographs go.
    static void Forget(const TTooth& Tooth);

signals:
    // A background write of Tooth failed (Tooth nullptr: it was destroyed meanwhile). Sent once
    // per failure: further writes failing with the same message are not reported again until one
    // succeeds.
    void WriteFailed(TTooth* Tooth, const QString& Message);

private:
    struct TDone {
        TResultSnapshot Snapshot; // the maps are let go once written
        TFileStamp Stamp;
        QString Error;
    };
    struct TEntry {
        std::optional<TResultSnapshot> Pending;
        bool Running = false;
        std::vector<TDone> Done;
        QString Reported; // the failure last reported, until a write succeeds
    };
    void Run();
    bool IdleLocked(const TTooth* Tooth) const;
    // Takes what is done of Tooth and brings it up to date on the owner's thread; returns the
    // failure to report, empty when none.
    QString Deliver(TTooth* Tooth);

    mutable std::mutex fLock;
    std::condition_variable fWake, fIdle;
    std::map<TTooth*, TEntry> fEntries;
    std::deque<TTooth*> fQueue; // photographs with a pending snapshot, in the order posted
    bool fStop = false;
    bool fWriting = false; // the thread writes a file
    std::function<void(const QString& Path)> fOnWriting;
    std::atomic<int32_t> fWrites{0};
    std::thread fThread;
};
