/*
 * Builds, from a superpixel label map, a run-length table: the runs of one label in each row are
 * joined by union-find into 8-connected pieces, and offset lists record the pieces touching each
 * piece, the runs of each piece and the pieces of each label. The constructor does all the work
 * once and sets fValid last, so a table abandoned on bad input stays not Valid. SelectBiggest
 * walks the piece graph to find the largest non-background region and assign classes per piece.
 * Paint, PaintLabel and FillKinds then write those classes into a pixel map run by run, with shown
 * recording what each piece last received so that repaints touch only pieces whose class changed.
 */
#include "TSuperPixelPieces.h"

#include "TTooth.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Path halving: each step points r at its grandparent, so later lookups take fewer hops.
int32_t Root(std::vector<int32_t>& parent, int32_t r)
{
    while (parent[size_t(r)] != r) {
        parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
        r = parent[size_t(r)];
    }
    return r;
}

// The larger root is hung under the smaller, so every set's root is its lowest run index.
void Unite(std::vector<int32_t>& parent, int32_t a, int32_t b)
{
    a = Root(parent, a);
    b = Root(parent, b);
    if (a != b)
        parent[size_t(std::max(a, b))] = std::min(a, b);
}

} // namespace

TSuperPixelPieces::TSuperPixelPieces(const TIntVector& labels, int32_t width, int32_t height, int32_t numlabels)
    : fLabels(labels.data()), fSize(labels.size()), fWidth(width), fNumLabels(numlabels)
{
    // Non-positive sizes or a label array of the wrong length leave the table empty and not Valid.
    if (width <= 0 || height <= 0 || numlabels <= 0 || labels.size() != size_t(width) * size_t(height))
        return;
    // Runs of equal labels, row by row.
    std::vector<int32_t> rowStart(size_t(height) + 1);
    // rowStart[y] is the index of row y's first run; the extra entry at height closes the last
    // row, so row y's runs are rowStart[y] .. rowStart[y + 1] - 1.
    for (int32_t y = 0; y < height; ++y) {
        rowStart[size_t(y)] = int32_t(fRuns.size());
        const int32_t* row = labels.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width;) {
            const int32_t label = row[x];
            // A label outside 0 .. numlabels - 1 stops the build with fValid still false.
            if (label < 0 || label >= numlabels)
                return;
            // end is used as one past the run's last column, so Length is end - x and the scan
            // resumes there; Start is the pixel's index in the whole image, and Piece is filled in
            // once pieces are known.
            const int32_t end = int32_t(RunEnd(row, size_t(x) + 1, size_t(width), label));
            fRuns.push_back({int64_t(y) * width + x, end - x, 0});
            x = end;
        }
    }
    rowStart[size_t(height)] = int32_t(fRuns.size());
    auto labelOf = [&](const TRun& r) { return labels[size_t(r.Start)]; };

    // Runs of one label that touch (8-connected) join into a piece; runs of different labels that
    // touch make their pieces neighbours.
    std::vector<int32_t> parent(fRuns.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<std::pair<int32_t, int32_t>> touching;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t first = rowStart[size_t(y)], last = rowStart[size_t(y) + 1];
        // Neighbouring runs within a row are recorded as touching without a label test.
        for (int32_t r = first + 1; r < last; ++r)
            touching.emplace_back(r - 1, r);
        if (y == 0)
            continue;
        // A run r over columns a..b touches every run above whose columns reach a - 1 .. b + 1,
        // which counts diagonal contact. Example: r over 5..7 touches runs above over 0..4 (ends
        // at 4 = a - 1) and 8..10 (starts at 8 = b + 1), but not one over 0..3. Because both rows'
        // runs go left to right, p never moves back and the scan stays linear in runs.
        int32_t p = rowStart[size_t(y) - 1];
        const int32_t pEnd = first;
        const int64_t above = int64_t(y - 1) * width, here = int64_t(y) * width;
        for (int32_t r = first; r < last; ++r) {
            const int64_t a = fRuns[size_t(r)].Start - here, b = a + fRuns[size_t(r)].Length - 1;
            while (p < pEnd && fRuns[size_t(p)].Start - above + fRuns[size_t(p)].Length - 1 < a - 1)
                ++p;
            for (int32_t q = p; q < pEnd && fRuns[size_t(q)].Start - above <= b + 1; ++q) {
                // The same label joins the two pieces; a different label only marks them as
                // neighbours.
                if (labelOf(fRuns[size_t(q)]) == labelOf(fRuns[size_t(r)]))
                    Unite(parent, q, r);
                else
                    touching.emplace_back(q, r);
            }
        }
    }

    // Pieces are numbered as their first run appears in raster order, through the slot of the
    // run's root. fLastPiece is overwritten by each run, so it ends at the piece of the label's
    // last run, which holds its last pixel.
    std::vector<int32_t> pieceOfRoot(fRuns.size(), -1);
    fLastPiece.assign(size_t(numlabels), -1);
    for (size_t r = 0; r < fRuns.size(); ++r) {
        const int32_t root = Root(parent, int32_t(r));
        int32_t& piece = pieceOfRoot[size_t(root)];
        if (piece < 0) {
            piece = int32_t(fPieceLabel.size());
            fPieceLabel.push_back(labelOf(fRuns[r]));
            fPieceArea.push_back(0);
        }
        fRuns[r].Piece = piece;
        fPieceArea[size_t(piece)] += fRuns[r].Length;
        fLastPiece[size_t(labelOf(fRuns[r]))] = piece;
    }

    // The pieces that touch each piece, each once: grouped by counting and thinned with a marker,
    // which costs in pairs where sorting them cost a tenth of a photograph's work.
    const size_t pieces = fPieceLabel.size();
    std::vector<int32_t> start(pieces + 1, 0);
    // Pairs are turned into piece numbers in place, and each counts toward both ends, so after the
    // prefix sum piece a owns slots start[a] .. start[a + 1] - 1 of all.
    for (auto& [a, b] : touching) {
        a = fRuns[size_t(a)].Piece;
        b = fRuns[size_t(b)].Piece;
        ++start[size_t(a) + 1];
        ++start[size_t(b) + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int32_t> all(static_cast<size_t>(start[pieces]));
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (const auto& [a, b] : touching) {
        all[size_t(next[size_t(a)]++)] = b;
        all[size_t(next[size_t(b)]++)] = a;
    }
    // seen[b] == a marks b as already listed for a; since a only grows, the marker needs no
    // clearing between pieces.
    std::vector<int32_t> seen(pieces, -1);
    fFirstNeighbour.assign(pieces + 1, 0);
    for (size_t a = 0; a < pieces; ++a) {
        fFirstNeighbour[a] = int32_t(fNeighbours.size());
        for (int32_t k = start[a]; k < start[a + 1]; ++k) {
            const int32_t b = all[size_t(k)];
            if (seen[size_t(b)] != int32_t(a)) {
                seen[size_t(b)] = int32_t(a);
                fNeighbours.push_back(b);
            }
        }
    }
    fFirstNeighbour[pieces] = int32_t(fNeighbours.size());

    // Runs and pieces are numbered in raster order, so counting keeps both lists in that order.
    auto group = [](size_t groups, size_t items, const auto& groupOf, std::vector<int32_t>& first,
                    std::vector<int32_t>& members) {
        // Counting sort: items are visited in ascending order, so each group's members stay
        // ascending, which keeps runs and pieces in raster order.
        first.assign(groups + 1, 0);
        for (size_t i = 0; i < items; ++i)
            ++first[size_t(groupOf(i)) + 1];
        std::partial_sum(first.begin(), first.end(), first.begin());
        std::vector<int32_t> next(first.begin(), first.end() - 1);
        members.resize(items);
        for (size_t i = 0; i < items; ++i)
            members[size_t(next[size_t(groupOf(i))]++)] = int32_t(i);
    };
    group(fPieceLabel.size(), fRuns.size(), [&](size_t r) { return fRuns[r].Piece; }, fFirstRun, fPieceRuns);
    group(size_t(numlabels), fPieceLabel.size(), [&](size_t p) { return fPieceLabel[p]; }, fFirstPiece,
          fLabelPieces);
    fValid = true;
}

void TSuperPixelPieces::SelectBiggest(std::vector<TSuperPixel>& spList, std::vector<int32_t>& kinds, int64_t& red,
                                      int64_t& green) const
{
    const size_t pieces = fPieceLabel.size();
    auto kindOf = [&](int32_t piece) { return spList[size_t(fPieceLabel[size_t(piece)])].Kind; };
    // Regions of touching pieces that are not background; numbered in the order of their first
    // pixel, which is that of their lowest piece.
    std::vector<int32_t> region(pieces, -1);
    std::vector<int32_t> stack;
    int32_t regions = 0, biggest = -1;
    int64_t biggestArea = 0;
    // Depth-first fill over fNeighbours from each unvisited non-background piece, summing the
    // pixel counts of its pieces; the strict > keeps the earliest region among equal areas.
    for (size_t start = 0; start < pieces; ++start) {
        if (region[start] >= 0 || kindOf(int32_t(start)) == kBackground)
            continue;
        int64_t area = 0;
        region[start] = regions;
        stack.push_back(int32_t(start));
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            area += fPieceArea[size_t(p)];
            for (int32_t k = fFirstNeighbour[size_t(p)]; k < fFirstNeighbour[size_t(p) + 1]; ++k) {
                const int32_t q = fNeighbours[size_t(k)];
                if (region[size_t(q)] < 0 && kindOf(q) != kBackground) {
                    region[size_t(q)] = regions;
                    stack.push_back(q);
                }
            }
        }
        if (area > biggestArea) {
            biggestArea = area;
            biggest = regions;
        }
        ++regions;
    }
    // With no region or a single one everything is kept, so kinds then copies every piece's class
    // unchanged.
    auto kept = [&](size_t piece) { return regions <= 1 || region[piece] == biggest; };

    kinds.resize(pieces);
    red = green = 0;
    for (size_t p = 0; p < pieces; ++p) {
        const int32_t kind = kept(p) ? kindOf(int32_t(p)) : kBackground;
        kinds[p] = kind;
        red += kind == kRed ? fPieceArea[p] : 0;
        green += kind == kGreen ? fPieceArea[p] : 0;
    }
    // Superpixel classes are changed only after kinds is filled, because kindOf reads spList:
    // changed earlier, kept pieces of such a label would turn background too. A label split across
    // the region's edge follows the piece holding its last pixel.
    for (size_t label = 0; label < fLastPiece.size(); ++label)
        if (fLastPiece[label] >= 0 && !kept(size_t(fLastPiece[label])))
            spList[label].Kind = kBackground;
}

