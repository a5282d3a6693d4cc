/*
 * Runs result-file writes on one lazily started background thread. Post snapshots a photograph
 * into its entry and queues it once. Run takes the latest snapshot and writes it with the lock
 * released. It then files the outcome under Done and queues Deliver onto the writer's event loop.
 * Deliver hands each success to the photograph and returns a failure only once. Flush and FlushAll
 * wait on fIdle and then call Deliver directly, and the static Forget searches the process-wide
 * registry to drop a photograph that is being destroyed.
 */
#include "TResultWriter.h"

#include <algorithm>
#include <exception>

namespace {

// Every writer of the process, for photographs going away. Its lock is taken before a writer's.
// Never destroyed: a photograph may go after the statics at the program's end.
std::mutex& RegistryLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<TResultWriter*>& Writers()
{
    static auto* writers = new std::vector<TResultWriter*>;
    return *writers;
}

} // namespace

TResultWriter::TResultWriter(QObject* parent) : QObject(parent)
{
    std::lock_guard lock(RegistryLock());
    Writers().push_back(this);
}

TResultWriter::~TResultWriter()
{
    {
        std::lock_guard lock(fLock);
        // The flag is set under the lock so Run's wait predicate cannot miss it, and Run keeps
        // writing until the queue is empty, so the join waits for the pending writes.
        fStop = true;
    }
    fWake.notify_all();
    if (fThread.joinable())
        fThread.join();
    std::lock_guard lock(RegistryLock());
    std::erase(Writers(), this);
}

void TResultWriter::Post(TTooth& Tooth)
{
    if (Tooth.labels.empty())
        return;
    TResultSnapshot snapshot = Tooth.ResultSnapshot();
    Tooth.NoteWriting();
    std::optional<TResultSnapshot> replaced; // let go once unlocked
    {
        std::lock_guard lock(fLock);
        // operator[] creates the entry. An existing Pending means the photograph is already
        // queued, so only the snapshot is swapped and fQueue keeps one pointer per photograph.
        TEntry& e = fEntries[&Tooth];
        if (e.Pending)
            replaced = std::move(e.Pending);
        else
            fQueue.push_back(&Tooth);
        e.Pending = std::move(snapshot);
        // The thread starts at the first post; a writer that never receives a post never starts
        // one.
        if (!fThread.joinable())
            fThread = std::thread([this] { Run(); });
    }
    fWake.notify_one();
}

void TResultWriter::SetOnWriting(std::function<void(const QString& Path)> OnWriting)
{
    std::lock_guard lock(fLock);
    fOnWriting = std::move(OnWriting);
}

bool TResultWriter::IdleLocked(const TTooth* Tooth) const
{
    // The cast is only needed to look up the non-const map key.
    const auto it = fEntries.find(const_cast<TTooth*>(Tooth));
    return it == fEntries.end() || (!it->second.Running && !it->second.Pending);
}

bool TResultWriter::Busy(const TTooth& Tooth) const
{
    std::lock_guard lock(fLock);
    return !IdleLocked(&Tooth);
}

void TResultWriter::Run()
{
    std::unique_lock lock(fLock);
    for (;;) {
        // After fStop, the wait returns without blocking, but the loop ends only once fQueue is
        // empty, so every snapshot queued before the stop is still written.
        fWake.wait(lock, [this] { return fStop || !fQueue.empty(); });
        if (fQueue.empty())
            return;
        TTooth* tooth = fQueue.front();
        fQueue.pop_front();
        TEntry& e = fEntries[tooth];
        // Pending is emptied here, so a Post arriving during this write queues the photograph
        // again with a fresh snapshot.
        TDone done{std::move(*e.Pending), {}, {}};
        e.Pending.reset();
        e.Running = true;
        fWriting = true;
        // The callback is copied under the lock, so a SetOnWriting call during the write does not
        // race with it.
        const std::function<void(const QString&)> onWriting = fOnWriting;
        lock.unlock();
        try {
            if (onWriting)
                onWriting(done.Snapshot.Path);
            done.Stamp = WriteResultFile(done.Snapshot);
            ++fWrites;
        } catch (const std::exception& x) {
            done.Error = QString::fromStdString(x.what());
        } catch (...) {
            done.Error = QString("cannot save the results to %1").arg(done.Snapshot.Path);
        }
        // Only the record goes on to the bookkeeping.
        done.Snapshot.labels.reset();
        done.Snapshot.Dirty.reset();
        done.Snapshot.Mask.reset();
        done.Snapshot.Pieces.reset();
        std::vector<int32_t>().swap(done.Snapshot.PieceKinds);
        TSPVector().swap(done.Snapshot.SPList);
        lock.lock();
        // Still there: Forget and Flush wait for a running write before they let an entry go.
        TEntry& ended = fEntries[tooth];
        ended.Running = false;
        ended.Done.push_back(std::move(done));
        fWriting = false;
        // This wakes Flush, FlushAll and Forget, which wait for Running to clear or for the queue
        // to drain.
        fIdle.notify_all();
        // A photograph gone meanwhile has no entry any more, and nothing is done.
        QMetaObject::invokeMethod(
            this,
            [this, tooth] {
                const QString failure = Deliver(tooth);
                if (!failure.isEmpty())
                    emit WriteFailed(tooth, failure);
            },
            Qt::QueuedConnection);
    }
}

