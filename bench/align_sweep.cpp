// The accuracy sweep of the alignment: rendered demo studies under each condition of the table in
// bench/README.md, with the nuisances of real photographs (noise, blur, soft edges, glints,
// vignetting, gum and plaque that change between visits, colour drift). Every later photograph is
// fitted onto its tooth's first one from the identity, as the batch does. Prints one table row per
// condition, then how the alignment quality figure separates the good fits from misfits: the same
// fits moved by 1 degree or 2 reduced pixels or turned by 90 degrees, another tooth's photograph,
// the photograph mirrored, and an empty background, each fitted as the batch would.
//
//   align_sweep [PAIRS_SCALE]    PAIRS_SCALE multiplies the number of pairs per condition (default 1)
#include "DemoScene.h"
#include "TSuperpose.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

// One row of the sweep's table. The rows in Conditions fill these fields in declaration order.
// Only the row that names a degree range sets MinAngle, so every other row keeps all photographs.
struct TCondition {
    const char* Name;
    int32_t Width, Height;
    double Noise, MaxAngle;
    double Blur, SoftEdges;
    int32_t Glints;
    double Vignette, VisitChange, PlaqueChange, Drift;
    int32_t Pairs;
    double MinAngle = 0; // keep only photographs turned at least this much
};

// Each entry gives its fields in this order: name, size, noise sigma, largest angle, blur, soft
// edges, glint count, vignette, visit change, plaque change, drift and pairs, with an optional
// last MinAngle. The row "18 to 25 deg" raises MaxAngle to 25 and passes 18 as MinAngle.
const TCondition Conditions[] = {
    {"640 x 480, sigma 6, mild", 640, 480, 6, 15, 0.5, 1, 2, 0.15, 0.4, 0.4, 0.05, 30},
    {"640 x 480, sigma 14, strong", 640, 480, 14, 15, 1, 2, 6, 0.35, 1, 1, 0.2, 30},
    {"800 x 600, sigma 10, medium", 800, 600, 10, 15, 0.7, 1.5, 4, 0.25, 0.7, 0.7, 0.1, 30},
    {"1024 x 768, sigma 0, none", 1024, 768, 0, 15, 0, 0, 0, 0, 0, 0, 0, 20},
    {"1024 x 768, sigma 14, strong", 1024, 768, 14, 15, 1, 3, 6, 0.35, 1, 1, 0.2, 30},
    {"1024 x 768, sigma 8, medium, 18 to 25 deg", 1024, 768, 8, 25, 0.7, 2, 4, 0.25, 0.7, 0.7, 0.1, 25, 18},
    {"1280 x 960, sigma 10, medium", 1280, 960, 10, 15, 0.8, 2, 4, 0.25, 0.7, 0.7, 0.1, 25},
    {"1600 x 1200, sigma 6, mild", 1600, 1200, 6, 15, 0.7, 2, 2, 0.15, 0.4, 0.4, 0.05, 20},
    {"1600 x 1200, sigma 14, strong", 1600, 1200, 14, 15, 1.2, 4, 6, 0.35, 1, 1, 0.2, 25},
};

TDemoOptions OptionsOf(const TCondition& c)
{
    TDemoOptions o;
    o.Width = c.Width;
    o.Height = c.Height;
    o.Noise = c.Noise;
    o.MaxAngle = c.MaxAngle;
    // The shift limit, the two time points and the 32 teeth are the same for every condition; only
    // the nuisances and the size vary.
    o.MaxShift = 10;
    o.Blur = c.Blur;
    o.SoftEdges = c.SoftEdges;
    o.Glints = c.Glints;
    o.Vignette = c.Vignette;
    o.VisitChange = c.VisitChange;
    o.PlaqueChange = c.PlaqueChange;
    o.Drift = c.Drift;
    o.TimePoints = 2;
    o.Teeth = 32;
    // The seed is derived from the condition. For the first row: 9100 + 640 + 60 + 1500 = 11300.
    // RunCondition later adds the study number to it.
    o.Seed = 9100 + uint32_t(c.Width) + uint32_t(c.Noise * 10) + uint32_t(c.MaxAngle * 100);
    return o;
}