void TSuperPixelPieces::PaintPiece(TIntVector& dirty, size_t piece, int32_t kind, std::vector<TRun>* changed) const
{
    for (int32_t k = fFirstRun[piece]; k < fFirstRun[piece + 1]; ++k) {
        const TRun& r = fRuns[size_t(fPieceRuns[size_t(k)])];
        std::fill_n(dirty.begin() + r.Start, r.Length, kind);
        if (changed)
            changed->push_back(r);
    }
}

void TSuperPixelPieces::Paint(TIntVector& dirty, const std::vector<int32_t>& kinds, std::vector<int32_t>& shown,
                              std::vector<TRun>* changed) const
{
    dirty.resize(fSize);
    // A shown without one entry per piece (a first paint, or one sized for another table) forces
    // every run to be written.
    if (shown.size() != kinds.size()) {
        for (const TRun& r : fRuns)
            std::fill_n(dirty.begin() + r.Start, r.Length, kinds[size_t(r.Piece)]);
        if (changed)
            changed->insert(changed->end(), fRuns.begin(), fRuns.end());
        shown = kinds;
        return;
    }
    for (size_t p = 0; p < kinds.size(); ++p)
        if (kinds[p] != shown[p]) {
            PaintPiece(dirty, p, kinds[p], changed);
            shown[p] = kinds[p];
        }
}

