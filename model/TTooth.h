// One photograph of one tooth at one examination: its images, segmentation, classes, mask,
// parameters, measurements and transforms, and its result file beside the photograph.
//
// Its pixel data (Raw, Image, Contour, labels, Dirty, Mask, SPList) are in memory only while
// something holds a TPixelLease on it; TPixelStore.h says which thread may touch what.
#pragma once

#include "TIntImage.h"
#include "TPixelStore.h"
#include "TSuperPixelPieces.h"
#include "TSuperpose.h"
#include "TToothRecord.h"
#include "ThumbnailCache.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

class TToothInTime;
class TTooth;

// Classes of a superpixel and values of TTooth::Dirty.
enum TKind : int32_t { kBackground = 0, kGreen = 1, kRed = 2 };

// The result file stores this as a 28-byte record with three filler bytes after Fixed.
struct TSuperPixel {
    int32_t Red = 0, Green = 0, Blue = 0; // sums while the table is built, then truncated means
    bool Fixed = false;                   // class set by hand
    int32_t Kind = kBackground;
    int32_t Area = 0;       // pixels with this label
    int32_t MaskedArea = 0; // of which inside the mask
    int32_t Intensity() const { return std::max({Red, Green, Blue}); }
};
static_assert(sizeof(TSuperPixel) == 28);
using TSPVector = std::vector<TSuperPixel>;

// Everything a result file holds, taken from a photograph on the thread that owns it, so that the
// file can be written on another thread while the photograph changes again. WriteResultFile is the
// only reader of the maps: how they are obtained is TTooth::ResultSnapshot's business.
struct TResultSnapshot {
    QString Path;             // the result file
    bool Segmented = false;   // false: nothing is written
    int32_t Version = 0;      // 6 or 7
    int32_t Width = 0, Height = 0; // of Raw
    uint64_t Fingerprint = 0; // of Raw; version 7 only
    TToothRecord Record;
    TSPVector SPList;
    std::shared_ptr<const TIntVector> labels, Dirty, Mask;
    // Instead of labels and Dirty, which the write then works out: the segmentation's pieces and
    // the class of every piece. Taking these costs in superpixels, not in pixels.
    std::shared_ptr<const TSuperPixelPieces> Pieces;
    std::vector<int32_t> PieceKinds;
    // The bookkeeping once the file is written: the saved state and the hand-set count.
    bool HasMask = false;
    int32_t HandSet = 0;
};

// Writes Snapshot's result file exactly as TTooth::SaveStat does (atomically; nothing when not
// segmented) and returns its stamp, empty when another file took its place at once. Throws
// SaveStat's TOrvixError. Any thread; touches no photograph.
TFileStamp WriteResultFile(const TResultSnapshot& Snapshot);

class TTooth : public TToothRecord {
public:
    // Loads the bitmap fname and then its result file. Throws TOrvixError naming the file when the
    // bitmap cannot be read.
    TTooth(const QString& fname, int32_t ID);
    // A photograph known from the thumbnail cache: nothing is decoded until it is leased. Bitmap and
    // Result are the files Summary was made from (the entry's key); empty when not known.
    TTooth(const QString& fname, int32_t ID, const TPhotographSummary& Summary, const TFileStamp& Bitmap = {},
           const TFileStamp& Result = {});
    ~TTooth();
    TTooth(const TTooth&) = delete;
    TTooth& operator=(const TTooth&) = delete;

    TToothInTime* Parent = nullptr; // not owned; set by the study
    int32_t ID = 0;
    QString fname;
    QString tname;
    TIntImage Raw;     // as loaded, never changed
    TIntImage Image;   // Raw through TransPars: what is analysed
    TIntImage Contour; // Image with overlays, for display
    int32_t TimePoint = 0;
    double Time = 0;
    TIntVector labels; // superpixel label per pixel of Image; empty when unsegmented
    TIntVector Dirty;  // class per pixel; empty when unsegmented
    TIntVector Mask;   // 1 inside the tooth mask; empty when none is set
    TSPVector SPList;
    // SPnumber, Compactness, BGThreshold, RGThreshold, TransPars, NELMPars, NelmDone, DisableMask,
    // numlabels, Cleanliness, RArea, GArea, MaxIntensity: the record (TToothRecord.h).

    // The first photograph of this photograph's tooth in time order, its alignment reference
    // (itself for the first); nullptr when it belongs to no tooth series.
    TTooth* Reference() const;

