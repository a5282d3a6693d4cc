// Construction, the result file's name and the display images.
#include "TTooth.h"

#include "BitmapLoader.h"
#include "TResultWriter.h"
#include "TTeeth.h"

#include <QFileInfo>

#include <optional>
#include <cmath>
#include <cstring>

namespace {

// Frees the memory, which clear() would keep.
template <class T> void Drop(T& v)
{
    T().swap(v);
}

// The mean of the source pixels under each thumbnail pixel, straight from the image: made at every
// release of a photograph, where converting and smoothing the whole photograph cost more than a
// tenth of a batch.
QImage BoxScaled(const TIntImage& Source, QSize Size)
{
    const int32_t w = Source.Width(), h = Source.Height();
    const int32_t tw = std::max(1, Size.width()), th = std::max(1, Size.height());
    QImage out(tw, th, QImage::Format_RGB32);
    std::vector<int32_t> x0(size_t(tw) + 1);
    for (int32_t x = 0; x <= tw; ++x)
        x0[size_t(x)] = int32_t(int64_t(x) * w / tw);
    std::vector<uint64_t> sums(size_t(tw) * 3);
    for (int32_t ty = 0; ty < th; ++ty) {
        const int32_t y0 = int32_t(int64_t(ty) * h / th), y1 = int32_t(int64_t(ty + 1) * h / th);
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t* row = Source.img.data() + size_t(y) * w;
            for (int32_t tx = 0; tx < tw; ++tx) {
                const int32_t from = x0[size_t(tx)], to = x0[size_t(tx) + 1];
                uint64_t r = 0, g = 0, b = 0;
                if (to - from <= 256) {
                    // Red and blue summed side by side in one word: 256 bytes fit in each half.
                    uint32_t rb = 0, gg = 0;
                    for (int32_t x = from; x < to; ++x) {
                        const uint32_t p = uint32_t(row[x]);
                        rb += p & 0x00FF00FFu;
                        gg += (p >> 8) & 255;
                    }
                    r = rb >> 16;
                    g = gg;
                    b = rb & 0xFFFFu;
                } else {
                    for (int32_t x = from; x < to; ++x) {
                        const int32_t p = row[x];
                        r += (p >> 16) & 255;
                        g += (p >> 8) & 255;
                        b += p & 255;
                    }
                }
                sums[size_t(tx) * 3] += r;
                sums[size_t(tx) * 3 + 1] += g;
                sums[size_t(tx) * 3 + 2] += b;
            }
        }
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(ty));
        for (int32_t tx = 0; tx < tw; ++tx) {
            const uint64_t n = std::max<uint64_t>(1, uint64_t(x0[size_t(tx) + 1] - x0[size_t(tx)]) * uint64_t(y1 - y0));
            line[tx] = qRgb(int(sums[size_t(tx) * 3] / n), int(sums[size_t(tx) * 3 + 1] / n),
                            int(sums[size_t(tx) * 3 + 2] / n));
        }
    }
    return out;
}

} // namespace

bool SameTransPars(const TTransPars& a, const TTransPars& b)
{
    return std::memcmp(&a, &b, sizeof(TTransPars)) == 0;
}

TTooth::TTooth(const QString& aFname, int32_t aID) : ID(aID), fname(aFname)
{
    TransPars = TTransPars::Identity();
    NELMPars = TransPars;
    TPixelStore::Instance().BeginLoaded(*this);
}

TTooth::TTooth(const QString& aFname, int32_t aID, const TPhotographSummary& Summary, const TFileStamp& Bitmap,
               const TFileStamp& Result)
    : TToothRecord(Summary.Record), ID(aID), fname(aFname), fBitmapStamp(Bitmap), fResultStamp(Result)
{
    fWidth = Summary.Width;
    fHeight = Summary.Height;
    StatNote = Summary.StatNote;
    fHandSet = Summary.HandSet;
    TPixelStore::Instance().BeginKept(*this, Summary.HasMask, Summary.Thumbnail);
    NoteSaved(Summary.HasMask);
}

TTooth::~TTooth()
{
    // A background write still pending lands first; nothing reaches this photograph afterwards.
    TResultWriter::Forget(*this);
    TPixelStore::Instance().Forget(*this);
}

