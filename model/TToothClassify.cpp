// Segmentation into superpixels, classification and measurement.
#include "TTooth.h"

#include "SLIC.h"
#include "TSpotList.h"

#include <memory>

namespace {

// Lets the unique_ptr release the SLIC handle through DeleteSLICHandle when it leaves scope,
// including when the segmentation call throws.
struct TSlicDeleter {
    void operator()(void* h) const { DeleteSLICHandle(reinterpret_cast<SLICHandle>(h)); }
};
using TSlicPtr = std::unique_ptr<void, TSlicDeleter>;

} // namespace

// Stores the four parameters as members, so that later segmentations and saves use them, then
// returns what the parameterless overload returns: 0 without a usable segmentation, 1.0 otherwise.
double TTooth::DoSuperpixel(int32_t SPNumber, double aCompactness, double aBGThreshold,
                            double aRGThreshold)
{
    SPnumber = SPNumber;
    Compactness = aCompactness;
    BGThreshold = aBGThreshold;
    RGThreshold = aRGThreshold;
    return DoSuperpixel();
}

double TTooth::DoSuperpixel()
{
    // The clamped count is written back into SPnumber, so the value kept afterwards is the one
    // actually used.
    SPnumber = std::min(SPnumber, MaxSuperpixels);
    // The library writes one label per pixel into labels.data(), so the vector must already hold
    // the pixel count.
    labels.resize(size_t(Image.Size()));
    try {
        // One handle per segmentation, released whatever happens.
        TSlicPtr handle(reinterpret_cast<void*>(NewSLIC()));
        // The image's int32 pixels are passed as uint32; the call fills labels and numlabels.
        DoSuperpixelSegmentation_ForGivenK(reinterpret_cast<SLICHandle>(handle.get()),
                                           reinterpret_cast<const uint32_t*>(Image.img.data()),
                                           Image.Width(), Image.Height(), labels.data(), &numlabels,
                                           SPnumber, Compactness);
    } catch (...) {
        // A failing library leaves the photograph as the count it wrote says.
    }
    SPList.clear();
    // Without labels the maps are emptied too, because Evaluate, Appraise and SaveStat test
    // labels.empty() to decide whether a segmentation exists.
    if (numlabels <= 0) {
        labels.clear();
        Dirty.clear();
        return 0;
    }
    // May itself discard the segmentation when a label is out of range, setting numlabels to 0.
    BuildSuperPixelTable();
    if (!Done())
        return 0;
    // Dirty must cover every pixel before Appraise paints classes into it.
    Dirty.resize(labels.size());
    Appraise();
    return 1.0;
}

void TTooth::BuildSuperPixelTable()
{
    SPList.assign(size_t(numlabels), TSuperPixel{});
    // Summed in 64 bits: a superpixel of more than 8.4 million bright pixels (one label over a large
    // photograph) overflows a 32-bit sum.
    struct TSums {
        int64_t Red = 0, Green = 0, Blue = 0, Area = 0;
    };
    std::vector<TSums> sums(static_cast<size_t>(numlabels));
    const size_t n = labels.size();
    const int32_t* const label = labels.data();
    const int32_t* const pixel = Image.img.data();
    // A label stands over a superpixel's width at a time: summed along the run in registers.
    for (size_t i = 0; i < n;) {
        const uint32_t l = uint32_t(label[i]);
        // The unsigned comparison also catches negative labels: -1 becomes 4294967295, which
        // exceeds any numlabels.
        if (l >= uint32_t(numlabels)) {
            // A label the table has no room for would corrupt memory: treat as no segmentation.
            SPList.clear();
            labels.clear();
            Dirty.clear();
            LabelsChanged();
            numlabels = 0;
            return;
        }
        const size_t start = i;
        // The run's end first, then the sums over it in a loop of their own, which runs on vectors.
        i = RunEnd(label, i + 1, n, int32_t(l));
        int64_t red = 0, green = 0, blue = 0;
        for (size_t k = start; k < i; ++k) {
            const int32_t p = pixel[k];
            // Red is taken from bits 16-23, green from 8-15 and blue from 0-7; for example
            // 0x00FF8040 gives 255, 128 and 64.
            red += (p >> 16) & 255;
            green += (p >> 8) & 255;
            blue += p & 255;
        }
        TSums& s = sums[l];
        s.Red += red;
        s.Green += green;
        s.Blue += blue;
        s.Area += int64_t(i - start);
    }
    MaxIntensity = 0;
    for (size_t k = 0; k < SPList.size(); ++k) {
        const TSums& sum = sums[k];
        TSuperPixel& s = SPList[k];
        // Means are truncated by integer division: a red sum of 21 over an area of 2 gives 10. A
        // label with no pixels keeps zero means and is left out of MaxIntensity.
        s.Area = int32_t(sum.Area);
        if (sum.Area > 0) {
            s.Red = int32_t(sum.Red / sum.Area);
            s.Green = int32_t(sum.Green / sum.Area);
            s.Blue = int32_t(sum.Blue / sum.Area);
            MaxIntensity = std::max(MaxIntensity, s.Intensity());
        }
    }
    // New labels invalidate the drawn piece classes and the mask counts, so CanRedrawChanged
    // refuses the incremental path until a full Classify has run.
    fPieces = std::make_shared<const TSuperPixelPieces>(labels, Image.Width(), Image.Height(), numlabels);
    fShown.clear();
    fMaskCounted = false;
}

