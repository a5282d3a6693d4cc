// The result file beside the photograph, little-endian and packed: version 6 with the per-pixel
// maps as they stand in memory, version 7 with them run-length coded and deflated, and a fingerprint
// of the photograph it describes.
#include "TTooth.h"

#include "DefaultIniFile.h"
#include "FileList.h"
#include "PackedVector.h"
#include "ParallelFor.h"
#include "Streams.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t PlainVersion = 6, CompactVersion = 7;
constexpr size_t SuperPixelRecordSize = 28;

void WriteSuperPixel(TStreamOut& s, const TSuperPixel& sp)
{
    StreamWriteInt(s, sp.Red);
    StreamWriteInt(s, sp.Green);
    StreamWriteInt(s, sp.Blue);
    const char fixedAndFiller[4] = {sp.Fixed ? char(1) : char(0), 0, 0, 0};
    s.WriteRaw(fixedAndFiller, 4);
    StreamWriteInt(s, sp.Kind);
    StreamWriteInt(s, sp.Area);
    StreamWriteInt(s, sp.MaskedArea);
}

TSuperPixel ReadSuperPixel(TStreamIn& s)
{
    TSuperPixel sp;
    StreamReadInt(s, sp.Red);
    StreamReadInt(s, sp.Green);
    StreamReadInt(s, sp.Blue);
    char fixedAndFiller[4];
    s.ReadRaw(fixedAndFiller, 4);
    sp.Fixed = fixedAndFiller[0] != 0;
    StreamReadInt(s, sp.Kind);
    StreamReadInt(s, sp.Area);
    StreamReadInt(s, sp.MaskedArea);
    return sp;
}

// Everything the file holds, read before any of it reaches the photograph.
struct TResultFile : TToothRecord {
    int32_t Version = 0;
    int32_t Width = 0, Height = 0; // version 7: of the photograph described, and its fingerprint
    uint64_t Fingerprint = 0;
    TIntVector labels, Dirty, Mask;
    TMapSummary LabelsSummary, DirtySummary, MaskSummary;
    TSPVector SPList;
};

// Version 7's header after the version; false when it describes a photograph of another size.
bool ReadPhotographHeader(TStreamIn& s, TResultFile& f, const TIntImage& raw)
{
    StreamReadInt(s, f.Width);
    StreamReadInt(s, f.Height);
    s.ReadRaw(&f.Fingerprint, sizeof f.Fingerprint);
    return f.Width == raw.Width() && f.Height == raw.Height();
}

void ReadBody(TStreamIn& s, TResultFile& f, size_t pixels)
{
    TToothRecord& r = f;
    StreamReadBool(s, r.DisableMask);
    TIntVector* const maps[3] = {&f.labels, &f.Dirty, &f.Mask};
    TMapSummary* const summaries[3] = {&f.LabelsSummary, &f.DirtySummary, &f.MaskSummary};
    if (f.Version == CompactVersion) {
        // The blocks lie one after the other; each unpacks on its own, the label map beside the
        // other two.
        TPackedBlock blocks[3];
        for (TPackedBlock& b : blocks)
            b = StreamReadPackedBlock(s, pixels);
        ParallelFor(2, 2, [&](size_t part, bool) {
            if (part == 0) {
                UnpackVector(blocks[0], *maps[0], summaries[0]);
                return;
            }
            for (size_t m = 1; m < 3; ++m)
                UnpackVector(blocks[m], *maps[m], summaries[m]);
        });
    } else {
        for (size_t m = 0; m < 3; ++m) {
            StreamReadIntVector(s, *maps[m]);
            *summaries[m] = SummariseMap(*maps[m]);
        }
    }
    StreamReadInt(s, r.numlabels);
    StreamReadInt(s, r.SPnumber);
    if (r.numlabels > 0) {
        if (size_t(r.numlabels) > s.Remaining() / SuperPixelRecordSize)
            StreamReadError();
        f.SPList.resize(size_t(r.numlabels));
        for (TSuperPixel& sp : f.SPList)
            sp = ReadSuperPixel(s);
    }
    StreamReadRecordTail(s, r);
}

bool AllBelow(const TIntVector& v, const TMapSummary& summary, int32_t limit)
{
    return v.empty() || summary.Largest < uint32_t(limit);
}

