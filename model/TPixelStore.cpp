#include "TPixelStore.h"

#include "TTooth.h"
#include "ThumbnailCache.h"

TPixelStore& TPixelStore::Instance()
{
    static TPixelStore store;
    return store;
}

void TPixelStore::Count(int32_t Delta)
{
    const int32_t now = fLoaded += Delta;
    for (int32_t peak = fPeak.load(); now > peak && !fPeak.compare_exchange_weak(peak, now);) {
    }
}

bool TPixelStore::HasMaskLocked(const TTooth& Tooth)
{
    return Tooth.fResidency.Loaded ? !Tooth.Mask.empty() : Tooth.fResidency.HasMask;
}

void TPixelStore::LoadLocked(TTooth& Tooth)
{
    TResidency& r = Tooth.fResidency;
    // Counted once the bitmap is in: a photograph that cannot be read any more changes nothing.
    Tooth.LoadPixels(r.HasMask, [&] {
        r.Loaded = true;
        Count(1);
    });
}

void TPixelStore::BeginLoaded(TTooth& Tooth)
{
    std::lock_guard lock(Tooth.fResidency.Lock);
    LoadLocked(Tooth);
}

void TPixelStore::BeginKept(TTooth& Tooth, bool HasMask, const QImage& Thumb)
{
    std::lock_guard lock(Tooth.fResidency.Lock);
    Tooth.fResidency.HasMask = HasMask;
    Tooth.fResidency.Thumb = Thumb;
}

TPixelLease TPixelStore::Lease(TTooth* Tooth)
{
    if (!Tooth)
        return {};
    TResidency& r = Tooth->fResidency;
    std::lock_guard lock(r.Lock);
    if (!r.Loaded)
        LoadLocked(*Tooth);
    ++r.Leases;
    return TPixelLease(Tooth);
}

void TPixelStore::Release(TTooth& Tooth) noexcept
{
    std::function<void()> store;
    {
        std::lock_guard lock(Tooth.fResidency.Lock);
        if (--Tooth.fResidency.Leases == 0)
            ReleaseLocked(Tooth, store);
    }
    if (store)
        store();
}

bool TPixelStore::ReleasePixels(TTooth& Tooth)
{
    std::function<void()> store;
    bool gone;
    {
        std::lock_guard lock(Tooth.fResidency.Lock);
        if (Tooth.fResidency.Leases == 0)
            ReleaseLocked(Tooth, store);
        gone = !Tooth.fResidency.Loaded;
    }
    if (store)
        store();
    return gone;
}

void TPixelStore::DiscardUnsaved(TTooth& Tooth)
{
    std::function<void()> store;
    {
        std::lock_guard lock(Tooth.fResidency.Lock);
        Tooth.fResidency.Discard = true;
        if (Tooth.fResidency.Leases == 0)
            ReleaseLocked(Tooth, store);
    }
    if (store)
        store();
}

void TPixelStore::ReleaseLocked(TTooth& Tooth, std::function<void()>& Store)
{
    TResidency& r = Tooth.fResidency;
    if (!r.Loaded)
        return;
    if (r.Discard) {
        // What could not be saved goes with the pixels: the record is again what the files hold.
        Tooth.RevertToSaved();
        r.Discard = false;
    } else if (Tooth.UnsavedWith(!Tooth.Mask.empty())) {
        return;
    }
    r.HasMask = !Tooth.Mask.empty();
    r.Thumb = Tooth.ThumbnailOf(r.Thumb, ThumbSide);
    if (std::shared_ptr<TThumbnailCache> cache = ThumbnailCache()) {
        // Stored only under the stamps of the files the values came from, and only while the files
        // still carry them: an entry under another program's newer files would report this older
        // summary for them from then on. Written once the lock is gone.
        TCacheEntry entry;
        {
            std::lock_guard stamps(Tooth.fStampLock);
            entry.Bitmap = Tooth.fBitmapStamp;
            entry.Result = Tooth.fResultStamp;
        }
        if (!entry.Bitmap.Path.isEmpty() && !entry.Result.Path.isEmpty() &&
            entry.Bitmap == TFileStamp::Of(Tooth.fname) && entry.Result == TFileStamp::Of(Tooth.StatFileName())) {
            entry.Summary = Tooth.Summary(r.Thumb, r.HasMask);
            Store = [cache = std::move(cache), entry = std::move(entry)] { cache->Store(entry); };
        }
    }
    Tooth.DropPixels();
    r.Loaded = false;
    Count(-1);
}

void TPixelStore::Forget(const TTooth& Tooth)
{
    if (Tooth.fResidency.Loaded)
        Count(-1);
}

bool TPixelStore::PixelsLoaded(const TTooth& Tooth)
{
    std::lock_guard lock(Tooth.fResidency.Lock);
    return Tooth.fResidency.Loaded;
}

bool TPixelStore::HasMask(const TTooth& Tooth)
{
    std::lock_guard lock(Tooth.fResidency.Lock);
    return HasMaskLocked(Tooth);
}

QImage TPixelStore::Thumbnail(const TTooth& Tooth, int32_t MaxSide)
{
    // Locked: a worker may let this photograph's pixels go meanwhile (a reference it held).
    std::lock_guard lock(Tooth.fResidency.Lock);
    return Tooth.ThumbnailOf(Tooth.fResidency.Thumb, MaxSide);
}

void TPixelStore::UseThumbnailCache(std::shared_ptr<TThumbnailCache> Cache)
{
    std::lock_guard lock(fCacheLock);
    fCache = std::move(Cache);
}

std::shared_ptr<TThumbnailCache> TPixelStore::ThumbnailCache() const
{
    std::lock_guard lock(fCacheLock);
    return fCache;
}

TPixelLease& TPixelLease::operator=(TPixelLease&& Other) noexcept
{
    if (this != &Other) {
        reset();
        fTooth = std::exchange(Other.fTooth, nullptr);
    }
    return *this;
}

void TPixelLease::reset() noexcept
{
    if (TTooth* t = std::exchange(fTooth, nullptr))
        TPixelStore::Instance().Release(*t);
}
