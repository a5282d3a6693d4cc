// The study and its intake from a folder.
#include "TTeeth.h"

#include "BitmapLoader.h"
#include "FileList.h"
#include "Memory.h"
#include "Nomenclature.h"
#include "ParallelFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

// Sets the owning series and appends at the end without sorting, so the series stays in time order
// only after Sort. The series keeps ownership; the returned pointer lives as long as the series
// does.
TTooth* TToothInTime::Add(std::unique_ptr<TTooth> Tooth)
{
    Tooth->Parent = this;
    fItems.push_back(std::move(Tooth));
    return fItems.back().get();
}

// Returns the first photograph with this time point, or nullptr. When a tooth has several
// photographs at one time point, this is the earliest in listing order once Sort has run, the one
// NoteIntake names as used.
TTooth* TToothInTime::GetToothAt(int32_t TimePoint) const
{
    for (const auto& t : fItems)
        if (t->TimePoint == TimePoint)
            return t.get();
    return nullptr;
}

// Compares identity only. It returns Tooth itself when this series owns it, otherwise nullptr.
TTooth* TToothInTime::Find(const TTooth* Tooth) const
{
    for (const auto& t : fItems)
        if (t.get() == Tooth)
            return t.get();
    return nullptr;
}

// Empty for a series without photographs. Otherwise it is the label NameThem gave the first
// photograph.
QString TToothInTime::Name() const
{
    return fItems.empty() ? QString() : fItems.front()->tname;
}

// Stable, so photographs sharing a time point keep the order they were added in, which GetToothAt
// and NoteIntake depend on.
void TToothInTime::Sort()
{
    const TTimeComparer comparer;
    std::stable_sort(fItems.begin(), fItems.end(),
                     [&](const auto& a, const auto& b) { return comparer.Compare(*a, *b) < 0; });
}

int TToothComparer::Compare(const TToothInTime& Left, const TToothInTime& Right) const
{
    // Three-way result without subtraction, so extreme IDs cannot overflow. For IDs 3 and 5 it
    // gives 0 - 1 = -1.
    return (Left.ID > Right.ID) - (Left.ID < Right.ID);
}

int TTimeComparer::Compare(const TTooth& Left, const TTooth& Right) const
{
    return (Left.TimePoint > Right.TimePoint) - (Left.TimePoint < Right.TimePoint);
}

TTeeth::TTeeth(int32_t NumberOfThreads) : MT(std::make_unique<TMultiThread>(NumberOfThreads))
{
    KeepFreedMemory();
}

void TTeeth::Clear()
{
    fItems.clear();
}

// Linear search by pointer identity; -1 when Series is not part of this study.
int32_t TTeeth::IndexOf(const TToothInTime* Series) const
{
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == Series)
            return int32_t(i);
    return -1;
}

int32_t TTeeth::PhotographCount() const
{
    int32_t n = 0;
    for (const auto& s : fItems)
        n += s->Count();
    return n;
}

// The first character is ignored. Characters 2-3 give the tooth ID and 4-6 the time point, so
// "T07012.jpg" gives ID 7 and time point 12. ID and TimePoint are written only when both parts are
// all digits.
bool ParseToothFileName(const QString& FileName, int32_t& ID, int32_t& TimePoint)
{
    const QString number = FileName.mid(1, 2), time = FileName.mid(3, 3);
    if (!AllDigits(number) || !AllDigits(time))
        return false;
    ID = number.toInt();
    TimePoint = time.toInt();
    return true;
}

namespace {

// The photograph of a file named by the convention, or nullptr for any other name. Throws the
// bitmap loader's error.
std::unique_ptr<TTooth> LoadPhotograph(const QString& fname)
{
    int32_t id = 0, timePoint = 0;
    if (!ParseToothFileName(QFileInfo(fname).fileName(), id, timePoint))
        return nullptr;
    // The TTooth constructor is what reads the file, so a load error propagates from here. The
    // time point is set afterwards because the constructor takes only the file and ID.
    auto tooth = std::make_unique<TTooth>(fname, id);
    tooth->TimePoint = timePoint;
    return tooth;
}

} // namespace

void TTeeth::AddFile(const QString& fname)
{
    // Loaded before its series exists, so that a failure leaves no empty series behind.
    if (auto tooth = LoadPhotograph(fname))
        AddTooth(std::move(tooth));
}

// Series are created lazily. The first photograph with a new ID appends a series carrying that ID
// at the end of fItems, so series are in ID order only after Sort.
void TTeeth::AddTooth(std::unique_ptr<TTooth> Tooth)
{
    TToothInTime* series = ByID(Tooth->ID);
    if (!series) {
        fItems.push_back(std::make_unique<TToothInTime>());
        series = fItems.back().get();
        series->ID = Tooth->ID;
    }
    series->Add(std::move(Tooth));
}