void TTooth::DeleteSuperPixels()
{
    SPList.clear();
    labels.clear();
    Dirty.clear();
    LabelsChanged();
    numlabels = 0;
    RArea = 0;
    GArea = 0;
    MaxIntensity = 0;
    fHandSet = 0;
}

// Counts, for each superpixel, its pixels whose mask value is positive. Mask is indexed by pixel
// alongside labels. fMaskCounted is set even when there is nothing to count, leaving all counts at
// zero.
void TTooth::CalcMaskedArea()
{
    for (TSuperPixel& s : SPList)
        s.MaskedArea = 0;
    fMaskCounted = true;
    if (labels.empty() || Mask.empty())
        return;
    for (size_t i = 0; i < labels.size(); ++i)
        if (Mask[i] > 0)
            ++SPList[size_t(labels[i])].MaskedArea;
}

void TTooth::Classify()
{
    ClassifyWith(true);
}

void TTooth::ClassifyWith(bool CountMask)
{
    // A threshold that is not a number lets no superpixel through.
    const double product = MaxIntensity * BGThreshold;
    // For example, MaxIntensity 200 and BGThreshold 0.3 give T = 60, so a superpixel of intensity
    // 59 becomes background.
    const int32_t T = std::isnan(product) ? INT32_MAX : RoundEven(product);
    if (CountMask)
        CalcMaskedArea();
    const bool maskInForce = !DisableMask && !Mask.empty();
    const bool black = Black(); // the threshold would be 0 and every superpixel tooth
    for (TSuperPixel& s : SPList) {
        if (s.Fixed)
            continue;
        // Superpixels set by hand keep their class. Under the mask, more than half of the area
        // must lie inside: with Area 9, 9/2 is 4, so MaskedArea 5 passes and 4 does not. With
        // RGThreshold 0.2 and Red 100, Green of 80 or more is kGreen.
        if (black || s.Intensity() < T)
            s.Kind = kBackground;
        else if (maskInForce && s.MaskedArea <= s.Area / 2)
            s.Kind = kBackground;
        else
            s.Kind = s.Green >= (1 - RGThreshold) * s.Red ? kGreen : kRed;
    }
}

void TTooth::Evaluate(TEvaluate What)
{
    if (labels.empty())
        return;
    // The incremental path reuses the masked areas counted earlier, which CanRedrawChanged checks
    // through fMaskCounted, and repaints only pieces whose class changed.
    if (What == TEvaluate::Classes && CanRedrawChanged()) {
        ClassifyWith(false);
        int64_t red = 0, green = 0;
        fPieces->SelectBiggest(SPList, fKinds, red, green);
        fPieces->Paint(Dirty, fKinds, fShown, &fStale);
        SetAreas(red, green);
        RedrawChanged();
        return;
    }
    Classify();
    SelectBiggest();
    DrawDirty();
}

// Every cached drawing buffer must match the current labels in size, and the recorded image and
// contour pointers must still be the live buffers; any mismatch forces the full repaint.
bool TTooth::CanRedrawChanged() const
{
    const size_t n = labels.size();
    return fPieces && fPieces->Valid() && fPieces->Matches(labels, Image.Width(), numlabels) &&
           fMaskCounted && fShown.size() == fPieces->Pieces() && Dirty.size() == n && fOutline.size() == n &&
           size_t(Image.Size()) == n && Contour.img.size() == n && fDrawn.Size == n &&
           fDrawn.Image == Image.img.data() && fDrawn.Contour == Contour.img.data() &&
           (Mask.empty() || Mask.size() == n);
}

void TTooth::Appraise()
{
    if (labels.empty())
        return;
    Evaluate();
    // Each appraisal rewrites the result file.
    SaveStat();
}

const TSuperPixelPieces* TTooth::Pieces()
{
    // The pieces are rebuilt lazily whenever the labels have changed; a null result sends callers
    // to the per-pixel fallback.
    if (!fPieces || !fPieces->Matches(labels, Image.Width(), numlabels)) {
        fPieces = std::make_shared<const TSuperPixelPieces>(labels, Image.Width(), Image.Height(), numlabels);
        fShown.clear();
    }
    return fPieces->Valid() ? fPieces.get() : nullptr;
}

void TTooth::SelectBiggest()
{
    const TSuperPixelPieces* pieces = Pieces();
    if (!pieces) {
        SelectBiggestByPixels();
        CalcStatByPixels();
        return;
    }
    int64_t red = 0, green = 0;
    pieces->SelectBiggest(SPList, fKinds, red, green);
    // Every pixel: Dirty may hold anything that was written into it since.
    fShown.clear();
    fStale.clear();
    // No stale list is passed, because the whole map is repainted.
    pieces->Paint(Dirty, fKinds, fShown, nullptr);
    SetAreas(red, green);
}

