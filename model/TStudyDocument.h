// The study document: owns the study, runs the intake of a folder and the batch on it as jobs, and
// tells the windows what happened through signals, as a map document tells its views.
//
// Threads. Everything public belongs to the thread that created the document (the UI thread), and
// every signal is emitted there. While the document is Busy(), the intake rebuilds the study on
// its own threads or the batch workers measure its photographs: the study itself is then off limits
// to the windows (Study() is for the moments it is idle, and for editors opened while it is), and
// what they may always read is Snapshot(), which the document alone refreshes:
// - emptied when an intake starts, made whole when it has ended (Loaded);
// - per photograph when a worker has let go of it (PhotographDone) or an editor changed it
//   (Edited);
// - for the names after a species switch (Renamed).
#pragma once

#include "ChartSeries.h"
#include "TTeeth.h"
#include "TThumb.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TStudyDocument : public QObject {
    Q_OBJECT
public:
    // NumberOfThreads 0: one worker per logical processor.
    explicit TStudyDocument(int32_t NumberOfThreads = 0, QObject* parent = nullptr);
    // Stops the intake and waits for the photographs it has in hand; a run stops after the
    // photographs its workers hold. Signals still queued are dropped.
    ~TStudyDocument() override;

    // The study (the same object for the document's lifetime, rebuilt in place by each intake).
    // Only while !Busy(), or by an editor on a photograph it opened while the document was idle.
    TTeeth& Study() { return *fTeeth; }
    const TTeeth& Study() const { return *fTeeth; }
    // What the windows may read at any time.
    const TStudySnapshot& Snapshot() const { return fSnapshot; }

    bool Loading() const { return fLoading; }
    bool Running() const { return fTeeth->Running(); }
    bool Busy() const { return Loading() || Running(); }
    // The folder of the last intake started, whether or not it has ended.
    const QString& Folder() const { return fFolder; }
    // True once Stop was asked during the job in progress or the last one.
    bool Stopped() const { return fStopped; }
    // Whether the run in progress or the last one aligns (its thumbnails carry a new quality).
    bool RunAligns() const { return fRunAligns; }

    // Starts taking in Folder, replacing the study: LoadingStarted at once, then PhotographRead
    // and Progress as photographs are read, and Loaded at the end. Returns false, doing nothing,
    // while Busy().
    bool StartLoading(const QString& Folder);
    // Starts a batch run (TTeeth::RecalculateDefault): PhotographDone per photograph and
    // RunFinished at the end. Returns false, with nothing started, while Busy(), when the study is
    // empty or nothing qualifies.
    bool StartBatch(bool OnlyNew, bool Align, bool Deform);
    // Asks the job in progress to stop: the intake after the photographs in hand, a run after the
    // photographs its workers hold. Returns at once; the job's end signal still follows.
    void Stop();
    // Stop, and wait for the intake's threads; for closing the window.
    void StopAndWait();
    // Switches the species (TTeeth::SetSpecies) and emits Renamed. Throws as SetSpecies does;
    // does nothing while Busy().
    void SetSpecies(bool Dog);
    // An editor changed Tooth: its snapshot values are copied again, then PhotographChanged.
    void Edited(TTooth* Tooth);
    // Copies the whole snapshot again, when idle (an editor closed); does nothing while Busy().
    void Refresh();

signals:
    // An intake began: the study is empty until Loaded.
    void LoadingStarted();
    // A photograph of tooth ID at TimePoint was read (the study does not hold it yet).
    void PhotographRead(int32_t ID, int32_t TimePoint, const TThumb& Thumb);
    // Share of the intake or of the run done, 0 to 1.
    void Progress(double Value);
    // The intake ended (Stopped() tells whether it was cut short); the study and the snapshot are
    // whole. Failures are the photographs that could not be read; Thumbs one per photograph.
    void Loaded(const std::vector<TFailure>& Failures, const TThumbList& Thumbs);
    // A worker finished Tooth (failed or not); Thumb is its new thumbnail (a quality only when the
    // run aligns).
    void PhotographDone(TTooth* Tooth, const TThumb& Thumb);
    // The run ended; Success is false when it was stopped or a photograph failed.
    void RunFinished(bool Success);
    // An editor changed Tooth (Edited).
    void PhotographChanged(TTooth* Tooth);
    // The teeth were renamed.
    void Renamed();
    // Busy() changed; emitted after the job's last signal.
    void BusyChanged(bool Busy);

private:
    void IntakeEnded(std::vector<TFailure> Failures, TThumbList Thumbs);
    void ToothDone(TTooth* Tooth);
    void BatchEnded(bool Success);
    void JoinLoader();
    // From the intake's thread: runs Call on the UI thread, with what it captured handed over under
    // fHandOver, so that ThreadSanitizer sees the order that Qt's queue gives it.
    void Post(std::function<void()> Call);

    std::unique_ptr<TTeeth> fTeeth;
    TStudySnapshot fSnapshot;
    QString fFolder;
    std::thread fLoader;
    std::mutex fHandOver;
    std::atomic<bool> fAbort{false};
    bool fLoading = false;
    bool fStopped = false;
    bool fRunAligns = false;
};
