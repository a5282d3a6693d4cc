// Which photographs have their pixel data in memory. A study of hundreds of photographs fits in
// memory because a photograph's pixel data (Raw, Image, Contour, labels, Dirty, Mask, SPList) are
// there only while something holds a TPixelLease on it; its scalar record, size and display
// thumbnail always stay. The store loads them at the first lease, and at the last lease it lets
// them go unless memory holds something the files do not (TTooth::Unsaved). The process has one
// store, with counters for tests and benchmarks and the thumbnail cache that released photographs
// are written to.
//
// Who may touch what:
// - A photograph is used by one thread at a time: the UI thread, or the one batch or intake worker
//   it is handed to. That thread reads and writes its record and, while it holds a lease, its
//   pixel data.
// - Other threads may read a photograph's pixel data while they hold a lease on it and its owner
//   does not write them: the alignment reference's Image, read by every worker aligning a later
//   photograph of its tooth (the reference itself is never re-rendered by a fit).
// - Other threads may read its record at any time (the table, the chart): a reload writes only
//   the fields whose value changes (TToothRecord::UpdateFrom).
// - Leases, PixelsLoaded, HasMask, Thumbnail, ReleasePixels, DiscardUnsaved: any thread.
//
// Lock order: a photograph's residency lock is held while its pixel data are loaded or let go, and
// never together with another photograph's (a worker takes its reference's lease before its own,
// one after the other); the thumbnail cache's lock is never taken while holding one, since cache
// entries are written after the photograph's lock is released. The store's own lock guards only
// the cache pointer and is taken last (a leaf); the counters are atomics.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class TTooth;
class TThumbnailCache;

// Keeps a photograph's pixel data in memory while it lives; the last lease to go lets them go.
class TPixelLease {
public:
    TPixelLease() = default;
    TPixelLease(TPixelLease&& Other) noexcept : fTooth(std::exchange(Other.fTooth, nullptr)) {}
    TPixelLease& operator=(TPixelLease&& Other) noexcept;
    TPixelLease(const TPixelLease&) = delete;
    TPixelLease& operator=(const TPixelLease&) = delete;
    ~TPixelLease() { reset(); }

    void reset() noexcept;
    TTooth* get() const { return fTooth; }
    explicit operator bool() const { return fTooth != nullptr; }

private:
    friend class TPixelStore;
    explicit TPixelLease(TTooth* Tooth) : fTooth(Tooth) {}
    TTooth* fTooth = nullptr;
};

// The store's state of one photograph. A photograph carries one and never looks inside.
class TResidency {
    friend class TPixelStore;
    std::mutex Lock;
    int32_t Leases = 0;
    bool Loaded = false;
    bool Discard = false; // the pixel data go at the last lease even when unsaved
    bool HasMask = false; // kept while the pixel data are out of memory
    QImage Thumb;         // likewise: the display thumbnail, at most ThumbSide pixels
};

class TPixelStore {
public:
    static constexpr int32_t ThumbSide = 512;

    static TPixelStore& Instance();

    // Loads the pixel data when they are not in memory: the bitmap, then its result file. Throws
    // TOrvixError naming the file when the bitmap cannot be read any more. Tooth nullptr gives an
    // empty lease.
    TPixelLease Lease(TTooth* Tooth);
    bool PixelsLoaded(const TTooth& Tooth);
    // Lets the pixel data go when no lease holds them and nothing of them is unsaved; the display
    // thumbnail is kept (and stored in the thumbnail cache, when one is in use). Returns whether
    // they went.
    bool ReleasePixels(TTooth& Tooth);
    // For a photograph whose results cannot be kept (their save failed): at the last lease, or at
    // once when none is held, its record returns to the state last loaded or saved and its pixel
    // data go, unsaved or not.
    void DiscardUnsaved(TTooth& Tooth);
    // A tooth mask is set, also while the pixel data are out of memory.
    bool HasMask(const TTooth& Tooth);
    // Contour scaled to at most MaxSide pixels, or the kept thumbnail without pixel data.
    QImage Thumbnail(const TTooth& Tooth, int32_t MaxSide);

    // Photographs of the process with pixel data in memory, and the most there were at once since
    // the last ResetPeakLoaded.
    int32_t LoadedPhotographs() const { return fLoaded; }
    int32_t PeakLoadedPhotographs() const { return fPeak; }
    void ResetPeakLoaded() { fPeak = fLoaded.load(); }
    // The process's thumbnail cache (none by default): photographs store their summary and
    // thumbnail there when they let their pixel data go.
    void UseThumbnailCache(std::shared_ptr<TThumbnailCache> Cache);
    std::shared_ptr<TThumbnailCache> ThumbnailCache() const;

private:
    friend class TPixelLease;
    friend class TTooth;
    TPixelStore() = default;
    void Release(TTooth& Tooth) noexcept;
    // A photograph made from its bitmap starts in memory; one made from a summary starts without.
    void BeginLoaded(TTooth& Tooth);
    void BeginKept(TTooth& Tooth, bool HasMask, const QImage& Thumb);
    void LoadLocked(TTooth& Tooth); // with the photograph's lock held
    // Lets the pixel data go when nothing holds them; Store receives the cache entry's write, to be
    // made once the lock is released.
    void ReleaseLocked(TTooth& Tooth, std::function<void()>& Store);
    void Forget(const TTooth& Tooth); // its destructor
    static bool HasMaskLocked(const TTooth& Tooth);
    void Count(int32_t Delta);

    std::atomic<int32_t> fLoaded{0}, fPeak{0};
    mutable std::mutex fCacheLock;
    std::shared_ptr<TThumbnailCache> fCache;
};