    // Pixel data (TPixelStore.h). A new photograph has them in memory until ReleasePixels or its
    // first lease ends.
    TPixelLease Lease() { return TPixelStore::Instance().Lease(this); }
    bool PixelsLoaded() const { return TPixelStore::Instance().PixelsLoaded(*this); }
    bool ReleasePixels() { return TPixelStore::Instance().ReleasePixels(*this); }
    // State that only memory holds: a transform moved by hand, classes or parameters not yet
    // saved. Such a photograph keeps its pixel data until it is saved or DiscardUnsaved.
    bool Unsaved() const;
    // Gives up what only memory holds, for a photograph whose results could not be saved: the
    // record returns to the state last loaded or saved and the pixel data go once no lease holds
    // them (at once when none does). Any thread.
    void DiscardUnsaved() { TPixelStore::Instance().DiscardUnsaved(*this); }
    // Size of Raw, also while the pixel data are out of memory.
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    // A tooth mask is set (whether or not DisableMask), also while the pixel data are out of memory.
    bool HasMask() const { return TPixelStore::Instance().HasMask(*this); }
    // Superpixels whose class was set by hand, as last read or saved; also while the pixel data
    // are out of memory. Any thread.
    int32_t HandSet() const { return fHandSet; }

    bool Done() const { return numlabels > 0; }
    // Segmented, and no superpixel is brighter than black (a failed flash, a lens cap): such a
    // photograph has no tooth, whatever the thresholds.
    bool Black() const { return Done() && MaxIntensity <= 0; }
    double Param(int32_t i) const { return GetParam(i); }

    // Segmentation (superpixel library). The four-argument form stores its parameters first.
    // SPnumber above MaxSuperpixels is lowered to it (whatever set it: the settings, an option, a
    // result file); 0 or less gives no superpixels. Returns 1 when superpixels were produced, else
    // 0 (then labels and Dirty are emptied and nothing else changes). Throws SaveStat's error when
    // the result file cannot be written.
    double DoSuperpixel(int32_t SPNumber, double aCompactness, double aBGThreshold, double aRGThreshold);
    double DoSuperpixel();
    // Discards the segmentation; parameters, mask, transforms and the file on disk stay.
    void DeleteSuperPixels();
    // To be called after labels were written from outside (an undo step restoring a segmentation):
    // the table of superpixel pieces that classification reads is worked out again. It cannot tell
    // by itself, since an assignment may reuse the same buffer.
    // Likewise after Mask was written from outside.
    void MaskChanged()
    {
        fMaskCounted = false;
        fMaskCopy.reset();
    }
    void LabelsChanged()
    {
        fPieces.reset();
        fShown.clear();
        fMaskCounted = false;
    }

    // Classification and measurement in memory: Classify, SelectBiggest, DrawDirty; nothing is saved.
    // Classes tells that only the thresholds or superpixels' classes (SetSP) changed since the last
    // Evaluate, Appraise or DrawDirty: then the mask shares are not counted again, and only the
    // pixels whose class changed, and the outlines around them, are written.
    enum class TEvaluate { All, Classes };
    void Evaluate(TEvaluate What = TEvaluate::All);
    // Evaluate, then SaveStat.
    void Appraise();
    // Classes of the superpixels not set by hand, from the thresholds and the mask.
    void Classify();
    // Keeps the biggest 8-connected tooth region of the superpixels' classes: fills Dirty, sets the
    // superpixels outside it to background and measures RArea and GArea. Works on the pieces of the
    // superpixels, built once per segmentation; SelectBiggestByPixels does the same pixel by pixel
    // and gives the same result.
    void SelectBiggest();
    void SelectBiggestByPixels();
    void CalcStatByPixels();
    double Area() const { return RArea + GArea; }
    double RGRatio() const { return GArea != 0 ? RArea / GArea : 100; }
    double RPercent() const { return Area() != 0 ? 100 * RArea / Area() : 0; }
    // 0 Area, 1 RArea, 2 GArea, 3 RGRatio, 4 RPercent; 0 for any other index.
    double GetParam(int32_t i) const;
    // Hand classification: no reclassification, drawing or saving. Out-of-range superpixels are ignored.
    void SetSP(int32_t SPNum, int32_t Index);
    void DecSP(int32_t SPNum);
    // The current tooth region becomes the mask (segmented photographs only); saves.
    void SetMask();
    // Copies othertooth's mask, scaled corner to corner, and reclassifies.
    void SetMask(const TTooth& othertooth);