// Means are of bytes; larger ones overflow the drawing of the inspection views.
bool MeansAreBytes(const TSPVector& list)
{
    for (const TSuperPixel& sp : list)
        for (int32_t v : {sp.Red, sp.Green, sp.Blue})
            if (uint32_t(v) > 255)
                return false;
    return true;
}

// A file that does not fit the photograph would make classification and drawing index outside
// the arrays.
bool FitsPhotograph(const TResultFile& f, size_t pixels)
{
    if (!f.Mask.empty() && f.Mask.size() != pixels)
        return false;
    if (f.numlabels <= 0)
        return f.labels.empty() && (f.Dirty.empty() || f.Dirty.size() == pixels);
    if (f.labels.size() != pixels || f.Dirty.size() != pixels)
        return false;
    if (!AllBelow(f.labels, f.LabelsSummary, f.numlabels) || !AllBelow(f.Dirty, f.DirtySummary, 3) ||
        !AllBelow(f.Mask, f.MaskSummary, 2) ||
        !MeansAreBytes(f.SPList))
        return false;
    for (const TSuperPixel& sp : f.SPList)
        if (uint32_t(sp.Kind) > 2 || sp.MaskedArea < 0 || sp.MaskedArea > sp.Area)
            return false;
    return true;
}

// Scales from 0.1 to 10 leave room around the editor's 0.5 to 1.5 for other programs; anything
// else, or a value that is not finite, renders the photograph black or not at all.
bool PlausibleTransform(const TTransPars& t)
{
    for (double v : {t.cosa, t.sina, t.fAngle, t.Shiftx, t.Shifty, t.Scalex, t.Scaley, t.Coeff})
        if (!std::isfinite(v))
            return false;
    return t.Scalex >= 0.1 && t.Scalex <= 10 && t.Scaley >= 0.1 && t.Scaley <= 10;
}

bool ValuesInRange(const TResultFile& f)
{
    if (!PlausibleTransform(f.TransPars) || !PlausibleTransform(f.NELMPars))
        return false;
    if (!ValidBGThreshold(f.BGThreshold) || !ValidRGThreshold(f.RGThreshold) || !std::isfinite(f.Cleanliness))
        return false;
    if (f.numlabels > 0 && (!ValidSPNumber(f.SPnumber) || !ValidCompactness(f.Compactness)))
        return false;
    return f.MaxIntensity >= 0 && f.MaxIntensity <= 255;
}

// Another program may sum in another order: equal to a few units in the last place.
bool NearlyEqual(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

// The stored areas are those of the stored class map; a few flipped bytes otherwise give
// negative areas or red percentages above 100.
bool AreasMatchClasses(const TResultFile& f, size_t pixels)
{
    const int64_t red = f.DirtySummary.Equal[kRed], green = f.DirtySummary.Equal[kGreen];
    return NearlyEqual(f.RArea, 100.0 * double(red) / double(pixels)) &&
           NearlyEqual(f.GArea, 100.0 * double(green) / double(pixels));
}

enum class TImageMatch { Matches, Damaged, OtherPhotograph };

// A result file describes its photograph exactly: the stored means are the truncated means of
// image (the photograph through the stored transform) over the stored labels, and the areas the
// label counts. Another program's transform may round a few pixels differently, which moves a
// mean by a fraction of a level; a retaken photograph moves nearly all of them further. So up to
// 1 % of the superpixels may differ by more than two levels.
TImageMatch MatchImage(const TResultFile& f, const TIntImage& image)
{
    struct TSums {
        int64_t Red = 0, Green = 0, Blue = 0, Area = 0;
    };
    std::vector<TSums> sums(size_t(f.numlabels));
    const int32_t* const labels = f.labels.data();
    const int32_t* const pixels = image.img.data();
    // A label stands over a superpixel's width at a time: summed along the run, then added.
    for (size_t i = 0, n = f.labels.size(); i < n;) {
        const int32_t label = labels[i];
        const size_t start = i;
        int64_t red = 0, green = 0, blue = 0;
        for (; i < n && labels[i] == label; ++i) {
            const int32_t p = pixels[i];
            red += (p >> 16) & 255;
            green += (p >> 8) & 255;
            blue += p & 255;
        }
        TSums& s = sums[size_t(label)];
        s.Red += red;
        s.Green += green;
        s.Blue += blue;
        s.Area += int64_t(i - start);
    }
    int32_t maxIntensity = 0, differing = 0;
    for (size_t k = 0; k < sums.size(); ++k) {
        const TSums& s = sums[k];
        const TSuperPixel& sp = f.SPList[k];
        if (sp.Area != s.Area)
            return TImageMatch::Damaged;
        if (s.Area == 0)
            continue;
        maxIntensity = std::max(maxIntensity, sp.Intensity());
        const auto off = [&](int64_t sum, int32_t stored) { return std::abs(sum / s.Area - stored) > 2; };
        differing += off(s.Red, sp.Red) || off(s.Green, sp.Green) || off(s.Blue, sp.Blue);
    }
    if (maxIntensity != f.MaxIntensity)
        return TImageMatch::Damaged;
    return differing <= f.numlabels / 100 ? TImageMatch::Matches : TImageMatch::OtherPhotograph;
}

[[noreturn]] void SaveFailed(const QString& path, const QString& why)
{
    throw TOrvixError(QString("cannot save the results to %1: %2").arg(path, why).toStdString());
}

// Writes straight to a file descriptor and keeps the reason of the first failure: QFile takes a
// write cut short by a full disk for a partial success and then names no reason ("Unknown error").
class TDescriptorDevice : public QIODevice {
public:
    explicit TDescriptorDevice(int fd) : fFd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    int Failure = 0; // errno of the first failed write

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        for (qint64 done = 0; done < size;) {
            const ssize_t n = ::write(fFd, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Failure = n < 0 ? errno : ENOSPC;
                return -1;
            }
            done += n;
        }
        return size;
    }

private:
    int fFd;
};

