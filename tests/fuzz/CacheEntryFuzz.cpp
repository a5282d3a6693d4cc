// A thumbnail cache entry, as anything that may write the user's cache folder could leave it. The
// first byte chooses: odd, the rest is the whole entry file; even, the rest follows the header and
// the key of the photograph looked up, and the checksum is appended, so that the summary and the
// thumbnail are read. A photograph made from an entry that is found is then used as the intake
// and the table use one, without pixel data.
#include "FuzzCommon.h"
#include "Streams.h"
#include "TTooth.h"
#include "ThumbnailCache.h"

#include <QCryptographicHash>
#include <QImage>

namespace {

void WriteInt64(TStreamOut& s, int64_t value)
{
    s.WriteRaw(&value, 8);
}

// As the cache writes a stamp: the path's UTF-16 units, size, modified, changed, inode.
void WriteStamp(TStreamOut& s, const TFileStamp& stamp)
{
    StreamWriteInt(s, int32_t(stamp.Path.size()));
    s.WriteRaw(stamp.Path.utf16(), size_t(stamp.Path.size()) * 2);
    for (int64_t v : {stamp.Size, stamp.Modified, stamp.Changed, int64_t(stamp.Inode)})
        WriteInt64(s, v);
}

struct TSetting {
    TThumbnailCache Cache{Fuzz::PathOf("cache")};
    TFileStamp Bitmap{Fuzz::PathOf("A11001.bmp"), 921654, 1'700'000'000'123'456'789, 1'700'000'001'000'000'007, 4711};
    TFileStamp Result{Fuzz::PathOf("A11001.sp"), 40290, 1'700'000'002'000'000'000, 1'700'000'003'000'000'000, 4712};
    QString EntryFile;
    QByteArray Header; // magic and version, taken from an entry the cache wrote

    TSetting()
    {
        TCacheEntry entry{Bitmap, Result, {}};
        entry.Summary.Thumbnail = QImage(3, 2, QImage::Format_RGB32);
        entry.Summary.Thumbnail.fill(Qt::green);
        Cache.Store(entry);
        const QStringList files = QDir(Cache.Folder()).entryList(QDir::Files);
        if (files.size() != 1)
            abort();
        EntryFile = QDir(Cache.Folder()).filePath(files.front());
        QFile f(EntryFile);
        if (!f.open(QIODevice::ReadOnly))
            abort();
        Header = f.read(8);
    }
};

QByteArray EntryBytes(const TSetting& setting, const uint8_t* data, size_t size)
{
    if (data[0] & 1)
        return QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    TStreamOut s;
    s.WriteRaw(setting.Header.constData(), size_t(setting.Header.size()));
    WriteStamp(s, setting.Bitmap);
    WriteStamp(s, setting.Result);
    s.WriteRaw(data + 1, size - 1);
    QByteArray bytes(s.Bytes.data(), qsizetype(s.Bytes.size()));
    return bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::QuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TSetting setting;
    if (size == 0)
        return 0;
    const QByteArray bytes = EntryBytes(setting, data, size);
    Fuzz::WriteFile(setting.EntryFile, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    const std::optional<TCacheEntry> found = setting.Cache.Find(setting.Bitmap, setting.Result);
    if (!found)
        return 0;
    const QImage& thumbnail = found->Summary.Thumbnail;
    FUZZ_CHECK(thumbnail.width() <= MaxThumbnailSide && thumbnail.height() <= MaxThumbnailSide);
    TTooth tooth(setting.Bitmap.Path, 11, found->Summary, found->Bitmap, found->Result);
    for (int32_t i = -1; i <= 5; ++i)
        (void)tooth.GetParam(i);
    (void)tooth.Black();
    (void)tooth.HasMask();
    (void)tooth.Unsaved();
    const QImage small = tooth.Thumbnail(64);
    FUZZ_CHECK(small.width() <= 64 && small.height() <= 64);
    (void)tooth.Thumbnail(MaxThumbnailSide);
    return 0;
}