TTooth* TTooth::Reference() const
{
    return Parent ? Parent->First() : nullptr;
}

void TTooth::NoteSaved(const TToothRecord& Record, bool HasMask) const
{
    fSaved = {Record, HasMask};
}

bool TTooth::UnsavedWith(bool HasMask) const
{
    return !SameRecord(*this, fSaved.Record) || HasMask != fSaved.HasMask;
}

bool TTooth::Unsaved() const
{
    return UnsavedWith(HasMask());
}

void TTooth::LoadPixels(bool HasMaskKept, const std::function<void()>& NowLoaded)
{
    // Stamped before reading: a bitmap replaced meanwhile leaves a stamp that matches nothing.
    const TFileStamp bitmapStamp = TFileStamp::Of(fname);
    TIntImage bitmap;
    LoadBitmapFile(fname, bitmap);
    {
        std::lock_guard lock(fStampLock);
        fBitmapStamp = bitmapStamp;
    }
    const bool wasDone = Done();
    // Settings changed while the pixels were out (nothing in the program does, but a caller may)
    // are not overwritten by the file's.
    const std::optional<TToothRecord> changed =
        UnsavedWith(HasMaskKept) ? std::optional<TToothRecord>(*this) : std::nullopt;
    Raw = std::move(bitmap);
    fRawFingerprint = 0;
    SetSize();
    // Loaded before the saved state is noted: the mask flag is read from Mask from here on.
    NowLoaded();
    if (LoadStat()) {
        NoteSaved();
        if (changed) {
            TransPars = changed->TransPars;
            NELMPars = changed->NELMPars;
            NelmDone = changed->NelmDone;
            DisableMask = changed->DisableMask;
            SPnumber = changed->SPnumber;
            Compactness = changed->Compactness;
            BGThreshold = changed->BGThreshold;
            RGThreshold = changed->RGThreshold;
            Raw.Transform(TransPars, Image);
        }
        DrawDirty();
        return;
    }
    // Saved results that no longer describe the files (changed since) are not shown as measured.
    if (wasDone && !changed) {
        DeleteSuperPixels();
        TransPars = NELMPars = TTransPars::Identity();
        NelmDone = false;
        Cleanliness = 0;
        Drop(Mask);
        MaskChanged();
    }
    Raw.Transform(TransPars, Image);
    Contour = Image;
    fOutline.clear();
    if (!changed)
        NoteSaved();
}

void TTooth::RevertToSaved()
{
    UpdateFrom(fSaved.Record);
}

double TTooth::KnownQuality(const TTooth& reference) const
{
    if (SameTransPars(fQuality.Own, TransPars) && SameTransPars(fQuality.Reference, reference.TransPars))
        return fQuality.Value;
    return std::numeric_limits<double>::quiet_NaN();
}

void TTooth::KnowQuality(const TTooth& reference, double Quality) const
{
    // The reference's files as its values came from them, not as they are now: another program
    // may have rewritten them since.
    std::lock_guard lock(reference.fStampLock);
    fQuality = {Quality, TransPars, reference.TransPars, reference.fBitmapStamp, reference.fResultStamp};
}

void TTooth::SetSize()
{
    // Written only when new: the size is read without the lock.
    if (fWidth != Raw.Width() || fHeight != Raw.Height()) {
        fWidth = Raw.Width();
        fHeight = Raw.Height();
    }
}

void TTooth::DropPixels()
{
    Raw = TIntImage();
    fRawFingerprint = 0;
    Image = TIntImage();
    Contour = TIntImage();
    Drop(fOutline);
    Drop(labels);
    LabelsChanged();
    Drop(Dirty);
    Drop(Mask);
    MaskChanged();
    Drop(SPList);
}

int32_t TTooth::CountedHandSet() const
{
    const ptrdiff_t counted = std::clamp<ptrdiff_t>(numlabels, 0, ptrdiff_t(SPList.size()));
    return int32_t(std::count_if(SPList.begin(), SPList.begin() + counted, [](const TSuperPixel& sp) { return sp.Fixed; }));
}

void TTooth::CountHandSet() const
{
    fHandSet = CountedHandSet();
}

