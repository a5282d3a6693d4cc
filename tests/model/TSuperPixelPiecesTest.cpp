// Classification from the superpixels' pieces against the pixel-by-pixel computation.
#include "ToothFixture.h"

#include <random>

namespace {

struct TPiecesCase {
    int32_t W, H;
    int32_t Blocks;     // blocks per side of the grid the labels start from
    int32_t Labels;     // numlabels; blocks share labels when fewer, some labels stay empty when more
    double Noise;       // share of pixels given a random label, which splits superpixels
    double BGThreshold, RGThreshold;
    int32_t MaskKind;   // 0 none, 1 random rectangle, 2 random pixels
    bool DisableMask;
    int32_t FixedCount; // superpixels set by hand
};

class TSuperPixelPiecesTest : public ToothFixture {
protected:
    std::mt19937 random{25};
    int32_t Draw(int32_t n) { return int32_t(random() % uint32_t(n)); }

    // A grid of blocks sharing labels, with a share of pixels given a random label, which splits
    // superpixels into pieces.
    TIntVector Labels(const TPiecesCase& k)
    {
        TIntVector labels(size_t(k.W) * size_t(k.H));
        const int32_t bw = std::max(1, k.W / k.Blocks), bh = std::max(1, k.H / k.Blocks);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int32_t y = 0; y < k.H; ++y)
            for (int32_t x = 0; x < k.W; ++x) {
                const int32_t block = (y / bh) * (k.W / bw + 1) + x / bw;
                labels[size_t(x + y * k.W)] = unit(random) < k.Noise ? Draw(k.Labels) : block * 7 % k.Labels;
            }
        return labels;
    }
    // Colours per label with some noise, so that tooth and background regions of many shapes appear
    // as the threshold moves.
    TIntVector Colours(const TIntVector& labels)
    {
        TIntVector colours(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            const int32_t base = (labels[i] * 37) % 256;
            const int32_t r = std::clamp(base + Draw(60) - 30, 0, 255);
            const int32_t g = std::clamp(255 - base + Draw(60) - 30, 0, 255);
            colours[i] = (r << 16) | (g << 8) | Draw(256);
        }
        return colours;
    }
    TIntVector MaskOf(const TPiecesCase& k)
    {
        TIntVector mask(size_t(k.W) * size_t(k.H), 0);
        const int32_t x0 = Draw(k.W), y0 = Draw(k.H), x1 = x0 + Draw(k.W), y1 = y0 + Draw(k.H);
        for (int32_t y = 0; y < k.H; ++y)
            for (int32_t x = 0; x < k.W; ++x)
                mask[size_t(x + y * k.W)] = k.MaskKind == 1 ? (x >= x0 && x <= x1 && y >= y0 && y <= y1) : Draw(2);
        return mask;
    }
};

const TPiecesCase cases[] = {
        {1, 1, 1, 1, 0, 0.5, 0, 0, false, 0},
        {7, 1, 7, 3, 0.3, 0.4, 0, 0, false, 0},
        {1, 9, 3, 5, 0.2, 0.4, 0.2, 0, false, 1},
        {16, 12, 4, 16, 0, 0.5, 0, 0, false, 0},
        {16, 12, 4, 5, 0, 0.5, 0, 0, false, 0},   // one label over several blocks
        {31, 17, 6, 40, 0.05, 0.5, 0.1, 1, false, 3},
        {31, 17, 6, 12, 0.2, 0.3, -0.3, 2, false, 2},
        {40, 40, 8, 64, 0.1, 0.6, 0, 1, true, 5},
        {40, 40, 8, 20, 0.5, 0.4, 0.5, 2, false, 0},
        {64, 48, 10, 100, 0.02, 0.45, 0, 1, false, 8},
        {64, 48, 10, 100, 0, 0.0, 0, 0, false, 4},  // every superpixel tooth
        {64, 48, 10, 100, 0, 1.5, 0, 0, false, 6},  // only hand-set ones
        {50, 30, 5, 25, 0.9, 0.5, 0.2, 2, false, 3}, // mostly single-pixel pieces
    };