void TSuperPixelPieces::PaintLabel(TIntVector& dirty, int32_t label, int32_t kind, std::vector<int32_t>& shown,
                                   std::vector<TRun>* changed) const
{
    // Without per-piece shown values every piece of label is painted and shown is left alone;
    // dirty is not resized here, so it must already hold Size() values.
    for (int32_t k = fFirstPiece[size_t(label)]; k < fFirstPiece[size_t(label) + 1]; ++k) {
        const size_t p = size_t(fLabelPieces[size_t(k)]);
        if (shown.size() == fPieceLabel.size()) {
            if (shown[p] == kind)
                continue;
            shown[p] = kind;
        }
        PaintPiece(dirty, p, kind, changed);
    }
}

void TSuperPixelPieces::FillLabels(TIntVector& labels) const
{
    labels.resize(fSize);
    // The runs of a Valid table cover every pixel, so every value of labels is written.
    for (const TRun& r : fRuns)
        std::fill_n(labels.begin() + r.Start, r.Length, fPieceLabel[size_t(r.Piece)]);
}

void TSuperPixelPieces::FillKinds(TIntVector& dirty, const std::vector<int32_t>& kinds) const
{
    dirty.resize(fSize);
    for (const TRun& r : fRuns)
        std::fill_n(dirty.begin() + r.Start, r.Length, kinds[size_t(r.Piece)]);
}