TPhotographSummary TTooth::Summary(const QImage& Thumbnail, bool HasMask) const
{
    TPhotographSummary s;
    s.HandSet = fHandSet;
    s.Width = fWidth;
    s.Height = fHeight;
    s.HasMask = HasMask;
    s.Record = *this;
    s.StatNote = StatNote;
    s.Thumbnail = Thumbnail;
    if (!std::isnan(fQuality.Value) && SameTransPars(fQuality.Own, TransPars)) {
        s.Quality = fQuality.Value;
        s.RefBitmap = fQuality.RefBitmap;
        s.RefResult = fQuality.RefResult;
    }
    return s;
}

QString TTooth::StatFileName() const
{
    return ResultFileName(fname);
}

QString ResultFileName(const QString& fname)
{
    const QFileInfo info(fname);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    const QString dir = fname.left(fname.size() - name.size());
    // Only a bitmap drops its extension: P11000.bmp and P11000.jpg of one folder must not share a
    // result file, and the bitmap's keeps the name other programs look for.
    if (dot >= 0 && name.mid(dot + 1).compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0)
        return dir + name.left(dot) + ".sp";
    return dir + name + ".sp";
}

namespace {

// Differing neighbours of pixel (x, y), clipped to the image, that are not marked: of those before it
// in raster order, whose marks are final, only the unmarked count; those after it are not marked yet
// when the whole image is marked in raster order.
int CountBorderNeighbours(const int32_t* labels, const uint8_t* marks, uint8_t bit, int32_t x, int32_t y,
                          int32_t width, int32_t height)
{
    const size_t i = size_t(x) + size_t(y) * width;
    int np = 0;
    for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
        for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
            const size_t j = size_t(nx) + size_t(ny) * width;
            np += j != i && labels[j] != labels[i] && (j > i || !(marks[j] & bit));
        }
    return np;
}

// Whether pixel (x, y) is a boundary pixel, given the final marks of the pixels before it.
bool Boundary(const int32_t* labels, const uint8_t* marks, uint8_t bit, int32_t x, int32_t y, int32_t width,
              int32_t height)
{
    if (y > 0 && y < height - 1 && x > 0 && x < width - 1) {
        const ptrdiff_t w = width;
        const size_t i = size_t(x) + size_t(y) * width;
        const int32_t* l = labels + i;
        const uint8_t* m = marks + i;
        const int32_t own = *l;
        const int np = (l[-w - 1] != own && !(m[-w - 1] & bit)) + (l[-w] != own && !(m[-w] & bit)) +
                       (l[-w + 1] != own && !(m[-w + 1] & bit)) + (l[-1] != own && !(m[-1] & bit)) +
                       (l[1] != own) + (l[w - 1] != own) + (l[w] != own) + (l[w + 1] != own);
        return np > 1;
    }
    return CountBorderNeighbours(labels, marks, bit, x, y, width, height) > 1;
}

// Calls Visit(i) for every i < n whose byte is not 0, skipping eight zero bytes at a time: most are.
template <class F> void ForNonZero(const uint8_t* bytes, size_t n, const F& Visit)
{
    for (size_t i = 0; i < n;) {
        uint64_t eight;
        if (i + 8 <= n) {
            std::memcpy(&eight, bytes + i, 8);
            if (eight == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i])
            Visit(i);
        ++i;
    }
}

// Not 0 when an inner pixel's label differs from any of its eight neighbours'; w is the row length.
// Without branches, so that a row of them runs on vectors.
inline int32_t NeighboursDiffer(const int32_t* l, ptrdiff_t w)
{
    const int32_t own = *l;
    return (l[-1] ^ own) | (l[1] ^ own) | (l[-w - 1] ^ own) | (l[-w] ^ own) | (l[-w + 1] ^ own) | (l[w - 1] ^ own) |
           (l[w] ^ own) | (l[w + 1] ^ own);
}

} // namespace

