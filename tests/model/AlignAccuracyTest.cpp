// Alignment on rendered demo photographs with known displacements: camera noise, sizes from
// 640 x 480 to 4000 x 3000, large rotations and shifts, zoom. The wide sweep behind the figures in
// bench/README.md is bench/align_sweep; these few pairs keep the test affordable.
#include "DemoScene.h"
#include "TSuperpose.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdio>

namespace {

TIntImage Render(const TDemoOptions& o, TDemoPhoto& p)
{
    TIntImage im;
    im.Setbitmap(RenderDemoPhoto(o, p));
    return im;
}

TTransPars TruthOf(const TDemoPhoto& p)
{
    const TDemoTransform t = DemoTransform(p);
    TTransPars pars;
    pars.Init(t.Angle, t.Shiftx, t.Shifty, t.Scale, t.Scale, 1);
    return pars;
}

// Photograph pixels per reduced pixel.
double ReducedPixel(const TDemoOptions& o)
{
    return double(o.Width - 1) / 255;
}

struct TStudy {
    int32_t Width, Height;
    double Noise, MaxAngle, MaxShift, MaxScale;
    int32_t Teeth, TimePoints; // every later photograph is fitted onto its tooth's first
    uint32_t Seed;
};

// A tooth's reference and its later photographs, rendered.
struct TSeries {
    TIntImage Reference;
    std::vector<TIntImage> Later;
    std::vector<TTransPars> Truth;
};

std::vector<TSeries> RenderStudy(const TStudy& s, TDemoOptions& o)
{
    o.Width = s.Width;
    o.Height = s.Height;
    o.Noise = s.Noise;
    o.MaxAngle = s.MaxAngle;
    o.MaxShift = s.MaxShift;
    o.MaxScale = s.MaxScale;
    o.Teeth = s.Teeth;
    o.TimePoints = s.TimePoints;
    o.Seed = s.Seed;
    std::vector<TDemoPhoto> plan = PlanDemoStudy(o);
    std::vector<TSeries> series(size_t(s.Teeth));
    for (TDemoPhoto& p : plan) {
        TSeries& t = series[size_t(p.ToothIndex)];
        if (p.TimePoint == 0) {
            t.Reference = Render(o, p);
        } else {
            t.Later.push_back(Render(o, p));
            t.Truth.push_back(TruthOf(p));
        }
    }
    return series;
}

} // namespace

// At least 95 % of later photographs within 0.5 degrees and one reduced pixel, from the identity.
TEST(AlignAccuracyTest, NoisyLargeAndTurnedPhotographs)
{
    const TStudy studies[] = {
        {640, 480, 0, 25, 15, 0, 4, 2, 11},
        {640, 480, 8, 25, 15, 0, 4, 2, 12},
        {640, 480, 14, 25, 15, 0, 4, 2, 13},
        {640, 480, 20, 25, 15, 0, 4, 2, 14},
        {1024, 768, 14, 25, 15, 0, 4, 2, 15},
        {1024, 768, 20, 25, 15, 0, 4, 2, 16},
        {1024, 768, 8, 30, 10, 0, 2, 2, 17}, // 21 to 30 degrees: the coarse grid's reach
        {2592, 1944, 14, 15, 10, 0, 1, 3, 18},
        {4000, 3000, 20, 25, 15, 0, 1, 3, 19},
    };
    int32_t pairs = 0, good = 0;
    for (const TStudy& s : studies) {
        TDemoOptions o;
        for (const TSeries& t : RenderStudy(s, o))
            for (size_t k = 0; k < t.Later.size(); ++k) {
                TTransPars pars = TTransPars::Identity();
                const TSuperpose fit(t.Reference, t.Later[k], pars, false, {});
                const TTransPars& truth = t.Truth[k];
                const double angle = std::abs(pars.fAngle - truth.fAngle);
                const double shift =
                    std::hypot(pars.Shiftx - truth.Shiftx, pars.Shifty - truth.Shifty) / ReducedPixel(o);
                const bool ok = angle <= 0.5 && shift <= 1;
                ++pairs;
                good += ok;
                if (!ok)
                    std::printf("%d x %d, sigma %g: true angle %.2f, error %.2f degrees and %.2f reduced pixels\n",
                                s.Width, s.Height, s.Noise, truth.fAngle, angle, shift);
            }
    }
    std::printf("%d of %d pairs aligned\n", good, pairs);
    EXPECT_GE(good, 0.95 * pairs);
}

// With "Deformation" the scales are recovered within 1 %.
TEST(AlignAccuracyTest, DeformationRecoversScales)
{
    TDemoOptions o;
    const auto series = RenderStudy({640, 480, 8, 15, 10, 8, 6, 2, 21}, o);
    for (const TSeries& t : series) {
        const TTransPars& truth = t.Truth[0];
        TTransPars pars = TTransPars::Identity();
        const TSuperpose fit(t.Reference, t.Later[0], pars, true, {});
        EXPECT_NEAR(pars.Scalex / truth.Scalex, 1, 0.01) << "true scale " << truth.Scalex;
        EXPECT_NEAR(pars.Scaley / truth.Scaley, 1, 0.01) << "true scale " << truth.Scaley;
        EXPECT_NEAR(pars.fAngle, truth.fAngle, 0.5);
    }
}

