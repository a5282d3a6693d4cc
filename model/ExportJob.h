// One export of captured cells to a file, on a thread of its own: reading and rewriting a
// workbook (or waiting for another export's lock) never holds up the thread that starts it.
#pragma once

#include "Export.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

class TExportJob : public QObject {
public:
    // Row: where the block starts; Error: empty on success, else why nothing was exported.
    using TOnDone = std::function<void(int32_t Row, const QString& Error)>;

    explicit TExportJob(QObject* Parent = nullptr);
    // Stops a running export (its file is then left as it was) and waits for it; OnDone is not
    // called.
    ~TExportJob() override;

    // Exports Export to FileName (ExportCaptured) on a new thread. OnDone runs on this object's
    // thread, queued, once it has ended. False, and nothing started, while an export runs.
    bool Start(TStudyExport Export, const QString& FileName, int32_t LockTimeoutMs, TOnDone OnDone);
    // From Start until just before OnDone runs.
    bool Running() const { return fRunning; }

private:
    void Finished(int32_t row, const QString& error);

    std::thread fThread;
    std::atomic<bool> fStop{false};
    bool fRunning = false;
    TOnDone fOnDone;
};
