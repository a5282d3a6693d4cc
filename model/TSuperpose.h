// Superposition of a later photograph onto the first photograph of its tooth: one least-squares
// fit of rotation, shift, scale and intensity gain on reduced grey copies of the two photographs.
#pragma once

#include "TIntImage.h"

#include <QString>

#include <functional>

// Called after every cost evaluation with the reduced reference and the transformed photograph.
using TOnShow = std::function<void(const TIntImage& im1, const TIntImage& im2)>;

// The reduced plane both photographs are compared in: 256 wide, with the reference's proportions
// (height 256 / width x height, rounded half to even). A 600 x 400 reference gives (0, 0, 256, 171).
TRect ReducedRect(const TIntImage& reference);
// The central part of R the fit compares: R less an eighth of its width and height on each side.
// (0, 0, 256, 171) gives (32, 21, 224, 150).
TRect CentralRect(const TRect& R);
// image reduced to R (its top-left part when its proportions differ) and made grey: reduced pixel
// (c, r) is the mean grey level (largest colour byte) of the photograph pixels within Scale / 2 of
// (c x Scale, r x Scale), the pixel nearest-neighbour sampling would take, partly covered pixels
// weighted by their share; rounded to 0..255. Averaging keeps camera noise and fine texture out
// of the copy. Scale receives the photograph pixels per reduced pixel, as FitToRect gives it.
TIntImage ReduceToGrey(const TIntImage& image, const TRect& R, double& Scale);

// How well image, already aligned, lies on reference. Both are reduced as the fit reduces them (to
// reference's proportions), smoothed by AlignSmoothing reduced pixels, and compared by their
// Sobel gradient magnitudes over the central region the fit compares: edges, not brightness,
// since lighting and plaque change between examinations.
struct TAlignScore {
    // Normalised cross-correlation of the gradients at the alignment; 0 when either region is flat.
    double Match = 0;
    // How far the best match lies from the alignment, in steps of 1 degree or 2 reduced pixels
    // (the largest of the three axes), as the peak of the correlation one step either way puts
    // it; 10 when the alignment is not near a peak at all.
    double Offset = 0;
    // Match / (1 + Offset^2): 1 is a perfect match, below DoubtfulAlignQuality doubtful.
    double Quality = 0;
};
inline constexpr double AlignSmoothing = 1.5;
// Throws TOrvixError for photographs too small to align. Reads both images only; any thread.
TAlignScore AlignmentScore(const TIntImage& reference, const TIntImage& image);
// AlignmentScore(reference, image).Quality.
double AlignmentCorrelation(const TIntImage& reference, const TIntImage& image);

// Alignments whose quality is below this are doubtful: they are named after a batch and should be
// checked by eye. Chosen on bench/align_sweep (bench/README.md): 233 good fits of rendered studies
// of 640 x 480 to 1600 x 1200 with noise of sigma 0 to 14, blur, soft edges, glints, vignetting,
// and gum, plaque and colour that change between visits. At 0.74, 0.9 % of the good fits are
// flagged (0.70: 0.4 %, 0.76: 1.3 %, 0.78: 3.0 %) and every fit moved by 1 degree (highest 0.63)
// or 2 reduced pixels (0.64) or turned by 90 degrees, every empty background and 98.7 % of
// other teeth's photographs are caught. The lowest good fits (0.70 - 0.80) are those with the
// strongest noise, glints and gum change together.
inline constexpr double DoubtfulAlignQuality = 0.74;
// Below this no match lies near the alignment (Offset above 4.4 steps even at a perfect Match): the
// photograph most likely shows another tooth, a turned camera's view or nothing, rather than its
// tooth slightly misaligned. On the same sweep it names 76 % of other teeth's photographs, all
// turned by 90 degrees and 92 % of empty backgrounds, but 5 % of the fits moved by 2 reduced
// pixels and none moved by 1 degree (0.10 would name 14 % of those moved by 2 pixels).
inline constexpr double ForeignAlignQuality = 0.05;
// What a doubtful alignment of this quality asks of the user: "check the alignment", or below
// ForeignAlignQuality "does not look like the first photograph of this tooth".
QString DoubtfulAlignNote(double Quality);

class TBilinearPlane; // TSuperpose.cpp

// One fit. It runs inside the constructor: on return pars holds the transform under which
// aSuspect best matches aEtalon (aSuspect through pars ~ aEtalon); the object is then of no further
// use. Neither image is changed. pars' values are the start point; its Coeff receives the
// intensity gain. With Deform false the scales keep their start values exactly.
//
// The cost is the squared difference of Etalon and the gain-scaled Suspect, sampled bilinearly
// through the candidate, over FitRect.
//
// The search starts from the best of a grid of starts around pars, scored with the same cost on
// every second pixel: a coarse grid (angles -30..30 degrees in steps of 3, shifts over 3/16 of the
// reduced width and height in steps of 4 reduced pixels) and a fine one around its best (+-3
// degrees in steps of 0.5, +-4 pixels in steps of 1). pars itself is kept unless a grid start is
// strictly better.
//
// Throws TOrvixError when the central window of the reduced aSuspect is all black (the start gain
// would divide by zero); pars is then unchanged. Otherwise pars is written at every evaluation,
// so nothing else may read it during the fit.
// Any thread; several fits may run at once on different records.
class TSuperpose {
public:
    TSuperpose(const TIntImage& aEtalon, const TIntImage& aSuspect, TTransPars& pars, bool Deform,
               TOnShow Showproc);
    TSuperpose(const TSuperpose&) = delete;
    TSuperpose& operator=(const TSuperpose&) = delete;

    TIntImage Etalon;  // reduced grey reference
    TIntImage Suspect; // reduced grey photograph being aligned
    TIntImage buf;     // Suspect through the candidate, over FitRect: filled only for onShow
    PTransPars ppars = nullptr;
    TVector U; // angle, x shift, y shift (reduced pixels), x and y scale change (%), gain
    TVector A; // lower bounds
    TVector B; // upper bounds
    TBoolVector W;
    TRect FitRect;
    TOnShow onShow;

private:
    // Writes v[f] .. v[f + 5] (angle, shifts, scale changes in %, gain) into the record.
    void SetPars(const TVector& v, size_t f);
    // The start vector from the record, shifts divided by s; the gain entry is 1.
    TVector GetPars(double s) const;
    // Sum of the central window (about an eighth of each side) of im.
    static double CentralSum(const TIntImage& im);
    double Cost(const TVector& X, const TBilinearPlane& source);
    // Moves the angle and shifts of U to the best start of the grid.
    void ChooseStart(const TBilinearPlane& source);

    double fEtalonSquares = 0;     // sum of Etalon^2 over FitRect: the fixed part of the cost
    std::vector<float> fEtalonFit; // Etalon over FitRect, row by row
    std::vector<float> fRow;       // one row of the transformed Suspect

};