TToothInTime* TTeeth::ByID(int32_t ID) const
{
    for (const auto& s : fItems)
        if (s->ID == ID)
            return s.get();
    return nullptr;
}

// Number is a position in fItems, not a tooth ID. Out-of-range positions give nullptr instead of
// indexing past the vector.
TTooth* TTeeth::GetTooth(int32_t Number, int32_t TimePoint) const
{
    if (Number < 0 || Number >= Count())
        return nullptr;
    return fItems[size_t(Number)]->GetToothAt(TimePoint);
}

// Returns the position of the series that owns Tooth, searching every photograph of every series;
// -1 when no series owns it.
int32_t TTeeth::GetToothIndex(const TTooth* Tooth) const
{
    for (size_t i = 0; i < fItems.size(); ++i)
        for (const auto& t : *fItems[i])
            if (t.get() == Tooth)
                return int32_t(i);
    return -1;
}

// Counts the span from the earliest to the latest time point, inclusive, gaps included: time
// points 2, 3 and 7 give 7 - 2 + 1 = 6. With no photographs min stays at INT32_MAX above max,
// giving 0.
int32_t TTeeth::MaxTimeCount() const
{
    int32_t max = 0, min = INT32_MAX;
    for (const auto& s : fItems)
        for (const auto& t : *s) {
            max = std::max(max, t->TimePoint);
            min = std::min(min, t->TimePoint);
        }
    return max < min ? 0 : max - min + 1;
}

// -1 when the study has no photographs.
int32_t TTeeth::LastTimePoint() const
{
    int32_t last = -1;
    for (const auto& s : fItems)
        for (const auto& t : *s)
            last = std::max(last, t->TimePoint);
    return last;
}

void TTeeth::Sort()
{
    const TToothComparer comparer;
    std::stable_sort(fItems.begin(), fItems.end(),
                     [&](const auto& a, const auto& b) { return comparer.Compare(*a, *b) < 0; });
}

// Labels depend on the species flag as well as the ID, so they must be rebuilt whenever K9 changes
// or photographs are added.
void TTeeth::NameThem()
{
    for (const auto& s : fItems)
        for (const auto& t : *s)
            t->tname = ToothLabel(K9, t->ID);
}

QString TTeeth::Feline() const
{
    return QDir(path).filePath("feline");
}

// The species is stored on disk as the presence of an empty "feline" file in the study folder. A
// dog removes the file and a cat creates it, and either failure throws.
void TTeeth::SetSpecies(bool Dog)
{
    K9 = Dog;
    const QString marker = Feline();
    if (Dog && QFile::exists(marker) && !QFile::remove(marker))
        throw TOrvixError(QString("Unable to delete %1").arg(marker).toStdString());
    if (!Dog && !QFile::exists(marker)) {
        QFile file(marker);
        if (!file.open(QIODevice::WriteOnly))
            throw TOrvixError(QString("Unable to create %1").arg(marker).toStdString());
    }
    NameThem();
}

namespace {

// One photograph file of an intake and what became of it.
struct TIntakeItem {
    QString File;
    int32_t ID = 0, TimePoint = 0;
    std::unique_ptr<TTooth> Tooth;
    QString Error;
};

} // namespace