TEST_F(TSuperPixelPiecesTest, SameClassesAndMeasurementsAsPixelByPixel)
{
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (int32_t round = 0; round < 4; ++round) {
            const TPiecesCase& k = cases[c];
            SCOPED_TRACE(testing::Message() << "case " << c << " round " << round);
            auto draw = [&](int32_t n) { return Draw(n); };
            const TIntVector labels = Labels(k);
            auto tooth = Segmented(k.W, k.H, labels, TIntVector(size_t(k.Labels), 0));
            tooth->Image.img = Colours(labels);
            tooth->BuildSuperPixelTable();
            ASSERT_TRUE(tooth->Done());
            tooth->BGThreshold = k.BGThreshold;
            tooth->RGThreshold = k.RGThreshold;
            tooth->DisableMask = k.DisableMask;
            if (k.MaskKind != 0)
                tooth->Mask = MaskOf(k);
            for (int32_t f = 0; f < k.FixedCount; ++f) {
                TSuperPixel& s = tooth->SPList[size_t(draw(k.Labels))];
                s.Fixed = true;
                s.Kind = draw(3);
            }
            const TSPVector before = tooth->SPList;

            tooth->Classify();
            tooth->SelectBiggestByPixels();
            tooth->CalcStatByPixels();
            const TIntVector dirty = tooth->Dirty;
            const TSPVector classes = tooth->SPList;
            const double red = tooth->RArea, green = tooth->GArea;

            tooth->SPList = before;
            tooth->Dirty.assign(labels.size(), 7);
            tooth->RArea = tooth->GArea = -1;
            tooth->Classify();
            tooth->SelectBiggest();
            EXPECT_EQ(tooth->Dirty, dirty);
            for (size_t s = 0; s < classes.size(); ++s)
                EXPECT_EQ(tooth->SPList[s].Kind, classes[s].Kind) << "superpixel " << s;
            EXPECT_EQ(tooth->RArea, red);
            EXPECT_EQ(tooth->GArea, green);
        }
    }
}

// The editor's steps, each evaluated only where classes changed on one photograph and from scratch on
// a copy: classes, Dirty, areas and the displayed outlines stay identical over a whole session.
TEST_F(TSuperPixelPiecesTest, StepsEvaluatedWhereClassesChangedMatchAFullEvaluation)
{
    for (size_t c = 0; c < std::size(cases); ++c) {
        const TPiecesCase& k = cases[c];
        SCOPED_TRACE(testing::Message() << "case " << c);
        const TIntVector labels = Labels(k), colours = Colours(labels), mask = k.MaskKind ? MaskOf(k) : TIntVector();
        std::unique_ptr<TTooth> teeth[2];
        for (int t = 0; t < 2; ++t) {
            TTooth& tooth = *(teeth[t] = Segmented(k.W, k.H, labels, TIntVector(size_t(k.Labels), 0),
                                                   t ? "B11000.bmp" : "A11000.bmp"));
            tooth.Image.img = colours;
            tooth.BuildSuperPixelTable();
            tooth.BGThreshold = k.BGThreshold;
            tooth.RGThreshold = k.RGThreshold;
            tooth.DisableMask = k.DisableMask;
            tooth.Mask = mask;
            tooth.Evaluate();
        }
        TTooth &steps = *teeth[0], &full = *teeth[1];
        for (int32_t step = 0; step < 30; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            // A threshold moved, or a stroke over a few superpixels.
            const int32_t what = Draw(3);
            const double bg = Draw(100) / 100.0, rg = Draw(100) / 100.0 - 0.5;
            std::vector<std::pair<int32_t, int32_t>> strokes;
            for (int32_t n = Draw(4); n > 0; --n)
                strokes.emplace_back(Draw(k.Labels), Draw(3));
            for (TTooth* t : {&steps, &full}) {
                if (what == 0)
                    t->BGThreshold = bg;
                else if (what == 1)
                    t->RGThreshold = rg;
                else
                    for (auto [sp, kind] : strokes)
                        t->SetSP(sp, kind);
            }
            steps.Evaluate(TTooth::TEvaluate::Classes);
            full.Evaluate();
            ASSERT_EQ(steps.Dirty, full.Dirty);
            ASSERT_EQ(steps.Contour.img, full.Contour.img);
            for (size_t s = 0; s < full.SPList.size(); ++s)
                ASSERT_EQ(steps.SPList[s].Kind, full.SPList[s].Kind) << "superpixel " << s;
            ASSERT_EQ(steps.RArea, full.RArea);
            ASSERT_EQ(steps.GArea, full.GArea);
        }
    }
}

} // namespace
