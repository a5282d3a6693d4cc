// The 8-connected pieces of a segmentation's superpixels and which pieces touch, worked out once per
// segmentation, so that reclassifying costs in superpixels rather than in pixels.
#pragma once

#include "Types.h"

#include <vector>

struct TSuperPixel;

class TSuperPixelPieces {
public:
    // labels: width x height values in 0 .. numlabels - 1; anything else leaves the table not Valid.
    TSuperPixelPieces(const TIntVector& labels, int32_t width, int32_t height, int32_t numlabels);

    bool Valid() const { return fValid; }
    // Built from this very array of this size and layout.
    bool Matches(const TIntVector& labels, int32_t width, int32_t numlabels) const
    {
        return labels.data() == fLabels && labels.size() == fSize && width == fWidth && numlabels == fNumLabels;
    }

    // Of the pixels whose superpixel is not background, keeps only the biggest 8-connected region (the
    // first in raster order among equals) and writes the class of every pixel into dirty; a superpixel
    // takes the class of its last pixel. red and green count the pixels of each class kept.
    void SelectBiggest(std::vector<TSuperPixel>& spList, TIntVector& dirty, int64_t& red, int64_t& green) const;

private:
    // A stretch of one label within one row.
    struct TRun {
        int64_t Start;
        int32_t Length;
        int32_t Piece;
    };
    bool fValid = false;
    const int32_t* fLabels = nullptr;
    size_t fSize = 0;
    int32_t fWidth = 0, fNumLabels = 0;
    std::vector<TRun> fRuns;
    // Pieces are numbered in the raster order of their first pixel.
    std::vector<int32_t> fPieceLabel, fPieceArea;
    std::vector<int32_t> fLastPiece; // per label: the piece holding its last pixel; -1 without pixels
    std::vector<int32_t> fFirstNeighbour, fNeighbours; // pieces that touch, as offsets into fNeighbours
};