std::vector<TFailure> TTeeth::LoadFolder(const QString& Folder, const TOnLoadProgress& OnProgress,
                                         const std::atomic<bool>* Stop, const TOnPhotographLoaded& OnPhotograph)
{
    // Taken from the cleaned absolute path, so a trailing separator or a relative folder still
    // yields the folder's own name.
    psina = QDir(QDir::cleanPath(QFileInfo(Folder).absoluteFilePath())).dirName();
    QStringList subFolders;
    // Named as failures: a folder or photograph left out in silence is a time point or tooth missing
    // from every result.
    std::vector<TListProblem> unlisted;
    ListFiles(Folder, subFolders, "*.*", faDirectory, &unlisted);
    // Only the series are cleared; the listing above has already run and failed nothing.
    Clear();
    path = Folder;
    K9 = !QFile::exists(Feline());
    std::vector<TIntakeItem> items;
    int32_t total = 0; // every photograph file counts in the progress, named by the convention or not
    for (const QString& sub : subFolders) {
        QStringList inSub;
        ListFiles(sub, inSub, PhotographMask, faAnyFile, &unlisted);
        total += int32_t(inSub.size());
        for (const QString& f : inSub) {
            // Files not named by the convention become no item. They are still counted in total
            // and treated as already done below.
            TIntakeItem item{f, 0, 0, nullptr, {}};
            if (ParseToothFileName(QFileInfo(f).fileName(), item.ID, item.TimePoint))
                items.push_back(std::move(item));
        }
    }
    // A tooth's photographs are taken in by one worker, in time order, so that its first
    // photograph, the alignment reference, is at hand for the quality of the others.
    std::vector<std::vector<size_t>> groups;
    {
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Stable, so photographs of one tooth and time point keep listing order. Consecutive runs
        // of equal ID then form one group per tooth: IDs 3, 1, 3 give the groups {1} and {3, 3}.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::pair(items[a].ID, items[a].TimePoint) < std::pair(items[b].ID, items[b].TimePoint);
        });
        for (size_t k = 0; k < order.size(); ++k) {
            if (k == 0 || items[order[k]].ID != items[order[k - 1]].ID)
                groups.emplace_back();
            groups.back().push_back(order[k]);
        }
    }

    // Starts with the skipped files already done: 10 photograph files of which 8 are named by the
    // convention start at 2.
    std::atomic<int32_t> done{total - int32_t(items.size())};
    const std::shared_ptr<TThumbnailCache> cache = TPixelStore::Instance().ThumbnailCache();
    // Only the worker flagged as the caller reports progress, so OnProgress is called from one
    // thread while the others only count.
    auto intakeTooth = [&](const std::vector<size_t>& group, bool reports) {
        TTooth* reference = nullptr;
        TPixelLease referenceLease;
        for (size_t i : group) {
            // On stop the remaining items get neither a tooth nor an error, so they are later
            // neither added nor reported as failures.
            if (Stop && *Stop)
                return;
            TIntakeItem& item = items[i];
            try {
                std::optional<TCacheEntry> cached;
                if (cache)
                    cached = cache->Find(TFileStamp::Of(item.File), TFileStamp::Of(ResultFileName(item.File)));
                if (cached) {
                    item.Tooth = std::make_unique<TTooth>(item.File, item.ID, cached->Summary, cached->Bitmap,
                                                          cached->Result);
                } else if (!DecodeOnIntake && !QFile::exists(ResultFileName(item.File))) {
                    TPhotographSummary blank;
                    const QSize size = PeekBitmapFile(item.File);
                    blank.Width = size.width();
                    blank.Height = size.height();
                    item.Tooth = std::make_unique<TTooth>(item.File, item.ID, blank);
                } else {
                    item.Tooth = std::make_unique<TTooth>(item.File, item.ID);
                }
                TTooth& tooth = *item.Tooth;
                tooth.TimePoint = item.TimePoint;
                // The first photograph of the group that loads becomes the reference. If the
                // earliest one throws, the next one takes its place.
                if (!reference) {
                    reference = &tooth;
                } else if (tooth.NelmDone) {
                    const TPhotographSummary* s = cached ? &cached->Summary : nullptr;
                    // A cached quality is reused only when it was measured against this very
                    // reference bitmap and result, as their file stamps show; otherwise it is
                    // measured again.
                    if (s && !std::isnan(s->Quality) && s->RefBitmap == TFileStamp::Of(reference->fname) &&
                        s->RefResult == TFileStamp::Of(reference->StatFileName())) {
                        tooth.KnowQuality(*reference, s->Quality);
                    } else {
                        try {
                            // The reference lease is taken once and held until the group ends, so
                            // its pixels are not reloaded for every later photograph.
                            if (!referenceLease)
                                referenceLease = reference->Lease();
                            const TPixelLease own = tooth.Lease();
                            tooth.KnowQuality(*reference, tooth.AlignmentQuality(*reference));
                        } catch (const std::exception&) {
                            // the quality is then measured when it is asked for
                        }
                    }
                }
                // Each later photograph frees its pixels at once; the reference keeps its pixels
                // until the group ends.
                if (&tooth != reference)
                    tooth.ReleasePixels();
                if (OnPhotograph)
                    OnPhotograph(tooth);
            } catch (const std::exception& e) {
                // A failed photograph is dropped from the study but reported with its message. It
                // still counts towards progress.
                item.Tooth.reset();
                item.Error = QString::fromStdString(e.what());
            }
            const int32_t n = ++done;
            if (reports && OnProgress)
                OnProgress(n, total);
        }
        referenceLease.reset();
        if (reference)
            reference->ReleasePixels();
    };
    ParallelFor(groups.size(), MT->NumberOfThreads,
                [&](size_t g, bool onCaller) { intakeTooth(groups[g], onCaller); }, Stop);

    std::vector<TFailure> failures;
    for (const TListProblem& p : unlisted)
        failures.push_back({p.Path, p.Reason});
    // Items are added in listing order, not in group order. The sorts below restore the ID and
    // time order.
    for (TIntakeItem& item : items)
        if (item.Tooth)
            AddTooth(std::move(item.Tooth));
        else if (!item.Error.isEmpty())
            failures.push_back({item.File, item.Error});
    // The final report is skipped after a stop, as the count would then be short of total.
    if (OnProgress && !(Stop && *Stop))
        OnProgress(done, total);
    Sort();
    for (const auto& s : fItems)
        s->Sort();
    NameThem();
    NoteIntake();
    return failures;
}