void TTooth::SelectBiggestByPixels()
{
    fShown.clear();
    Dirty.resize(labels.size());
    // Writes each pixel's superpixel class into Dirty, and the spot search then runs on a copy of
    // it.
    for (size_t i = 0; i < labels.size(); ++i)
        Dirty[i] = SPList[size_t(labels[i])].Kind;
    TIntVector work = Dirty;
    TSpotList spots;
    FindSpots(work, Image.Width(), Image.Height(), spots);
    // With one spot or none, there is nothing to remove.
    if (spots.Count() <= 1)
        return;
    const TPointList* biggest = spots.TheBiggestDot();
    const int32_t w = Image.Width();
    for (int32_t s = 0; s < spots.Count(); ++s) {
        const TPointList* spot = spots.Getdata(s);
        if (spot == biggest)
            continue;
        for (int32_t k = 0; k < spot->Count(); ++k) {
            const TPoint p = spot->Getdata(k);
            // Pixels are stored row by row, at x + y * width.
            Dirty[size_t(p.X) + size_t(p.Y) * w] = kBackground;
        }
    }
    // A superpixel takes the class of its last pixel; outside the biggest spot that is background.
    for (size_t i = 0; i < labels.size(); ++i)
        SPList[size_t(labels[i])].Kind = Dirty[i];
}

void TTooth::CalcStatByPixels()
{
    int64_t red = 0, green = 0;
    for (int32_t c : Dirty) {
        red += c == kRed;
        green += c == kGreen;
    }
    SetAreas(red, green);
}

void TTooth::SetAreas(int64_t red, int64_t green)
{
    // Areas are percentages of the whole photograph: 5000 red pixels in a 100 by 100 image give
    // RArea 50.
    const double pixels = double(Image.Width()) * double(Image.Height());
    if (pixels == 0)
        throw TOrvixError("cannot measure an empty image");
    RArea = 100.0 * double(red) / pixels;
    GArea = 100.0 * double(green) / pixels;
}

// Index 0 to 4 selects the reported quantity; any other index gives 0.
double TTooth::GetParam(int32_t i) const
{
    switch (i) {
    case 0: return Area();
    case 1: return RArea;
    case 2: return GArea;
    case 3: return RGRatio();
    case 4: return RPercent();
    default: return 0;
    }
}

void TTooth::SetSP(int32_t SPNum, int32_t Index)
{
    if (labels.empty() || SPNum < 0 || SPNum >= int32_t(SPList.size()))
        return;
    SPList[size_t(SPNum)].Kind = Index;
    // Fixed makes ClassifyWith skip this superpixel from now on.
    SPList[size_t(SPNum)].Fixed = true;
    if (const TSuperPixelPieces* pieces = Pieces(); pieces && Dirty.size() == labels.size()) {
        // The outline around the pixels written is redrawn by the next Evaluate.
        pieces->PaintLabel(Dirty, SPNum, Index, fShown, &fStale);
        return;
    }
    // Without valid pieces, the piece classes no longer describe Dirty, so they are dropped and
    // the pixels are rewritten one by one.
    fShown.clear();
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == SPNum)
            Dirty[i] = Index;
}

void TTooth::DecSP(int32_t SPNum)
{
    if (labels.empty() || SPNum < 0 || SPNum >= int32_t(SPList.size()))
        return;
    // Moves the class one step forward modulo 3, so class 2 becomes 0.
    SetSP(SPNum, (SPList[size_t(SPNum)].Kind + 1) % 3);
}

void TTooth::SetMask()
{
    if (!Done())
        return;
    Mask.resize(Dirty.size());
    for (size_t i = 0; i < Dirty.size(); ++i)
        Mask[i] = Dirty[i] != 0 ? 1 : 0;
    MaskChanged();
    DrawDirty();
    SaveStat();
}

void TTooth::SetMask(const TTooth& othertooth)
{
    if (othertooth.Dirty.empty() || othertooth.Mask.empty())
        return;
    const int32_t W = Image.Width(), H = Image.Height();
    const int32_t W2 = othertooth.Image.Width(), H2 = othertooth.Image.Height();
    // Scaled corner to corner; a one-pixel axis has no span, so it samples the other's first column/row.
    auto source = [](int32_t c, int32_t from, int32_t to) {
        // Maps corner to corner: with 5 target and 9 source columns, x = 2 reads column 2 * 8 / 4
        // = 4, and x = 4 reads the last column, 8.
        return from > 1 ? RoundEven(double(int64_t(c) * (to - 1)) / (from - 1)) : 0;
    };
    TIntVector mask(size_t(W) * size_t(H));
    for (int32_t y = 0; y < H; ++y) {
        const size_t row = size_t(source(y, H, H2)) * W2;
        for (int32_t x = 0; x < W; ++x)
            mask[size_t(x) + size_t(y) * W] = othertooth.Mask[row + size_t(source(x, W, W2))];
    }
    Mask = std::move(mask);
    MaskChanged();
    // The replaced mask is applied by reclassifying, and Appraise then saves the result.
    Appraise();
}