// The transform the demo applied when rendering the later photograph, as fit parameters: one scale
// for both axes and coefficient 1. FitPair measures the fit's error against it.
TTransPars TruthOf(const TDemoPhoto& p)
{
    const TDemoTransform t = DemoTransform(p);
    TTransPars pars;
    pars.Init(t.Angle, t.Shiftx, t.Shifty, t.Scale, t.Scale, 1);
    return pars;
}

TIntImage Image(const QImage& q)
{
    TIntImage im;
    im.Setbitmap(q);
    return im;
}

// A photograph of nothing: the dark background with the camera's noise.
QImage EmptyBackground(const TDemoOptions& o, uint32_t seed)
{
    std::mt19937 gen(seed);
    // The sigma is at least 2, so the noiseless condition still gets a background that is not
    // flat.
    std::normal_distribution<double> noise(0, std::max(o.Noise, 2.0));
    QImage im(o.Width, o.Height, QImage::Format_RGB32);
    // Each channel gets a fresh normal draw around its base level, rounded and clamped to 0..255.
    const auto level = [&](double v) { return std::clamp(int(std::nearbyint(v + noise(gen))), 0, 255); };
    for (int32_t y = 0; y < o.Height; ++y)
        for (int32_t x = 0; x < o.Width; ++x)
            im.setPixel(x, y, qRgb(level(10), level(12), level(16)));
    return im;
}

// The figure before smoothing and the peak test: the correlation of the Sobel gradient
// magnitudes of the reduced grey copies, for comparison.
double FormerQuality(const TIntImage& reference, const TIntImage& image)
{
    // Both photographs are reduced over the reference's rectangle R, and both calls receive the
    // same s variable. The sums then run only over F, the central rectangle of R.
    const TRect R = ReducedRect(reference), F = CentralRect(R);
    double s = 0;
    const TIntImage a = ReduceToGrey(reference, R, s), b = ReduceToGrey(image, R, s);
    const auto sobel = [](const TIntImage& im, int32_t x, int32_t y) {
        // Coordinates are clamped to the image, so the 3 x 3 Sobel kernel reads the edge pixel
        // again instead of reading outside.
        const auto p = [&](int32_t px, int32_t py) {
            return double(im.Pixels(std::clamp(px, 0, im.Width() - 1), std::clamp(py, 0, im.Height() - 1)));
        };
        const double gx = (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1)) - (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1));
        const double gy = (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1)) - (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1));
        return std::sqrt(gx * gx + gy * gy);
    };
    // These are running sums for the Pearson correlation of the two gradient maps over F.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int32_t y = F.Top; y < F.Bottom; ++y)
        for (int32_t x = F.Left; x < F.Right; ++x) {
            const double p = sobel(a, x, y), q = sobel(b, x, y);
            sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
        }
    const double n = double(F.Width()) * F.Height(), va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // If either gradient map has no variance, the result is 0 rather than a division by zero.
    // Identical gradient maps give 1.
    return va <= 0 || vb <= 0 ? 0 : (sab - sa * sb / n) / std::sqrt(va * vb);
}

// One scored alignment.
struct TScored {
    TAlignScore Now;
    double Former = 0;
};

// Applies pars to raw, as the batch would, and then computes both figures on the transformed image
// against the reference.
TScored Score(const TIntImage& reference, const TIntImage& raw, const TTransPars& pars)
{
    TIntImage image;
    raw.Transform(pars, image);
    return {AlignmentScore(reference, image), FormerQuality(reference, image)};
}

// The fit starts from the identity, as in the batch. The parameters are returned as the TSuperpose
// construction leaves them. The callback only counts evaluations, and only when a counter is
// given.
TTransPars Fit(const TIntImage& reference, const TIntImage& raw, int* evaluations = nullptr)
{
    TTransPars pars = TTransPars::Identity();
    const TSuperpose fit(reference, raw, pars, false, [&](const TIntImage&, const TIntImage&) {
        if (evaluations)
            ++*evaluations;
    });
    return pars;
}