    // Result file (see ResultFileName): photo.bmp -> photo.sp, photo.jpg -> photo.jpg.sp. SaveStat writes nothing when unsegmented and never
    // replaces the old file unless the new one was written completely; a result file whose
    // permissions do not let this process write it is not replaced either, and a replaced one keeps
    // its mode (and its group where allowed). Throws TOrvixError naming the file when the save
    // fails (full disk, folder or file not writable); the photograph in memory is unaffected.
    void SaveStat() const;
    // What SaveStat would write now, with maps of its own: the owner's thread.
    TResultSnapshot ResultSnapshot() const { return MakeSnapshot(false); }
    // All-or-nothing: true when the whole file (version 6 or 7) was read and describes this
    // photograph (values in range, areas those of the class map, superpixel means those of Raw
    // through the stored transform; in version 7 also Raw's size and fingerprint); then Image is
    // Raw through the stored transform. Otherwise false, nothing changed, and StatNote says why
    // when a file was there but not used (also one that is not a regular file: it is never opened).
    bool LoadStat();
    QString StatFileName() const;
    // The version SaveStat writes: that of the result file last read, else the settings'
    // (DefaultResultFileVersion). Version 7 stores the maps compressed and a fingerprint of Raw, so
    // that any change of the photograph is found; version 6 is what other programs read.
    int32_t ResultFileVersion() const;
    // 6 or 7 for the saves from now on; throws TOrvixError for any other.
    void SetResultFileVersion(int32_t Version);
    QString StatNote; // why LoadStat did not use an existing result file; empty otherwise

    // Alignment onto the reference photograph of this photograph's tooth: its first photograph in
    // time order, or nullptr when the photograph belongs to no tooth series (then nothing happens).
    // - Reference == this: the first photograph is marked aligned (NelmDone) and keeps its transform
    //   and Image; it is never fitted and never re-rendered, so other photographs' fits may read
    //   its Image meanwhile.
    // - NelmDone set: no fit; TransPars := NELMPars, Image is re-rendered from Raw when that changes
    //   the geometry, and the display image is redrawn.
    // - Otherwise one TSuperpose fit of Raw onto Reference->Image from the current TransPars; then
    //   Image := Raw through the new TransPars, NELMPars := TransPars, display redrawn, NelmDone set.
    // If the fit throws (a photograph black in its centre, TOrvixError) nothing of this photograph
    // has changed. Writes this photograph only and reads Reference->Image: a batch worker may align
    // its photograph while others align theirs against the same reference.
    void Superpose(bool Deform, const TOnShow& Showproc, const TTooth* Reference);
    // The same with the first photograph of Parent as the reference; defined with the study, which
    // knows the time order of a tooth's photographs.
    void Superpose(bool Deform, const TOnShow& Showproc);
    // AlignmentCorrelation of Image with reference.Image (how well their edges match over the
    // region the fit compares, and whether that match peaks at the alignment): 1 is a perfect
    // match, below DoubtfulAlignQuality doubtful. Computed on demand.
    double AlignmentQuality(const TTooth& reference) const;
    // The last AlignmentQuality computed against reference, while neither photograph has moved since;
    // NaN otherwise. Kept without pixel data.
    double KnownQuality(const TTooth& reference) const;
    // Remembers Quality as this photograph's alignment quality against reference as both stand.
    void KnowQuality(const TTooth& reference, double Quality) const;

    // Display: normal view (class outlines white, mask outline magenta) and the inspection views
    // 0 classes, 1 intensity, 2..4 red/green/blue means.
    void DrawDirty();
    void DrawAll(int32_t What);
    // Contour scaled smoothly to at most MaxSide pixels on its longer side (never enlarged), for
    // overview thumbnails; a null image when there is no Contour. Without pixel data, the thumbnail
    // kept when they went (at most 512 pixels). Any thread that may read Contour.
    QImage Thumbnail(int32_t MaxSide = TPixelStore::ThumbSide) const
    {
        return TPixelStore::Instance().Thumbnail(*this, MaxSide);
    }