QString Reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The old file is replaced only once the new one has been written completely. No fsync: the
// editor saves on every slider step, and a rename over the old file already makes the common file
// systems flush the new data first. Returns the stamp of the file written, or an empty stamp when
// another file took its place before it could be stamped.
TFileStamp ReplaceFile(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && !MayReplaceFile(path))
        SaveFailed(path, "the existing file is write-protected or belongs to someone else");
    QTemporaryFile temp(TemporaryFileTemplate(path));
    temp.setAutoRemove(true);
    if (!temp.open())
        SaveFailed(path, temp.errorString());
    const int fd = temp.handle();
    TDescriptorDevice device(fd);
    if (!write(device))
        SaveFailed(path, device.Failure != 0 ? Reason(device.Failure) : QStringLiteral("a write failed"));
    if (exists) {
        // A group the user does not belong to cannot be given; the file then keeps the user's.
        [[maybe_unused]] const int ignored = fchown(fd, uid_t(-1), old.st_gid);
        fchmod(fd, old.st_mode & 07777);
    } else {
        fchmod(fd, 0644);
    }
    struct stat written {};
    const bool known = ::fstat(fd, &written) == 0;
    temp.close();
    if (temp.error() != QFileDevice::NoError)
        SaveFailed(path, temp.errorString());
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), target.constData()) != 0)
        SaveFailed(path, Reason(errno));
    temp.setAutoRemove(false);
    // Stamped after the rename, which sets the inode's change time.
    const TFileStamp stamp = TFileStamp::Of(path);
    return known && stamp.Inode == uint64_t(written.st_ino) ? stamp : TFileStamp();
}

} // namespace

uint64_t PixelFingerprint(const TIntImage& image)
{
    // FNV-1a over two pixels at a time, bits 24-31 (unused by the analysis) left out.
    constexpr uint64_t prime = 0x100000001b3ull, colours = 0x00FFFFFF00FFFFFFull;
    uint64_t h = 0xcbf29ce484222325ull ^ uint64_t(uint32_t(image.Width())) ^ (uint64_t(uint32_t(image.Height())) << 32);
    const size_t n = image.img.size();
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        uint64_t two;
        std::memcpy(&two, image.img.data() + i, 8);
        h = (h ^ (two & colours)) * prime;
    }
    if (i < n)
        h = (h ^ (uint64_t(uint32_t(image.img[i])) & 0xFFFFFFu)) * prime;
    return h;
}