// Errors are in degrees and in reduced pixels. Misfits is keyed by the kind printed in the tables,
// and FitPair fills it only for good fits.
struct TOutcome {
    double AngleError = 0, ShiftError = 0, CpuMs = 0;
    int Evaluations = 0;
    bool Good = false;
    TScored Fit;
    std::map<std::string, std::vector<TScored>> Misfits;
};

// This is the calling thread's CPU time in milliseconds. The other worker's fits therefore do not
// inflate a pair's time.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

TTransPars Moved(const TTransPars& fit, double angle, double dx, double dy)
{
    // Returns a copy of fit with angle degrees added and the shift moved by dx and dy. The fit
    // itself is left untouched.
    TTransPars p = fit;
    p.SetAngle(fit.fAngle + angle);
    p.Shiftx += dx;
    p.Shifty += dy;
    return p;
}

TOutcome FitPair(const TDemoOptions& o, TDemoPhoto first, TDemoPhoto later, TDemoPhoto other, bool withEmpty)
{
    const TIntImage reference = Image(RenderDemoPhoto(o, first));
    const QImage laterPhoto = RenderDemoPhoto(o, later);
    const TIntImage raw = Image(laterPhoto);
    const TTransPars truth = TruthOf(later);
    TOutcome r;
    // Only the fit is timed. Rendering and scoring fall outside t0.
    const double t0 = ThreadCpuMs();
    const TTransPars pars = Fit(reference, raw, &r.Evaluations);
    r.CpuMs = ThreadCpuMs() - t0;
    // s is the number of full pixels per reduced pixel. For a width of 1024 it is 1023 / 255 ≈
    // 4.01, so a shift error of 8 full pixels counts as about 2 reduced pixels.
    const double s = double(o.Width - 1) / 255;
    r.AngleError = std::abs(pars.fAngle - truth.fAngle);
    r.ShiftError = std::hypot(pars.Shiftx - truth.Shiftx, pars.Shifty - truth.Shifty) / s;
    // A fit is good when it lies within 0.5 degree and 1 reduced pixel of the truth. These are the
    // limits shown in the table's third column.
    r.Good = r.AngleError <= 0.5 && r.ShiftError <= 1;
    r.Fit = Score(reference, raw, pars);
    // Misfits are built only around good fits, so each one is compared with a true alignment of
    // the same pair.
    if (!r.Good)
        return r;
    // For each sign, there is one angle misfit and one shift in x and one in y. That gives two
    // "moved by 1 deg" and four "moved by 2 reduced px" scores per good pair.
    for (const double sign : {-1.0, 1.0}) {
        r.Misfits["moved by 1 deg"].push_back(Score(reference, raw, Moved(pars, sign, 0, 0)));
        r.Misfits["moved by 2 reduced px"].push_back(Score(reference, raw, Moved(pars, 0, 2 * s * sign, 0)));
        r.Misfits["moved by 2 reduced px"].push_back(Score(reference, raw, Moved(pars, 0, 0, 2 * s * sign)));
    }
    r.Misfits["turned by 90 deg"].push_back(Score(reference, raw, Moved(pars, 90, 0, 0)));
    const TIntImage otherRaw = Image(RenderDemoPhoto(o, other));
    // The other tooth's photograph is fitted from the identity, as the batch would, and then
    // scored.
    r.Misfits["another tooth"].push_back(Score(reference, otherRaw, Fit(reference, otherRaw)));
    // mirrored(true, false) flips the later photograph left to right before it is fitted.
    const TIntImage mirrored = Image(laterPhoto.mirrored(true, false));
    r.Misfits["mirrored"].push_back(Score(reference, mirrored, Fit(reference, mirrored)));
    if (withEmpty) {
        // The empty background is drawn only for every fifth pair. Its seed depends on the tooth,
        // so each such pair gets its own noise.
        const TIntImage empty = Image(EmptyBackground(o, o.Seed + uint32_t(later.ToothIndex)));
        r.Misfits["empty background"].push_back(Score(reference, empty, Fit(reference, empty)));
    }
    return r;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // For an even count this returns the upper middle value: {1, 2, 3, 4} gives 3. An empty vector
    // gives 0.
    return v[v.size() / 2];
}

