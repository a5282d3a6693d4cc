// The 8-connected pieces of a segmentation's superpixels and which pieces touch, worked out once per
// segmentation, so that reclassifying costs in superpixels rather than in pixels. The table never
// changes once built: a background writer may read it while the photograph is edited further.
#pragma once

#include "Types.h"

#include <vector>

struct TSuperPixel;

class TSuperPixelPieces {
public:
    // A stretch of one label within one row.
    struct TRun {
        int64_t Start;
        int32_t Length;
        int32_t Piece;
    };

    // labels: width x height values in 0 .. numlabels - 1; anything else leaves the table not Valid.
    TSuperPixelPieces(const TIntVector& labels, int32_t width, int32_t height, int32_t numlabels);

    bool Valid() const { return fValid; }
    // Built from this very array of this size and layout.
    bool Matches(const TIntVector& labels, int32_t width, int32_t numlabels) const
    {
        return labels.data() == fLabels && labels.size() == fSize && width == fWidth && numlabels == fNumLabels;
    }
    size_t Pieces() const { return fPieceLabel.size(); }
    int32_t Width() const { return fWidth; }
    size_t Size() const { return fSize; }

    // Of the pixels whose superpixel is not background, keeps only the biggest 8-connected region (the
    // first in raster order among equals): kinds receives the class of every piece, and a superpixel
    // whose last pixel lies outside the region becomes background. red and green count the pixels of
    // each class kept.
    void SelectBiggest(std::vector<TSuperPixel>& spList, std::vector<int32_t>& kinds, int64_t& red,
                       int64_t& green) const;
    // Writes kinds into dirty over the runs of the pieces whose class differs from shown (of every
    // piece when shown has not one per piece), then shown = kinds. The runs written are added to
    // changed when given.
    void Paint(TIntVector& dirty, const std::vector<int32_t>& kinds, std::vector<int32_t>& shown,
               std::vector<TRun>* changed) const;
    // Writes kind over every pixel of label into dirty; shown and changed as for Paint.
    void PaintLabel(TIntVector& dirty, int32_t label, int32_t kind, std::vector<int32_t>& shown,
                    std::vector<TRun>* changed) const;
    // The label map the table was built from, and a class map from the class of every piece.
    void FillLabels(TIntVector& labels) const;
    void FillKinds(TIntVector& dirty, const std::vector<int32_t>& kinds) const;

private:
    void PaintPiece(TIntVector& dirty, size_t piece, int32_t kind, std::vector<TRun>* changed) const;

    bool fValid = false;
    const int32_t* fLabels = nullptr;
    size_t fSize = 0;
    int32_t fWidth = 0, fNumLabels = 0;
    std::vector<TRun> fRuns; // in raster order
    // Pieces are numbered in the raster order of their first pixel.
    std::vector<int32_t> fPieceLabel, fPieceArea;
    std::vector<int32_t> fLastPiece; // per label: the piece holding its last pixel; -1 without pixels
    std::vector<int32_t> fFirstNeighbour, fNeighbours; // pieces that touch, as offsets into fNeighbours
    std::vector<int32_t> fFirstRun, fPieceRuns;        // the runs of every piece, likewise
    std::vector<int32_t> fFirstPiece, fLabelPieces;    // the pieces of every label, likewise
};