namespace {

// Small photographs with the nuisances of real ones: noise, blur, soft edges, glints, vignetting,
// gum, background and plaque that change between the visits, colour drift.
TDemoOptions RealisticStudy(uint32_t seed)
{
    TDemoOptions o;
    o.Width = 320;
    o.Height = 240;
    o.Noise = 10;
    o.Blur = 0.6;
    o.SoftEdges = 1;
    o.Glints = 3;
    o.Vignette = 0.25;
    o.VisitChange = 0.7;
    o.PlaqueChange = 0.7;
    o.Drift = 0.1;
    o.Teeth = 4;
    o.TimePoints = 2;
    o.MaxAngle = 15;
    o.MaxShift = 10;
    o.Seed = seed;
    return o;
}

double QualityOf(const TIntImage& reference, const TIntImage& raw, const TTransPars& pars)
{
    TIntImage image;
    raw.Transform(pars, image);
    return AlignmentCorrelation(reference, image);
}

TTransPars FitOf(const TIntImage& reference, const TIntImage& raw)
{
    TTransPars pars = TTransPars::Identity();
    const TSuperpose fit(reference, raw, pars, false, {});
    return pars;
}

} // namespace

// Every good fit passes; the same fit moved by 1 degree or 2 reduced pixels is doubtful, and so is
// another tooth's photograph; turned by 90 degrees it does not look like the tooth at all. (A
// mirrored photograph is not among them: the rendered crowns are symmetric, and only the gum line
// and the plaque tell a mirrored one apart.)
TEST(AlignQualityTest, GoodFitsPassAndMisfitsAreFlagged)
{
    for (const uint32_t seed : {41u, 42u}) {
        TDemoOptions o = RealisticStudy(seed);
        std::vector<TDemoPhoto> plan = PlanDemoStudy(o);
        std::vector<TIntImage> photos;
        for (TDemoPhoto& p : plan)
            photos.push_back(Render(o, p));
        const double px = 2 * ReducedPixel(o);
        for (size_t k = 0; k + 1 < photos.size(); k += 2) {
            const TIntImage &reference = photos[k], &later = photos[k + 1];
            const TTransPars fit = FitOf(reference, later);
            SCOPED_TRACE(plan[k + 1].File.toStdString() + ", seed " + std::to_string(seed));
            EXPECT_GE(QualityOf(reference, later, fit), DoubtfulAlignQuality);
            for (const double sign : {-1.0, 1.0}) {
                TTransPars turned = fit, alongX = fit, alongY = fit;
                turned.SetAngle(fit.fAngle + sign);
                alongX.Shiftx += sign * px;
                alongY.Shifty += sign * px;
                EXPECT_LT(QualityOf(reference, later, turned), DoubtfulAlignQuality) << "turned by 1 degree";
                EXPECT_LT(QualityOf(reference, later, alongX), DoubtfulAlignQuality) << "moved along x";
                EXPECT_LT(QualityOf(reference, later, alongY), DoubtfulAlignQuality) << "moved along y";
            }
            TTransPars quarter = fit;
            quarter.SetAngle(fit.fAngle + 90);
            EXPECT_LT(QualityOf(reference, later, quarter), ForeignAlignQuality) << "turned by 90 degrees";
            const TIntImage& other = photos[(k + 3) % photos.size()];
            EXPECT_LT(QualityOf(reference, other, FitOf(reference, other)), DoubtfulAlignQuality) << "another tooth";
        }
    }
}

// A photograph of nothing but the dark background scores below ForeignAlignQuality.
TEST(AlignQualityTest, EmptyBackgroundDoesNotLookLikeTheTooth)
{
    TDemoOptions o = RealisticStudy(43);
    std::vector<TDemoPhoto> plan = PlanDemoStudy(o);
    const TIntImage reference = Render(o, plan[0]);
    QImage empty(o.Width, o.Height, QImage::Format_RGB32);
    for (int32_t y = 0; y < o.Height; ++y)
        for (int32_t x = 0; x < o.Width; ++x)
            empty.setPixel(x, y, qRgb(10 + (x * 7 + y * 13) % 5, 12, 16 + (x * 3 + y * 11) % 7));
    TIntImage raw;
    raw.Setbitmap(empty);
    EXPECT_LT(QualityOf(reference, raw, FitOf(reference, raw)), ForeignAlignQuality);
    EXPECT_EQ(DoubtfulAlignNote(0.01), "does not look like the first photograph of this tooth");
}