    // Builds SPList (truncated colour means, areas) and MaxIntensity from labels and numlabels;
    // labels outside 0 .. numlabels - 1 make the photograph unsegmented instead.
    void BuildSuperPixelTable();

private:
    friend class TPixelStore;
    friend class TResultWriter;
    // Borrowed: the maps point into this photograph, for a write made before anything changes.
    TResultSnapshot MakeSnapshot(bool Borrowed) const;
    // A write of the result file begins (its stamp no longer describes memory) or ended with the
    // file Stamp holding Snapshot; Current: no later write of it is under way.
    void NoteWriting() const;
    void NoteWritten(const TResultSnapshot& Snapshot, const TFileStamp& Stamp, bool Current) const;
    // PixelFingerprint(Raw), worked out once per load; 0: not yet known.
    uint64_t RawFingerprint() const;
    mutable std::atomic<uint64_t> fRawFingerprint{0};
    void CalcMaskedArea();
    void ClassifyWith(bool CountMask);
    void SetAreas(int64_t Red, int64_t Green);
    // The pieces of labels, for SelectBiggest; rebuilt when labels are no longer those they describe.
    std::shared_ptr<const TSuperPixelPieces> fPieces;
    const TSuperPixelPieces* Pieces();
    // What Evaluate(Classes) builds on: the class Dirty holds on every piece (empty when not known),
    // the outline marks Contour shows (bit 0 classes, bit 1 mask; empty when Contour shows something
    // else), the runs whose class changed since those were drawn, and the buffers they were drawn for.
    std::vector<int32_t> fShown, fKinds;
    bool fMaskCounted = false; // the superpixels' MaskedArea are those of Mask
    mutable std::shared_ptr<const TIntVector> fMaskCopy; // Mask as it stands, for the background writer
    std::vector<uint8_t> fOutline;
    std::vector<TSuperPixelPieces::TRun> fStale;
    struct TDrawn {
        const int32_t* Image = nullptr;
        const int32_t* Contour = nullptr;
        size_t Size = 0;
    } fDrawn;
    bool CanRedrawChanged() const;
    void RedrawChanged();
    // The record as last loaded or saved, which tells unsaved state from saved.
    struct TSavedState {
        TToothRecord Record;
        bool HasMask = false;
    };
    // HasMask as the store knows it: from Mask while the pixel data are in memory.
    bool UnsavedWith(bool HasMask) const;
    void NoteSaved(bool HasMask) const { NoteSaved(*this, HasMask); }
    void NoteSaved(const TToothRecord& Record, bool HasMask) const;
    void NoteSaved() const { NoteSaved(!Mask.empty()); }
    // For the store, with the photograph's residency lock held.
    void LoadPixels(bool HasMaskKept, const std::function<void()>& NowLoaded);
    void DropPixels();
    void RevertToSaved();
    QImage ThumbnailOf(const QImage& Kept, int32_t MaxSide) const;
    // What is kept of the photograph without its pixel data, for the thumbnail cache.
    TPhotographSummary Summary(const QImage& Thumbnail, bool HasMask) const;
    void SetSize();

    int32_t fResultVersion = 0; // of the result file last read; 0: none read
    mutable std::atomic<int32_t> fHandSet{0}; // written by the thread that uses the photograph
    void CountHandSet() const;
    int32_t CountedHandSet() const; // from SPList
    mutable TResidency fResidency; // the store's; see TPixelStore.h
    int32_t fWidth = 0, fHeight = 0;
    mutable TSavedState fSaved;
    // The files the values in memory come from: the bitmap as read, the result file as read or last
    // saved (stamped before reading, after writing). A cache entry goes only under these stamps, so
    // that files rewritten meanwhile by another program are never paired with this older summary.
    // Path empty: not known (a failed save), and nothing is stored. Guarded by fStampLock, a leaf:
    // nothing else is locked while it is held but the photograph's own residency lock.
    mutable std::mutex fStampLock;
    mutable TFileStamp fBitmapStamp, fResultStamp;
    struct TQuality {
        double Value = std::numeric_limits<double>::quiet_NaN();
        TTransPars Own, Reference;
        TFileStamp RefBitmap, RefResult; // the reference's files when Value was computed
    };
    mutable TQuality fQuality;
};

bool SameTransPars(const TTransPars& a, const TTransPars& b);

// A 64-bit hash of an image's size and colours (bits 0-23 of each pixel), which the compact result
// file keeps of the photograph it describes.
uint64_t PixelFingerprint(const TIntImage& image);

// The result file of a photograph, beside it: photo.bmp -> photo.sp, photo.jpg -> photo.jpg.sp (any
// other extension, or none, is kept).
QString ResultFileName(const QString& BitmapFile);

// Paints in pixels (width x height) every pixel with two or more not-yet-painted differently
// labelled neighbours, in raster order, which gives boundaries about one pixel wide.
void MarkContours(TIntVector& pixels, const TIntVector& labels, int32_t width, int32_t height,
                  int32_t colour);

// MarkContours' marking as bit of marks (clear beforehand).
void MarkOutline(std::vector<uint8_t>& marks, uint8_t bit, const TIntVector& labels, int32_t width, int32_t height);
// Row Y, columns X0 .. X1, of pixels whose label changed.
struct TOutlineSeed {
    int32_t Y, X0, X1;
};
// Brings bit of marks, made by MarkOutline, up to date after the labels of the seeds' pixels changed,
// visiting only the pixels it may reach; Changed gets the index of every pixel whose mark changed.
void UpdateOutline(std::vector<uint8_t>& marks, uint8_t bit, const TIntVector& labels, int32_t width,
                   int32_t height, const std::vector<TOutlineSeed>& seeds, const std::function<void(size_t)>& Changed);