int32_t TTooth::ResultFileVersion() const
{
    if (fResultVersion != 0)
        return fResultVersion;
    const int32_t setting = DefaultResultFileVersion;
    return ValidResultFileVersion(setting) ? setting : CompactVersion;
}

void TTooth::SetResultFileVersion(int32_t Version)
{
    if (!ValidResultFileVersion(Version))
        throw TOrvixError(QString("result file version %1 is unknown: it is 6 or 7").arg(Version).toStdString());
    fResultVersion = Version;
}

TResultSnapshot TTooth::MakeSnapshot(bool Borrowed) const
{
    TResultSnapshot s;
    s.Path = StatFileName();
    s.Segmented = !labels.empty();
    s.Version = ResultFileVersion();
    s.Width = Raw.Width();
    s.Height = Raw.Height();
    if (s.Segmented && s.Version == CompactVersion)
        s.Fingerprint = RawFingerprint();
    s.Record = *this;
    s.SPList = SPList;
    const auto map = [Borrowed](const TIntVector& v) {
        // Borrowed: no owner, the photograph keeps the vector alive while the write runs.
        return Borrowed ? std::shared_ptr<const TIntVector>(std::shared_ptr<const TIntVector>(), &v)
                        : std::make_shared<const TIntVector>(v);
    };
    if (s.Segmented && Borrowed) {
        s.labels = map(labels);
        s.Dirty = map(Dirty);
        s.Mask = map(Mask);
    } else if (s.Segmented) {
        // The pieces describe labels, and Dirty holds the class of each piece, as long as both were
        // written only through them; the mask changes seldom and is copied once per change.
        if (fPieces && fPieces->Valid() && fPieces->Matches(labels, Image.Width(), numlabels) &&
            fShown.size() == fPieces->Pieces() && Dirty.size() == labels.size()) {
            s.Pieces = fPieces;
            s.PieceKinds = fShown;
        } else {
            s.labels = map(labels);
            s.Dirty = map(Dirty);
        }
        if (!fMaskCopy || fMaskCopy->size() != Mask.size())
            fMaskCopy = map(Mask);
        s.Mask = fMaskCopy;
    }
    s.HasMask = !Mask.empty();
    s.HandSet = CountedHandSet();
    return s;
}

uint64_t TTooth::RawFingerprint() const
{
    // Raw never changes while the pixel data are in memory; a fingerprint that happens to be 0 is
    // merely worked out again.
    uint64_t known = fRawFingerprint.load(std::memory_order_relaxed);
    if (known == 0) {
        known = PixelFingerprint(Raw);
        fRawFingerprint.store(known, std::memory_order_relaxed);
    }
    return known;
}

TFileStamp WriteResultFile(const TResultSnapshot& Snapshot)
{
    if (!Snapshot.Segmented)
        return {};
    const TResultSnapshot& f = Snapshot;
    TIntVector labels, dirty;
    if (f.Pieces) {
        f.Pieces->FillLabels(labels);
        f.Pieces->FillKinds(dirty, f.PieceKinds);
    }
    const TIntVector* maps[3] = {f.Pieces ? &labels : f.labels.get(), f.Pieces ? &dirty : f.Dirty.get(), f.Mask.get()};
    return ReplaceFile(f.Path, [&f, &maps](QIODevice& device) {
        TStreamOut s(&device);
        StreamWriteInt(s, f.Version);
        if (f.Version == CompactVersion) {
            StreamWriteInt(s, f.Width);
            StreamWriteInt(s, f.Height);
            s.WriteRaw(&f.Fingerprint, sizeof f.Fingerprint);
        }
        const TToothRecord& r = f.Record;
        StreamWriteBool(s, r.DisableMask);
        for (const TIntVector* v : maps) {
            if (f.Version == CompactVersion)
                StreamWritePackedVector(s, *v);
            else
                StreamWriteIntVector(s, *v);
        }
        StreamWriteInt(s, r.numlabels);
        StreamWriteInt(s, r.SPnumber);
        for (int32_t i = 0; i < r.numlabels && size_t(i) < f.SPList.size(); ++i)
            WriteSuperPixel(s, f.SPList[size_t(i)]);
        StreamWriteRecordTail(s, r);
        return s.Flush();
    });
}

