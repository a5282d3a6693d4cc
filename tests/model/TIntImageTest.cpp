/*
 * Tests TIntImage: how SetSize grows an image and sets its origin, and how Transform handles the
 * identity, a pure shift and a general rotation or scale. The general path is checked against a
 * direct per-pixel reference. The rest covers rounding of ties to even, FitToRect, CopyRect,
 * intensity conversion, RoundEvenFast, ProportionalRect and the display helpers LabelBoxes, Blend
 * and Checkerboard. Numbered images give every pixel a distinct value, so a wrong source pixel
 * shows up at once.
 */
#include "TIntImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace {

// A w x h image whose pixel (x, y) holds 1 + x + 100 * y, so every pixel is non-zero and traceable.
TIntImage Numbered(int32_t w, int32_t h)
{
    TIntImage im;
    im.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.Pixels(x, y) = 1 + x + 100 * y;
    return im;
}

// Gives the value Numbered stores at (x, y), so expectations name a source pixel, e.g. Label(2, 1)
// = 103.
int32_t Label(int32_t x, int32_t y)
{
    return 1 + x + 100 * y;
}

} // namespace

TEST(TIntImageTest, SetSizeCentresOriginAndKeepsLeadingValues)
{
    TIntImage im;
    im.SetSize(2, 2);
    im.img = {7, 8, 9, 10};
    // Growing to 5 x 3 puts the origin at half the size (2.5, 1.5), keeps the first four values
    // and zero-fills the other eleven.
    im.SetSize(5, 3);
    EXPECT_EQ(im.OriginX(), 2.5);
    EXPECT_EQ(im.OriginY(), 1.5);
    ASSERT_EQ(im.img.size(), 15u);
    EXPECT_EQ((TIntVector(im.img.begin(), im.img.begin() + 5)), (TIntVector{7, 8, 9, 10, 0}));
}

TEST(TIntImageTest, IdentityCopiesAndLeavesTheTailOfALargerArrayAlone)
{
    const TIntImage src = Numbered(4, 3);
    TIntImage copy;
    src.Transform(TTransPars::Identity(), copy);
    EXPECT_EQ(copy.img, src.img);
    EXPECT_EQ(copy.OriginX(), 2.0);
    // An image that was larger before must take on the source's size and origin, not keep its old
    // ones.
    TIntImage reused = Numbered(7, 5); // a larger image before: takes the source's size and origin
    src.Transform(TTransPars::Identity(), reused);
    EXPECT_EQ(reused.img, src.img);
    EXPECT_EQ(reused.Width(), 4);
    EXPECT_EQ(reused.Height(), 3);
    EXPECT_EQ(reused.OriginY(), 1.5);

    TIntVector big(20, -1);
    TTransPars id = TTransPars::Identity();
    id.cosa = 0.5; // not looked at by the identity test
    id.Coeff = 3;
    // The identity copies the 12 source values into the front of the 20-entry vector and leaves
    // the last 8 at -1.
    src.Transform(id, big);
    EXPECT_EQ(TIntVector(big.begin(), big.begin() + 12), src.img);
    EXPECT_EQ(TIntVector(big.begin() + 12, big.end()), TIntVector(8, -1));

    TIntVector small(11, -1);
    src.Transform(id, small);
    EXPECT_EQ(small, TIntVector(11, -1)) << "too small a destination is left untouched";
}

TEST(TIntImageTest, ShiftZeroFillsTheWholeDestinationFirst)
{
    const TIntImage src = Numbered(4, 3);
    TTransPars p = TTransPars::Identity();
    p.Shiftx = 1;
    TIntVector dest(14, -1);
    // With Shiftx = 1, destination (x, y) reads source (x + 1, y). Entries 12 and 13 lie beyond
    // the image and are still zeroed, so the whole vector is cleared before the copy, unlike on
    // the identity path.
    src.Transform(p, dest);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(dest[x + 4 * y], Label(x + 1, y));
        EXPECT_EQ(dest[3 + 4 * y], 0) << "the last column has no source";
    }
    EXPECT_EQ(dest[12], 0);
    EXPECT_EQ(dest[13], 0);
}