// Rebuilt from scratch on every intake. A note is added for each time point holding several
// photographs of one tooth, e.g. "tooth 7 at time point 2 has 3 photographs: a, b, c; a is used",
// plus one note per photograph with a StatNote.
void TTeeth::NoteIntake()
{
    fIntakeNotes.clear();
    for (const auto& series : fItems) {
        // After the stable sort a tooth's photographs of one time point follow each other in
        // listing order.
        for (int32_t i = 0; i < series->Count();) {
            int32_t j = i + 1;
            while (j < series->Count() && (*series)[j]->TimePoint == (*series)[i]->TimePoint)
                ++j;
            // Single photographs at a time point form a run of length 1 and produce no note.
            if (j - i > 1) {
                QStringList files;
                for (int32_t k = i; k < j; ++k)
                    files << (*series)[k]->fname;
                fIntakeNotes << QString("tooth %1 at time point %2 has %3 photographs: %4; %5 is used")
                                    .arg(series->ID)
                                    .arg((*series)[i]->TimePoint)
                                    .arg(j - i)
                                    .arg(files.join(", "), files.front());
            }
            i = j;
        }
        for (const auto& t : *series)
            if (!t->StatNote.isEmpty())
                fIntakeNotes << QString("%1: %2").arg(t->fname, t->StatNote);
    }
}

// Copies Sender's mask to every other photograph of its series. Unaligned photographs are skipped
// and returned, except the first one, which always receives it.
std::vector<const TTooth*> TToothInTime::CarryMask(const TTooth& Sender,
                                                   const std::function<void(TTooth*)>& OnCarried) const
{
    std::vector<const TTooth*> skipped;
    const TTooth* reference = First();
    for (const auto& q : fItems) {
        if (q.get() == &Sender)
            continue;
        // The mask is a region of the aligned picture: on a photograph not yet aligned it would
        // cover another part of the tooth.
        if (q.get() != reference && !q->NelmDone) {
            skipped.push_back(q.get());
            continue;
        }
        // Keeps the photograph's pixels loaded while SetMask works on them.
        const TPixelLease lease = q->Lease();
        q->SetMask(Sender); // copies, reclassifies and saves
        if (OnCarried)
            OnCarried(q.get());
    }
    return skipped;
}

TTooth* TTeeth::Neighbour(const TTooth* Tooth, TNextTooth Dir) const
{
    const int32_t n = GetToothIndex(Tooth);
    if (n < 0)
        return nullptr;
    const int32_t t = Tooth->TimePoint;
    TTooth* q = nullptr;
    switch (Dir) {
    case TNextTooth::ntUP:
        // From time point 3 this tries 2, 1 and 0 in turn, skipping missing ones. At time point 0
        // or below the bound becomes t - 1, so only one step is tried.
        for (int32_t u = t - 1; !q && u >= std::min(0, t - 1); --u)
            q = GetTooth(n, u);
        break;
    case TNextTooth::ntLeft:
        // Skips teeth with no photograph at this time point, returning the nearest earlier series
        // in fItems order that has one.
        for (int32_t m = n - 1; !q && m >= 0; --m)
            q = GetTooth(m, t);
        break;
    case TNextTooth::ntDown: {
        // Up to the tooth's latest time point, also when earlier ones are missing.
        int32_t last = t;
        // Searches up to this tooth's latest time point, so a gap of missing time points does not
        // stop the search.
        for (const auto& photograph : *fItems[size_t(n)])
            last = std::max(last, photograph->TimePoint);
        for (int32_t u = t + 1; !q && u <= last; ++u)
            q = GetTooth(n, u);
        break;
    }
    case TNextTooth::ntRight:
        // Mirrors ntLeft towards later series in fItems order.
        for (int32_t m = n + 1; !q && m < Count(); ++m)
            q = GetTooth(m, t);
        break;
    }
    return q;
}
