/*
 * Runs one ExportCaptured call on a thread of its own and delivers its result on the object's
 * thread. The thread posts Finished through the event queue with the start row or the exception's
 * text; Finished clears fRunning and calls the stored callback once. The destructor sets fStop and
 * joins the thread.
 */
#include "ExportJob.h"

TExportJob::TExportJob(QObject* Parent) : QObject(Parent) {}

TExportJob::~TExportJob()
{
    fStop = true;
    if (fThread.joinable())
        fThread.join();
    // A completion already posted is dropped with this object.
}

bool TExportJob::Start(TStudyExport Export, const QString& FileName, int32_t LockTimeoutMs, TOnDone OnDone)
{
    if (fRunning)
        return false;
    if (fThread.joinable())
        fThread.join(); // it has posted its completion and returned
    fRunning = true;
    fOnDone = std::move(OnDone);
    fThread = std::thread([this, captured = std::move(Export), FileName, LockTimeoutMs] {
        int32_t row = 0;
        QString error;
        try {
            row = ExportCaptured(captured, FileName, LockTimeoutMs, &fStop);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        QMetaObject::invokeMethod(this, [this, row, error] { Finished(row, error); }, Qt::QueuedConnection);
    });
    return true;
}

void TExportJob::Finished(int32_t row, const QString& error)
{
    fRunning = false;
    // Moved out before the call, so a callback that calls Start again keeps its new OnDone.
    const TOnDone onDone = std::move(fOnDone);
    fOnDone = nullptr;
    if (onDone)
        onDone(row, error);
}