namespace {

// The general path written out as the definition reads, one pixel at a time.
TIntVector DefinedTransform(const TIntImage& s, const TTransPars& p, const TRect& r)
{
    // Reference: each destination pixel goes to coordinates about the origin with v pointing up,
    // is scaled and shifted, and is then rotated back into the source. It is rounded with
    // nearbyint, which rounds ties to even in the default mode, and it is read only if it lands
    // inside the source.
    TIntVector d(size_t(r.Width() * r.Height()), 0);
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        for (int32_t x = r.Left; x < r.Right; ++x) {
            const double u = (x - s.OriginX()) * p.Scalex + p.Shiftx;
            const double v = (s.OriginY() - y) * p.Scaley + p.Shifty;
            const double sx = std::nearbyint(u * p.cosa + v * p.sina + s.OriginX());
            const double sy = std::nearbyint(s.OriginY() - (v * p.cosa - u * p.sina));
            // The bounds are tested on the rounded doubles before the int conversion, so far-away
            // positions never get converted.
            if (sx >= 0 && sx <= s.Width() - 1 && sy >= 0 && sy <= s.Height() - 1)
                d[size_t((x - r.Left) + (y - r.Top) * r.Width())] = s.Pixels(int32_t(sx), int32_t(sy));
        }
    return d;
}

} // namespace

TEST(TIntImageTest, GeneralPathFollowsTheDefinition)
{
    // Random transforms, plus ones that put many positions on exact ties; odd and even widths.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> angle(-200, 200), shift(-12, 12), scale(0.5, 1.6);
    std::vector<TTransPars> cases;
    for (int k = 0; k < 40; ++k) {
        TTransPars p;
        p.Init(angle(random), shift(random), shift(random), scale(random), scale(random), 1);
        cases.push_back(p);
    }
    // Right angles with half-pixel shifts put many source positions exactly on .5, where the
    // rounding rule matters.
    for (const double a : {0.0, 90.0, 180.0, -90.0}) {
        TTransPars p;
        p.Init(a, 0.5, -1.5, 1, 1, 1);
        cases.push_back(p);
    }
    const TIntImage src = Numbered(37, 24);
    // These rectangles stick out past the image on different sides, so reads of outside positions
    // are checked too.
    const TRect rects[] = {{0, 0, 37, 24}, {-5, 3, 40, 20}, {4, -2, 30, 26}};
    for (const TTransPars& p : cases)
        for (const TRect& r : rects) {
            TIntVector d(size_t(r.Width() * r.Height()));
            src.Transform(p, d, r);
            ASSERT_EQ(d, DefinedTransform(src, p, r)) << "angle " << p.fAngle << " shift " << p.Shiftx << ", "
                                                      << p.Shifty << " rect width " << r.Width();
        }
}

TEST(TIntImageTest, HalfPixelPositionsRoundToEven)
{
    // Origin (2.5, 1.5): a half-pixel shift puts every source position on a tie.
    const TIntImage src = Numbered(5, 3);
    TTransPars p = TTransPars::Identity();
    p.Shiftx = 0.5;
    p.Shifty = -0.5; // v measures upwards: source row y + 0.5
    TIntImage dest;
    // Here u = x - 2.5 + 0.5, so the source column is x + 0.5, and likewise the row is y + 0.5;
    // both round to the nearest even index.
    src.Transform(p, dest);
    const int32_t nearestEven[] = {0, 2, 2, 4, 4}; // of 0.5, 1.5, 2.5, 3.5, 4.5
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const int32_t sy = nearestEven[y];
            EXPECT_EQ(dest.Pixels(x, y), sy < 3 ? Label(nearestEven[x], sy) : 0) << x << ", " << y;
        }
}

TEST(TIntImageTest, NinetyDegreesMapsRightOfOriginToBelowOrigin)
{
    const TIntImage src = Numbered(6, 4); // origin (3, 2)
    TTransPars p = TTransPars::Identity();
    p.SetAngle(90);
    TIntImage dest;
    // Origin (3, 2): destination (4, 2) has u = 1, v = 0. At 90 degrees this gives sx = 3 and sy =
    // 2 - (0 - 1) = 3, i.e. source (3, 3).
    src.Transform(p, dest);
    EXPECT_EQ(dest.Pixels(4, 2), src.Pixels(3, 3));
    EXPECT_EQ(dest.Pixels(3, 2), src.Pixels(3, 2));
}

TEST(TIntImageTest, FullTurnTakesTheGeneralPath)
{
    // 360 degrees is not the identity: cos/sin round-off is resampled, and a rectangle reaching
    // outside the image is legal and reads 0 there.
    const TIntImage src = Numbered(5, 5);
    TTransPars p = TTransPars::Identity();
    p.SetAngle(360);
    TIntImage dest;
    // The rectangle gives a 4 x 4 result whose (0, 0) is image (3, 3). Its (2, 2) is image (5, 5)
    // and its (3, 0) is image (6, 3), both outside the 5 x 5 source.
    src.Transform(p, dest, TRect{3, 3, 7, 7});
    EXPECT_EQ(dest.Pixels(0, 0), src.Pixels(3, 3));
    EXPECT_EQ(dest.Pixels(1, 1), src.Pixels(4, 4));
    EXPECT_EQ(dest.Pixels(2, 2), 0);
    EXPECT_EQ(dest.Pixels(3, 0), 0);
}