QString TResultWriter::Deliver(TTooth* Tooth)
{
    std::vector<TDone> done;
    QString failure;
    bool current = false;
    {
        std::lock_guard lock(fLock);
        const auto it = fEntries.find(Tooth);
        if (it == fEntries.end())
            return {};
        TEntry& e = it->second;
        done.swap(e.Done);
        current = !e.Running && !e.Pending;
        // With Done = [fail "X", fail "X"] and Reported empty, the first sets Reported and failure
        // to "X" and the second matches, so "X" is returned once. With [fail "X", ok], both are
        // cleared and nothing is returned.
        for (const TDone& d : done) {
            if (d.Error.isEmpty()) {
                e.Reported.clear();
                failure.clear();
            } else if (d.Error != e.Reported) {
                e.Reported = failure = d.Error;
            }
        }
        // The entry is kept while Reported holds a failure, so a repeat of the same failure stays
        // silent.
        if (current && e.Done.empty() && e.Reported.isEmpty())
            fEntries.erase(it);
    }
    // Unlocked: the photograph's own locks are taken here.
    for (size_t i = 0; i < done.size(); ++i)
        if (done[i].Error.isEmpty())
            Tooth->NoteWritten(done[i].Snapshot, done[i].Stamp, current && i + 1 == done.size());
    return failure;
}

void TResultWriter::Flush(TTooth& Tooth)
{
    {
        std::unique_lock lock(fLock);
        // Deliver runs after the lock is released, since it takes the photograph's locks.
        fIdle.wait(lock, [&] { return IdleLocked(&Tooth); });
    }
    const QString failure = Deliver(&Tooth);
    if (!failure.isEmpty())
        throw TOrvixError(failure.toStdString());
}

void TResultWriter::FlushAll()
{
    std::vector<TTooth*> teeth;
    {
        std::unique_lock lock(fLock);
        // This waits for the whole queue and any running write rather than per photograph, then
        // collects the entries with outcomes.
        fIdle.wait(lock, [this] { return fQueue.empty() && !fWriting; });
        for (const auto& [tooth, e] : fEntries)
            if (!e.Done.empty())
                teeth.push_back(tooth);
    }
    QStringList failures;
    for (TTooth* tooth : teeth)
        if (const QString failure = Deliver(tooth); !failure.isEmpty())
            failures << failure;
    if (!failures.isEmpty())
        throw TOrvixError(failures.join('\n').toStdString());
}

void TResultWriter::Forget(const TTooth& Tooth)
{
    TTooth* key = const_cast<TTooth*>(&Tooth);
    std::lock_guard registry(RegistryLock());
    for (TResultWriter* w : Writers()) {
        std::unique_lock lock(w->fLock);
        if (w->fEntries.find(key) == w->fEntries.end())
            continue;
        w->fIdle.wait(lock, [&] { return w->IdleLocked(key); });
        const auto it = w->fEntries.find(key);
        // The lookup is repeated because the wait released the lock, and Deliver may have erased
        // the entry meanwhile.
        if (it == w->fEntries.end())
            continue;
        QString failure;
        for (const TDone& d : it->second.Done)
            failure = d.Error.isEmpty() || d.Error == it->second.Reported ? QString() : d.Error;
        w->fEntries.erase(it);
        if (!failure.isEmpty())
            QMetaObject::invokeMethod(
                w, [w, failure] { emit w->WriteFailed(nullptr, failure); }, Qt::QueuedConnection);
    }
}