double ShareBelow(const std::vector<double>& v, double t)
{
    // The comparison is strictly below t. An empty vector gives 0.
    return v.empty() ? 0 : double(std::count_if(v.begin(), v.end(), [&](double q) { return q < t; })) / double(v.size());
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // The index is p × size, capped at the last element. With 20 values, p = 0.05 picks index 1, p
    // = 0.95 picks index 19, and p = 1 is capped to 19.
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::vector<TOutcome> RunCondition(const TCondition& c, double pairsScale)
{
    TDemoOptions o = OptionsOf(c);
    // There is always at least one pair. For example, a scale of 0.01 with 30 pairs truncates to
    // 0, which becomes 1.
    const int32_t pairs = std::max(1, int32_t(c.Pairs * pairsScale));
    // Draw studies until enough pairs meet the condition; the other tooth is the next one drawn.
    struct TWork {
        TDemoOptions Study;
        TDemoPhoto First, Later, Other;
    };
    std::vector<TWork> work;
    for (uint32_t study = 0; int32_t(work.size()) < pairs; ++study) {
        // The seed grows by the study number, so successive studies are offset by 0, 1, 3, 6 and
        // so on from the condition's seed. Each work item keeps a copy of the options with its
        // study's seed.
        o.Seed += study;
        const std::vector<TDemoPhoto> plan = PlanDemoStudy(o);
        // Plan entries are taken two at a time as the first and later photographs. k + 3 must
        // exist because plan[k + 3], the second entry of the next pair, serves as the other tooth.
        for (size_t k = 0; k + 3 < plan.size() && int32_t(work.size()) < pairs; k += 2)
            if (std::abs(plan[k + 1].Angle) >= c.MinAngle)
                work.push_back({o, plan[k], plan[k + 1], plan[k + 3]});
    }
    // Outcomes are sized in advance, so each worker writes only the slot it claimed. The mutex
    // guards nothing but next.
    std::vector<TOutcome> outcomes(work.size());
    std::mutex lock;
    size_t next = 0;
    auto worker = [&] {
        for (;;) {
            size_t k;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next == work.size())
                    return;
                k = next++;
            }
            // k % 5 == 0 picks pairs 0, 5, 10 and so on for the empty background. With 30 pairs
            // that gives 6.
            outcomes[k] = FitPair(work[k].Study, work[k].First, work[k].Later, work[k].Other, k % 5 == 0);
        }
    };
    // Two workers share the work list. Each fit's CPU time is still measured per thread.
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    return outcomes;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument reads as 0, and RunCondition then runs one pair per condition.
    const double pairsScale = argc > 1 ? std::atof(argv[1]) : 1.0;
    // These collect over all conditions and hold only the good fits and their misfits. They feed
    // the tables printed after the condition rows.
    std::vector<double> good, goodFormer, goodMatch, goodOffset;
    std::map<std::string, std::vector<double>> misfits, misfitsFormer, misfitsMatch, misfitsOffset;
    std::printf("| condition | pairs | within 0.5 deg and 1 reduced px | median angle error | worst | "
                "median evaluations | median CPU ms per fit | good fits: lowest / median quality |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const TCondition& c : Conditions) {
        const std::vector<TOutcome> outcomes = RunCondition(c, pairsScale);
        std::vector<double> angles, evaluations, ms, q;
        int ok = 0;
        for (const TOutcome& r : outcomes) {
            ok += r.Good;
            angles.push_back(r.AngleError);
            evaluations.push_back(r.Evaluations);
            ms.push_back(r.CpuMs);
            if (!r.Good)
                continue;
            q.push_back(r.Fit.Now.Quality);
            good.push_back(r.Fit.Now.Quality);
            goodFormer.push_back(r.Fit.Former);
            goodMatch.push_back(r.Fit.Now.Match);
            goodOffset.push_back(r.Fit.Now.Offset);
            for (const auto& [kind, scores] : r.Misfits)
                for (const TScored& m : scores) {
                    misfits[kind].push_back(m.Now.Quality);
                    misfitsFormer[kind].push_back(m.Former);
                    misfitsMatch[kind].push_back(m.Now.Match);
                    misfitsOffset[kind].push_back(m.Now.Offset);
                }
        }
        // The share of good fits and the median and worst angle errors cover every pair of the
        // condition. Lowest and median quality cover the good fits only, and show 0 when there is
        // none.
        std::printf("| %s | %zu | %.0f %% | %.3f | %.2f | %.0f | %.0f | %.3f / %.3f |\n", c.Name, outcomes.size(),
                    100.0 * ok / double(outcomes.size()), Median(angles),
                    *std::max_element(angles.begin(), angles.end()), Median(evaluations), Median(ms),
                    q.empty() ? 0 : *std::min_element(q.begin(), q.end()), Median(q));
        // Each row appears as soon as its condition ends.
        std::fflush(stdout);
    }
    std::printf("\n| | count | quality: lowest / 5th pct / median / 95th pct / highest | match: median / 95th pct "
                "| offset: median / 5th pct | former figure: median / 95th pct |\n|---|---|---|---|---|---|\n");
    const auto row = [&](const char* name, const std::vector<double>& q, const std::vector<double>& m,
                         const std::vector<double>& off, const std::vector<double>& former) {
        std::printf("| %s | %zu | %.3f / %.3f / %.3f / %.3f / %.3f | %.3f / %.3f | %.2f / %.2f | %.3f / %.3f |\n", name,
                    q.size(), Percentile(q, 0), Percentile(q, 0.05), Median(q), Percentile(q, 0.95),
                    Percentile(q, 1), Median(m), Percentile(m, 0.95), Median(off), Percentile(off, 0.05),
                    Median(former), Percentile(former, 0.95));
    };
    row("good fits", good, goodMatch, goodOffset, goodFormer);
    // std::map orders the kinds alphabetically. The threshold table below uses the same order for
    // its columns.
    for (const auto& [kind, q] : misfits)
        row(kind.c_str(), q, misfitsMatch[kind], misfitsOffset[kind], misfitsFormer[kind]);
    std::printf("\nShare below the threshold (good fits flagged; misfits caught):\n| threshold | good fits |");
    for (const auto& [kind, q] : misfits)
        std::printf(" %s |", kind.c_str());
    std::printf("\n|---|---|");
    for (size_t k = 0; k < misfits.size(); ++k)
        std::printf("---|");
    std::printf("\n");
    const double thresholds[] = {0.02, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.65, 0.7, 0.72, 0.74, 0.76, 0.78, 0.8, 0.85, 0.9};
    for (const double t : thresholds) {
        // A good fit below t would be flagged needlessly. A misfit below t is caught.
        std::printf("| %.2f | %.1f %% |", t, 100 * ShareBelow(good, t));
        for (const auto& [kind, q] : misfits)
            std::printf(" %.1f %% |", 100 * ShareBelow(q, t));
        std::printf("\n");
    }
    // The former figure is judged only at 0.93.
    std::printf("\nFormer figure at 0.93: good fits flagged %.1f %%;", 100 * ShareBelow(goodFormer, 0.93));
    for (const auto& [kind, q] : misfitsFormer)
        std::printf(" %s caught %.1f %%;", kind.c_str(), 100 * ShareBelow(q, 0.93));
    std::printf("\nMatch below (good fits; misfits):\n");
    // This is the same comparison for the Match component alone, with each misfit kind named in
    // its cell.
    for (const double t : {0.2, 0.3, 0.4, 0.5, 0.6, 0.7}) {
        std::printf("| %.2f | %.1f %% |", t, 100 * ShareBelow(goodMatch, t));
        for (const auto& [kind, q] : misfitsMatch)
            std::printf(" %s %.1f %% |", kind.c_str(), 100 * ShareBelow(q, t));
        std::printf("\n");
    }
    return 0;
}