TEST(TIntImageTest, EverythingOutsideGivesZeros)
{
    const TIntImage src = Numbered(8, 6);
    TTransPars p = TTransPars::Identity();
    p.Shiftx = 1e12; // far beyond any integer
    p.Shifty = -50;
    TIntImage dest;
    src.Transform(p, dest);
    // All 8 x 6 = 48 pixels must be zero.
    EXPECT_EQ(dest.img, TIntVector(48, 0));
}

TEST(TIntImageTest, FitToRect)
{
    double scale = 0;
    const TIntImage src = Numbered(7, 5);
    EXPECT_EQ(src.FitToRect(TRect{2, 2, 9, 7}, scale).img, src.img);
    EXPECT_EQ(scale, 1.0);

    const TIntImage wide = Numbered(1001, 501);
    // The factors here match the smaller of (source size - 1) / (rect size - 1): 1000 / 100 = 10
    // and 500 / 100 = 5 give 5. A sample at c then reads source c * 5, e.g. (3, 1) reads (15, 5).
    const TIntImage fit = wide.FitToRect(TRect{0, 0, 101, 101}, scale);
    EXPECT_EQ(scale, 5.0);
    EXPECT_EQ(fit.Pixels(100, 100), wide.Pixels(500, 500)) << "only the left half is shown";
    EXPECT_EQ(fit.Pixels(3, 1), wide.Pixels(15, 5));

    // Half-way samples round to even: factor 1.5 takes column 2 for c = 1 (1.5) and 4 for c = 3 (4.5).
    const TIntImage four = Numbered(4, 4);
    const TIntImage three = Numbered(7, 7).FitToRect(TRect{0, 0, 5, 5}, scale);
    EXPECT_EQ(scale, 1.5);
    EXPECT_EQ(three.Pixels(1, 0), Label(2, 0));
    EXPECT_EQ(three.Pixels(3, 3), Label(4, 4));

    // A one-pixel axis has factor 0 rather than a division by zero.
    const TIntImage column = four.FitToRect(TRect{0, 0, 1, 3}, scale);
    EXPECT_EQ(scale, 0.0);
    // With factor 0, every sample reads source (0, 0).
    EXPECT_EQ(column.img, TIntVector(3, Label(0, 0)));
    EXPECT_EQ(four.FitToRect(TRect{0, 0, 1, 1}, scale).img, TIntVector{Label(0, 0)});
}

TEST(TIntImageTest, CopyRectAndIntensity)
{
    const TIntImage src = Numbered(5, 4);
    // The rectangle covers columns 1 to 3 and rows 2 to 3, and the copy's origin is half its own 3
    // x 2 size.
    const TIntImage part = src.CopyRect(TRect{1, 2, 4, 4});
    EXPECT_EQ(part.Width(), 3);
    EXPECT_EQ(part.OriginX(), 1.5);
    EXPECT_EQ(part.img, (TIntVector{Label(1, 2), Label(2, 2), Label(3, 2), Label(1, 3), Label(2, 3), Label(3, 3)}));

    TIntImage c;
    c.SetSize(3, 1);
    c.img = {int32_t(0xFFFF8040), 0x102030, int32_t(0xAB000000)};
    c.ConvertToIntensity();
    // The expected values equal the largest of the three low bytes: FF, 80, 40 give 255; 10, 20,
    // 30 give 48.
    EXPECT_EQ(c.img, (TIntVector{255, 48, 0})) << "the upper byte is ignored";
}

TEST(RoundingTest, FastRoundingMatchesNearbyint)
{
    // The list covers ties of both signs, the double just below 0.5, a tie near 1e15 where halves
    // are still exact, and values beyond any integer type. The loop then sweeps about -1000 to 372
    // in steps that are not binary fractions.
    for (double v : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 1e15 + 0.5, -3.4999, 7.0, 1e300, -1e300})
        EXPECT_EQ(RoundEvenFast(v), std::nearbyint(v)) << v;
    double v = -1000.25;
    for (int i = 0; i < 10000; ++i, v += 0.1372)
        ASSERT_EQ(RoundEvenFast(v), std::nearbyint(v)) << v;
}

