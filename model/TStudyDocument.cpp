#include "TStudyDocument.h"

#include "ParallelFor.h"

#include <QDir>

namespace {

// Thumbnails of every photograph, made in parallel on the intake's thread (an alignment quality
// not known from the intake is measured here).
TThumbList MakeThumbs(const TTeeth& Teeth)
{
    TThumbList thumbs;
    for (const auto& series : Teeth)
        for (const auto& tooth : *series)
            thumbs.push_back({tooth.get(), {}});
    ParallelFor(thumbs.size(), Teeth.NumberOfThreads(),
                [&](size_t i, bool) { thumbs[i].second = MakeThumb(*thumbs[i].first); });
    return thumbs;
}

} // namespace

TStudyDocument::TStudyDocument(int32_t NumberOfThreads, QObject* parent)
    : QObject(parent), fTeeth(std::make_unique<TTeeth>(NumberOfThreads))
{
    fTeeth->OnToothDone = [this](TTooth* tooth) { ToothDone(tooth); };
}

TStudyDocument::~TStudyDocument()
{
    StopAndWait();
    // Waits for the photographs in hand only; the workers never reach this object.
    fTeeth.reset();
}

bool TStudyDocument::StartLoading(const QString& Folder)
{
    if (Busy())
        return false;
    JoinLoader();
    fAbort = false;
    fStopped = false;
    fFolder = QDir::cleanPath(Folder);
    fSnapshot = {};
    fLoading = true;
    // Whoever holds photographs of the old study lets go of them here, before the intake starts.
    emit LoadingStarted();
    emit Progress(0);
    emit BusyChanged(true);
    fLoader = std::thread([this, path = fFolder] {
        std::vector<TFailure> failures;
        TThumbList thumbs;
        try {
            failures = fTeeth->LoadFolder(
                path,
                [this](int32_t done, int32_t total) {
                    const double value = total > 0 ? double(done) / total : 1;
                    Post([this, value] { emit Progress(value); });
                },
                &fAbort,
                [this](const TTooth& tooth) {
                    // Only what stays of a photograph without its pixel data; the table shows it at once.
                    Post([this, id = tooth.ID, time = tooth.TimePoint, thumb = MakeThumb(tooth, false)] {
                        emit PhotographRead(id, time, thumb);
                    });
                });
            // Cheap now: the thumbnails and alignment qualities stay with the photographs.
            thumbs = MakeThumbs(*fTeeth);
        } catch (const std::exception& e) {
            failures.push_back({path, QString::fromStdString(e.what())});
        }
        Post([this, failures = std::move(failures), thumbs = std::move(thumbs)]() mutable {
            IntakeEnded(std::move(failures), std::move(thumbs));
        });
    });
    return true;
}

void TStudyDocument::Post(std::function<void()> Call)
{
    const std::lock_guard lock(fHandOver);
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(Call)] {
            { const std::lock_guard handOver(fHandOver); }
            call();
        },
        Qt::QueuedConnection);
}

void TStudyDocument::IntakeEnded(std::vector<TFailure> Failures, TThumbList Thumbs)
{
    JoinLoader();
    fSnapshot = TStudySnapshot::Of(*fTeeth);
    fLoading = false;
    emit Loaded(Failures, Thumbs);
    emit BusyChanged(false);
}

void TStudyDocument::JoinLoader()
{
    if (fLoader.joinable())
        fLoader.join();
}

bool TStudyDocument::StartBatch(bool OnlyNew, bool Align, bool Deform)
{
    if (Busy())
        return false;
    fStopped = false;
    fRunAligns = Align;
    if (!fTeeth->RecalculateDefault(OnlyNew, Align, Deform, [this](bool Success) { BatchEnded(Success); }))
        return false;
    emit BusyChanged(true);
    return true;
}

void TStudyDocument::ToothDone(TTooth* Tooth)
{
    // The worker has let go of this photograph: its values may be copied now, and only its.
    // A run that does not align leaves the alignment, and so its quality, as it was.
    fSnapshot.Update(*fTeeth, *Tooth);
    const TThumb thumb = MakeThumb(*Tooth, fRunAligns);
    emit PhotographDone(Tooth, thumb);
    if (fTeeth->CalcTotal > 0)
        emit Progress(double(fTeeth->CalcCount.load()) / fTeeth->CalcTotal);
}

void TStudyDocument::BatchEnded(bool Success)
{
    emit Progress(1);
    emit RunFinished(Success);
    emit BusyChanged(false);
}

void TStudyDocument::Stop()
{
    if (!Busy())
        return;
    fStopped = true;
    fAbort = true;
    fTeeth->AbortCalc();
}

void TStudyDocument::StopAndWait()
{
    Stop();
    JoinLoader();
}

void TStudyDocument::SetSpecies(bool Dog)
{
    if (Busy())
        return;
    fTeeth->SetSpecies(Dog);
    fSnapshot.Rename(*fTeeth);
    emit Renamed();
}

void TStudyDocument::Edited(TTooth* Tooth)
{
    fSnapshot.Update(*fTeeth, *Tooth);
    emit PhotographChanged(Tooth);
}

void TStudyDocument::Refresh()
{
    if (!Busy())
        fSnapshot = TStudySnapshot::Of(*fTeeth);
}