void MarkOutline(std::vector<uint8_t>& marks, uint8_t bit, const TIntVector& labels, int32_t width, int32_t height)
{
    const ptrdiff_t w = width;
    const int32_t* L = labels.data();
    uint8_t* M = marks.data();
    std::vector<uint8_t> mixed(size_t(width) + 8, 1);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* l = L + size_t(y) * width;
        if (y == 0 || y == height - 1 || width < 3) {
            for (int32_t x = 0; x < width; ++x)
                if (Boundary(L, M, bit, x, y, width, height))
                    M[size_t(x) + size_t(y) * width] |= bit;
            continue;
        }
        // Most pixels lie inside one region, which the labels alone tell; this pass has no branches
        // and runs on vectors.
        uint8_t* m = mixed.data();
        for (int32_t x = 1; x < width - 1; ++x)
            m[x] = NeighboursDiffer(l + x, w) != 0;
        m[0] = m[width - 1] = 1;
        ForNonZero(m, size_t(width), [&](size_t x) {
            if (Boundary(L, M, bit, int32_t(x), y, width, height))
                M[x + size_t(y) * width] |= bit;
        });
    }
}

void UpdateOutline(std::vector<uint8_t>& marks, uint8_t bit, const TIntVector& labels, int32_t width,
                   int32_t height, const std::vector<TOutlineSeed>& seeds, const std::function<void(size_t)>& Changed)
{
    if (seeds.empty() || width <= 0 || height <= 0)
        return;
    // Every pixel whose 3 x 3 block holds a changed label, row by row.
    std::vector<TOutlineSeed> rows;
    rows.reserve(seeds.size() * 3);
    for (const TOutlineSeed& seed : seeds)
        for (int32_t y = std::max(0, seed.Y - 1); y <= std::min(height - 1, seed.Y + 1); ++y)
            rows.push_back({y, std::max(0, seed.X0 - 1), std::min(width - 1, seed.X1 + 1)});
    std::sort(rows.begin(), rows.end(), [](const TOutlineSeed& a, const TOutlineSeed& b) { return a.Y < b.Y; });
    // A pixel's mark depends on the labels around it and on the marks of the pixels before it, so a
    // change is followed to the right and into the next row until the marks come out as they were.
    std::vector<uint8_t> here(size_t(width), 0), next(size_t(width), 0);
    int32_t lo = width, hi = -1, nextLo = width, nextHi = -1;
    size_t s = 0;
    for (int32_t y = rows.front().Y; y < height;) {
        for (; s < rows.size() && rows[s].Y == y; ++s) {
            std::fill(here.begin() + rows[s].X0, here.begin() + rows[s].X1 + 1, 1);
            lo = std::min(lo, rows[s].X0);
            hi = std::max(hi, rows[s].X1);
        }
        for (int32_t x = lo; x <= hi; ++x) {
            if (!here[size_t(x)])
                continue;
            here[size_t(x)] = 0;
            const size_t i = size_t(x) + size_t(y) * width;
            const bool marked = Boundary(labels.data(), marks.data(), bit, x, y, width, height);
            if (marked == bool(marks[i] & bit))
                continue;
            marks[i] = uint8_t(marked ? marks[i] | bit : marks[i] & ~bit);
            if (Changed)
                Changed(i);
            if (x + 1 < width) {
                here[size_t(x) + 1] = 1;
                hi = std::max(hi, x + 1);
            }
            if (y + 1 < height) {
                const int32_t a = std::max(0, x - 1), b = std::min(width - 1, x + 1);
                std::fill(next.begin() + a, next.begin() + b + 1, 1);
                nextLo = std::min(nextLo, a);
                nextHi = std::max(nextHi, b);
            }
        }
        here.swap(next);
        lo = nextLo;
        hi = nextHi;
        nextLo = width;
        nextHi = -1;
        ++y;
        if (hi < lo) {
            if (s == rows.size())
                break;
            y = std::max(y, rows[s].Y);
        }
    }
}

void MarkContours(TIntVector& pixels, const TIntVector& labels, int32_t width, int32_t height,
                  int32_t colour)
{
    std::vector<uint8_t> marks(size_t(width) * size_t(height), 0);
    MarkOutline(marks, 1, labels, width, height);
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i])
            pixels[i] = colour;
}

namespace {

constexpr uint8_t ClassOutline = 1, MaskOutline = 2;

int32_t OutlineColour(uint8_t marks, int32_t pixel)
{
    return marks & MaskOutline ? 0xFF00FF : marks & ClassOutline ? 0xFFFFFF : pixel;
}

} // namespace