TEST(ProportionalRectTest, CentresTheLargestRectangleOfTheImagesProportions)
{
    struct TCase {
        TRect R;
        int32_t w, h;
        TRect Expected;
    };
    const TCase cases[] = {
        {{0, 0, 128, 96}, 480, 640, {28, 0, 100, 96}},     // portrait photograph in a landscape cell
        {{10, 20, 138, 116}, 640, 480, {10, 20, 138, 116}}, // same proportions: the whole cell
        {{0, 0, 100, 100}, 300, 100, {0, 33, 100, 67}},     // 100 x 33.33 rounds to 33, centred
        {{0, 0, 5, 4}, 0, 480, {0, 0, 5, 4}},               // nothing to scale
        {{0, 0, 0, 4}, 640, 480, {0, 0, 0, 4}},
    };
    for (const TCase& c : cases) {
        const TRect r = ProportionalRect(c.R, c.w, c.h);
        EXPECT_EQ(std::tie(r.Left, r.Top, r.Right, r.Bottom),
                  std::tie(c.Expected.Left, c.Expected.Top, c.Expected.Right, c.Expected.Bottom))
            << c.w << "x" << c.h << " in " << c.R.Width() << "x" << c.R.Height();
    }
}

namespace {

TIntImage Filled(int32_t w, int32_t h, const TIntVector& pixels)
{
    TIntImage im;
    im.SetSize(w, h);
    im.img = pixels;
    return im;
}

} // namespace

// A 4 x 3 label image:  0 0 1 1 / 0 2 2 1 / 3 3 3 1, label 4 absent, a stray 7 ignored.
TEST(DisplayHelpersTest, LabelBoxesAreTightAndAbsentLabelsEmpty)
{
    const TIntVector labels = {0, 0, 1, 1, 0, 2, 2, 1, 3, 3, 3, 7};
    // There is one box per label 0 to 4, with right and bottom exclusive: label 1 fills columns 2
    // to 3 and rows 0 to 1, which gives {2, 0, 4, 2}. The 7 lies outside the five labels.
    const std::vector<TRect> boxes = LabelBoxes(labels, 4, 3, 5);
    ASSERT_EQ(boxes.size(), 5u);
    const auto ltrb = [](const TRect& r) { return std::array{r.Left, r.Top, r.Right, r.Bottom}; };
    EXPECT_EQ(ltrb(boxes[0]), (std::array{0, 0, 2, 2}));
    EXPECT_EQ(ltrb(boxes[1]), (std::array{2, 0, 4, 2}));
    EXPECT_EQ(ltrb(boxes[2]), (std::array{1, 1, 3, 2}));
    EXPECT_EQ(ltrb(boxes[3]), (std::array{0, 2, 3, 3}));
    EXPECT_LE(boxes[4].Width(), 0);
    EXPECT_LE(boxes[4].Height(), 0);
}

TEST(DisplayHelpersTest, BlendAndCheckerboard)
{
    // The upper byte is not colour: it neither carries into red nor survives.
    const TIntImage a = Filled(3, 2, {0x000000, 0xFFFFFF, 0x010203, 0x808080, 0x7F0000, int32_t(0xFF102030)});
    const TIntImage b = Filled(3, 2, {0xFFFFFF, 0xFFFFFF, 0x030201, 0x818181, 0x000000, 0x000000});
    // Each expected channel is the two channels with their lowest bit cleared, summed and halved:
    // FF and FF give FE, 01 and 03 give 01, 7F and 00 give 3F.
    EXPECT_EQ(Blend(a, b).img, (TIntVector{0x7F7F7F, 0xFEFEFE, 0x010201, 0x808080, 0x3F0000, 0x081018}));

    const TIntImage zeros = Filled(5, 3, TIntVector(15, 0)), ones = Filled(5, 3, TIntVector(15, 1));
    // Squares of 2 x 2 alternate, starting with the first image at (0, 0), and the third row
    // starts a new band with the order flipped.
    EXPECT_EQ(Checkerboard(zeros, ones, 2).img, (TIntVector{0, 0, 1, 1, 0,
                                                            0, 0, 1, 1, 0,
                                                            1, 1, 0, 0, 1}));
    // A cell size of 0 and images of different sizes are both refused with TOrvixError.
    EXPECT_THROW(Checkerboard(zeros, ones, 0), TOrvixError);
    EXPECT_THROW(Blend(a, zeros), TOrvixError);
    EXPECT_THROW(Checkerboard(a, zeros, 2), TOrvixError);
}