void TTooth::NoteWriting() const
{
    // While the file changes, it is not known to describe what memory holds.
    std::lock_guard lock(fStampLock);
    fResultStamp = TFileStamp();
}

void TTooth::NoteWritten(const TResultSnapshot& Snapshot, const TFileStamp& Stamp, bool Current) const
{
    {
        std::lock_guard lock(fStampLock);
        fResultStamp = Current ? Stamp : TFileStamp();
    }
    fHandSet = Snapshot.HandSet;
    NoteSaved(Snapshot.Record, Snapshot.HasMask);
}

void TTooth::SaveStat() const
{
    if (labels.empty())
        return;
    // Written before anything can change: the maps need no copies.
    const TResultSnapshot snapshot = MakeSnapshot(true);
    NoteWriting();
    NoteWritten(snapshot, WriteResultFile(snapshot), true);
}

bool TTooth::LoadStat()
{
    StatNote.clear();
    const QString name = StatFileName();
    // Stamped before reading: a file replaced meanwhile leaves a stamp that matches nothing.
    fResultStamp = TFileStamp::Of(name);
    if (!QFileInfo::exists(name))
        return false;
    const size_t pixels = size_t(Raw.Size());
    // No result file of this photograph is larger: three maps and a superpixel per pixel at most.
    const int64_t maxBytes = 1024 + 40 * int64_t(pixels);
    QByteArray bytes;
    const QString unreadable = ReadRegularFile(name, maxBytes, bytes);
    if (!unreadable.isEmpty()) {
        StatNote = QString("the result file cannot be read (%1); it will be recalculated").arg(unreadable);
        return false;
    }
    TResultFile f;
    const QString damaged = QStringLiteral("the result file is damaged; it will be recalculated");
    const QString otherPhotograph = QStringLiteral("results do not match the photograph; it will be recalculated");
    try {
        TStreamIn s(bytes.constData(), size_t(bytes.size()));
        StreamReadInt(s, f.Version);
        if (f.Version != PlainVersion && f.Version != CompactVersion)
            return false;
        if (f.Version == CompactVersion && !ReadPhotographHeader(s, f, Raw)) {
            StatNote = otherPhotograph;
            return false;
        }
        ReadBody(s, f, pixels);
    } catch (const std::exception&) {
        StatNote = damaged;
        return false;
    }
    if (!FitsPhotograph(f, pixels) || !ValuesInRange(f) || !AreasMatchClasses(f, pixels)) {
        StatNote = damaged;
        return false;
    }
    // Two halves of about equal work side by side: the transformed image, and the checks against
    // the photograph. Under the identity the image is the photograph, so the means need not wait
    // for its copy.
    TIntImage image;
    const bool identity = f.TransPars.IsIdentity();
    TImageMatch match = TImageMatch::Matches;
    uint64_t fingerprint = 0;
    ParallelFor(2, 2, [&](size_t part, bool) {
        if (part == 0) {
            Raw.Transform(f.TransPars, image);
            if (!identity && f.numlabels > 0)
                match = MatchImage(f, image);
        } else {
            if (f.Version == CompactVersion)
                fingerprint = PixelFingerprint(Raw);
            if (identity && f.numlabels > 0)
                match = MatchImage(f, Raw);
        }
    });
    if (match != TImageMatch::Matches) {
        StatNote = match == TImageMatch::Damaged ? damaged : otherPhotograph;
        return false;
    }
    // Version 6 tolerates a few superpixels off, for other programs' rounding; version 7 is ours
    // alone and knows its photograph exactly, so a retake that changes a few patches is found.
    if (f.Version == CompactVersion)
        fRawFingerprint.store(fingerprint, std::memory_order_relaxed);
    if (f.Version == CompactVersion && f.Fingerprint != fingerprint) {
        StatNote = otherPhotograph;
        return false;
    }
    fResultVersion = f.Version;
    Image = std::move(image);
    labels = std::move(f.labels);
    LabelsChanged();
    Dirty = std::move(f.Dirty);
    Mask = std::move(f.Mask);
    MaskChanged();
    SPList = std::move(f.SPList);
    // A photograph leased again reads the values it already has: they are written only where they
    // differ, so that the UI thread may go on reading them while a worker reloads the pixels.
    UpdateFrom(f);
    CountHandSet();
    return true;
}