void TTooth::DrawDirty()
{
    const size_t n = size_t(Image.Size());
    fOutline.assign(n, 0);
    if (Dirty.size() == n)
        MarkOutline(fOutline, ClassOutline, Dirty, Image.Width(), Image.Height());
    if (Mask.size() == n)
        MarkOutline(fOutline, MaskOutline, Mask, Image.Width(), Image.Height());
    // Into Contour's own buffer when it has the size: a fresh one costs a page fault per 4 KB.
    Contour.SetSize(Image.Width(), Image.Height());
    const int32_t* from = Image.img.data();
    int32_t* to = Contour.img.data();
    const uint8_t* marks = fOutline.data();
    if (n > 0)
        std::memcpy(to, from, n * sizeof(int32_t));
    ForNonZero(marks, n, [&](size_t i) { to[i] = OutlineColour(marks[i], from[i]); });
    fStale.clear();
    fDrawn = {Image.img.data(), Contour.img.data(), n};
}

void TTooth::RedrawChanged()
{
    const int32_t w = Image.Width(), h = Image.Height();
    // Only the pixels of a changed piece that touch another superpixel can change an outline: inside
    // a piece the classes around a pixel are one before and after.
    std::vector<TOutlineSeed> seeds;
    std::vector<uint8_t> edge;
    for (const TSuperPixelPieces::TRun& r : fStale) {
        const int32_t y = int32_t(r.Start / w), x0 = int32_t(r.Start % w), x1 = x0 + r.Length - 1;
        const int32_t* l = labels.data() + size_t(y) * size_t(w);
        // Pixels on the image's border always count.
        edge.assign(size_t(r.Length), y == 0 || y == h - 1);
        if (y > 0 && y < h - 1)
            for (int32_t x = std::max(x0, 1); x <= std::min(x1, w - 2); ++x)
                edge[size_t(x - x0)] = NeighboursDiffer(l + x, w) != 0;
        if (x0 == 0)
            edge.front() = 1;
        if (x1 == w - 1)
            edge.back() = 1;
        for (int32_t x = x0; x <= x1;) {
            if (!edge[size_t(x - x0)]) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x <= x1 && edge[size_t(x - x0)])
                ++x;
            seeds.push_back({y, start, x - 1});
        }
    }
    fStale.clear();
    int32_t* contour = Contour.img.data();
    const int32_t* image = Image.img.data();
    const uint8_t* marks = fOutline.data();
    UpdateOutline(fOutline, ClassOutline, Dirty, w, h, seeds,
                  [&](size_t i) { contour[i] = OutlineColour(marks[i], image[i]); });
}

void TTooth::DrawAll(int32_t What)
{
    TIntImage contour = Image;
    if (!labels.empty()) {
        for (size_t i = 0; i < contour.img.size(); ++i) {
            int32_t& p = contour.img[i];
            const TSuperPixel& s = SPList[size_t(labels[i])];
            switch (What) {
            case 0:
                if (Dirty[i] == kBackground)
                    p = 0x000000;
                else if (Dirty[i] == kGreen)
                    p = 0x008000;
                else if (Dirty[i] == kRed)
                    p = 0xFF0000;
                break;
            case 1: p = s.Intensity() * 0x010101; break;
            case 2: p = s.Red << 16; break;
            case 3: p = s.Green << 8; break;
            case 4: p = s.Blue; break;
            default: break;
            }
        }
        MarkContours(contour.img, labels, contour.Width(), contour.Height(), 0xFFFFFF);
    }
    Contour = std::move(contour);
    fOutline.clear(); // Contour no longer shows the outlines
}

QImage TTooth::ThumbnailOf(const QImage& Kept, int32_t MaxSide) const
{
    if (Contour.Width() <= 0 || Contour.Height() <= 0) {
        if (Kept.isNull() || std::max(Kept.width(), Kept.height()) <= MaxSide)
            return Kept;
        return Kept.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const int32_t w = Contour.Width(), h = Contour.Height();
    if (std::max(w, h) <= MaxSide) {
        QImage full;
        Contour.GetBitmap(full);
        return full;
    }
    return BoxScaled(Contour, QSize(w, h).scaled(MaxSide, MaxSide, Qt::KeepAspectRatio));
}
