/*
 * Exercises a disk cache that keeps one summary per photograph, keyed by the stamps of its bitmap
 * and its result file. TFileStamp::Of reads size, modification and change time in nanoseconds and
 * the inode; FullEntry builds an entry with every field away from its default; Store writes it and
 * Find returns it only while both stamps still match. Reals are compared bit for bit and
 * thumbnails pixel by pixel, so any field the file format drops or rounds shows. Further tests
 * change the photographed files, damage stored entries, bound the cache's byte total to force
 * trimming, and store from several threads at once.
 */
#include "QtPrinters.h"
#include "ThumbnailCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>

// Lets gtest print stamps in failure messages as path, size, both times and inode instead of raw
// bytes.
void PrintTo(const TFileStamp& s, std::ostream* os)
{
    *os << '{' << s.Path.toStdString() << ", " << s.Size << ", " << s.Modified << ", " << s.Changed << ", "
        << s.Inode << '}';
}

namespace {

// Stamps hold times as nanoseconds in an int64, so seconds are scaled by this, as the change time
// is built from stat further down.
constexpr int64_t Second = 1'000'000'000;
// An arbitrary moment in 2023, with nanoseconds that no millisecond clock keeps.
constexpr int64_t Then = 1'700'000'000 * Second + 123'456'789;

// Sets access and modification time together; Then splits into tv_sec 1'700'000'000 and tv_nsec
// 123'456'789, so the nanoseconds reach the file system unrounded.
void SetModified(const QString& path, int64_t ns)
{
    const timespec t{time_t(ns / Second), long(ns % Second)};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    // Truncate matters: a shorter damage such as the empty or eight-byte one must replace the
    // whole entry, not overwrite its start.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadAll(const QString& path)
{
    // An unopenable file reads as an empty array.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage RandomImage(int w, int h, uint32_t seed)
{
    // The same seed gives the same pixels, so a stored thumbnail can be made again for comparison,
    // as RandomImage(7, 5, 2) is after the replacing Store.
    std::mt19937 random(seed);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, 0xff000000u | (random() & 0xffffffu));
    return image;
}

TTransPars Pars(double first)
{
    TTransPars p;
    // Each field gets the next third from first: Pars(1) gives 1/3, 2/3, 1, 4/3 and so on. Thirds
    // are not exact in binary, so any rounding in storage shows, and the two starts keep TransPars
    // and NELMPars apart so a swap would show too.
    double* fields[] = {&p.cosa, &p.sina, &p.fAngle, &p.Shiftx, &p.Shifty, &p.Scalex, &p.Scaley, &p.Coeff};
    for (double* f : fields)
        *f = first++ / 3;
    return p;
}

// Every field away from its default, so that a field left out of the file shows.
TCacheEntry FullEntry(const TFileStamp& bitmap, const TFileStamp& result, uint32_t seed = 1)
{
    TCacheEntry e{bitmap, result, {}};
    TPhotographSummary& m = e.Summary;
    m.Width = 640;
    m.Height = 480;
    m.Record.DisableMask = true;
    m.HasMask = true;
    m.HandSet = 3;
    m.Record.numlabels = 397;
    m.Record.SPnumber = 400;
    m.Record.TransPars = Pars(1);
    m.Record.NELMPars = Pars(-20);
    m.Record.NelmDone = true;
    m.Record.Compactness = 20.5;
    m.Record.BGThreshold = 0.45;
    m.Record.RGThreshold = -0.125;
    m.Record.Cleanliness = 0.8125;
    m.Record.RArea = 1234.5;
    // Negative zero: a bitwise check tells it from 0.0, so a lost sign fails.
    m.Record.GArea = -0.0;
    m.Record.MaxIntensity = 251;
    // Non-ASCII letters and a character outside the basic plane, so the note must survive a full
    // Unicode round trip.
    m.StatNote = QString::fromUtf8("Größe geändert \u2013 \U0001F9B7");
    // The inode has its top bit set, so it must be kept as an unsigned 64-bit value.
    m.RefBitmap = {"/study/visit1/P11000.bmp", 921654, Then - 7, Then + 5, 0x8000'0000'0000'0011u};
    m.RefResult = {"/study/visit1/P11000.sp", 5120, Then + 9, Then + 11, 4711};
    m.Thumbnail = RandomImage(7, 5, seed);
    return e;
}

void ExpectSameBits(double a, double b, const char* name)
{
    // memcmp on the representation makes a NaN equal itself and -0.0 differ from 0.0, which
    // EXPECT_EQ would judge the other way.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << name << ": " << a << " and " << b;
}

void ExpectSamePars(const TTransPars& a, const TTransPars& b)
{
    // Compares the whole parameter block bitwise in one step.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

void ExpectSamePixels(const QImage& a, const QImage& b)
{
    // The size is asserted before the loop so mismatched images never index beyond the smaller
    // one; differing pixels are counted to give one failure, not one per pixel.
    ASSERT_EQ(a.isNull(), b.isNull());
    EXPECT_EQ(a.format(), b.format());
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

void ExpectSameEntry(const TCacheEntry& a, const TCacheEntry& b)
{
    EXPECT_EQ(a.Bitmap, b.Bitmap);
    EXPECT_EQ(a.Result, b.Result);
    const TPhotographSummary &x = a.Summary, &y = b.Summary;
    // Grouped into arrays so a single failure shows every integer of both entries side by side.
    EXPECT_EQ((std::array{x.Width, x.Height, x.Record.numlabels, x.Record.SPnumber, x.Record.MaxIntensity}),
              (std::array{y.Width, y.Height, y.Record.numlabels, y.Record.SPnumber, y.Record.MaxIntensity}));
    EXPECT_EQ((std::array{x.Record.DisableMask, x.HasMask, x.Record.NelmDone}),
              (std::array{y.Record.DisableMask, y.HasMask, y.Record.NelmDone}));
    EXPECT_EQ(x.HandSet, y.HandSet);
    ExpectSamePars(x.Record.TransPars, y.Record.TransPars);
    ExpectSamePars(x.Record.NELMPars, y.Record.NELMPars);
    ExpectSameBits(x.Record.Compactness, y.Record.Compactness, "Compactness");
    ExpectSameBits(x.Record.BGThreshold, y.Record.BGThreshold, "BGThreshold");
    ExpectSameBits(x.Record.RGThreshold, y.Record.RGThreshold, "RGThreshold");
    ExpectSameBits(x.Record.Cleanliness, y.Record.Cleanliness, "Cleanliness");
    ExpectSameBits(x.Record.RArea, y.Record.RArea, "RArea");
    ExpectSameBits(x.Record.GArea, y.Record.GArea, "GArea");
    ExpectSameBits(x.Quality, y.Quality, "Quality");
    EXPECT_EQ(x.StatNote, y.StatNote);
    EXPECT_EQ(x.RefBitmap, y.RefBitmap);
    EXPECT_EQ(x.RefResult, y.RefResult);
    ExpectSamePixels(x.Thumbnail, y.Thumbnail);
}

class ThumbnailCacheTest : public testing::Test {
protected:
    QTemporaryDir Dir;

    // The cache gets a subfolder of the temporary directory, so files the tests write beside it,
    // like the photographs, never count as cache files.
    QString Folder() const { return Dir.filePath("cache"); }
    QString Path(const QString& name) const { return Dir.filePath(name); }

    // A file of size bytes modified at Then.
    QString MakeFile(const QString& name, int size = 100)
    {
        const QString path = Path(name);
        WriteAll(path, QByteArray(size, 'x'));
        SetModified(path, Then);
        return path;
    }

    // Every file in the cache folder.
    QStringList CacheFiles() const { return QDir(Folder()).entryList(QDir::Files, QDir::Name); }

    // Counts every file in the folder, foreign ones included, so the bound checks cover all the
    // folder holds.
    int64_t CacheBytes() const
    {
        int64_t total = 0;
        for (const QString& name : CacheFiles())
            total += QFileInfo(QDir(Folder()).filePath(name)).size();
        return total;
    }

    // Stores entry and returns the path of the file it added.
    QString StoreNew(TThumbnailCache& cache, const TCacheEntry& entry)
    {
        // The added file is found by comparing listings, so this only works for a bitmap not yet
        // in the cache; a replaced entry adds no name and fails the test.
        const QStringList before = CacheFiles();
        cache.Store(entry);
        for (const QString& name : CacheFiles())
            if (!before.contains(name))
                return QDir(Folder()).filePath(name);
        ADD_FAILURE() << "Store added no file";
        return QString();
    }
};

TEST_F(ThumbnailCacheTest, StampsKeepNanosecondsAndMarkMissingFiles)
{
    const QString path = MakeFile("P11000.bmp", 321);
    SetModified(path, Then + 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The change time cannot be set, so it is read back after SetModified, which itself moves it.
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * Second + st.st_ctim.tv_nsec;
    EXPECT_EQ(TFileStamp::Of(path), (TFileStamp{path, 321, Then + 1, changed, uint64_t(st.st_ino)}));

    const TFileStamp missing = TFileStamp::Of(Path("P11000.sp"));
    // A missing file has size -1 and time 0, its change time and inode left at their defaults.
    EXPECT_EQ(missing, (TFileStamp{Path("P11000.sp"), -1, 0}));
    // An empty path gives the all-default stamp.
    EXPECT_EQ(TFileStamp::Of(QString()), TFileStamp());
}

TEST_F(ThumbnailCacheTest, DefaultFolderIsUnderTheUsersCacheLocation)
{
    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(Path("xdg")));
    const QString folder = TThumbnailCache::DefaultFolder();
    // The variable is restored before the check, so the test leaves the environment as it found
    // it.
    old.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", old);
    EXPECT_EQ(folder, Path("xdg") + "/orvix/thumbnails");
}

TEST_F(ThumbnailCacheTest, EntriesComeBackWithEveryField)
{
    const TFileStamp bitmap = TFileStamp::Of(MakeFile("P11000.bmp"));
    const TFileStamp result = TFileStamp::Of(MakeFile("P11000.sp"));
    // Quality left NaN: compared bit for bit, as every real is.
    TCacheEntry full = FullEntry(bitmap, result);
    // No result file yet, no thumbnail, an alignment quality, an empty note.
    TCacheEntry bare = FullEntry(TFileStamp::Of(MakeFile("P21000.bmp")), TFileStamp::Of(Path("P21000.sp")));
    // This entry's result stamp is of a file never made, so it also checks storing a result of
    // size -1.
    bare.Summary.Thumbnail = QImage();
    bare.Summary.Quality = 0.875;
    bare.Summary.StatNote.clear();
    // A thumbnail with transparency keeps its format, which PNG does not know.
    TCacheEntry premultiplied = FullEntry(TFileStamp::Of(MakeFile("P31000.bmp")), result);
    premultiplied.Summary.Thumbnail = QImage(4, 3, QImage::Format_ARGB32_Premultiplied);
    premultiplied.Summary.Thumbnail.fill(QColor(255, 0, 0, 255));
    // One fully transparent pixel among opaque ones, so a premultiplied image must keep both its
    // format and its alpha.
    premultiplied.Summary.Thumbnail.setPixel(1, 1, qRgba(0, 0, 0, 0));

    TThumbnailCache cache(Folder());
    for (const TCacheEntry* e : {&full, &bare, &premultiplied})
        cache.Store(*e);
    for (const TCacheEntry* e : {&full, &bare, &premultiplied}) {
        SCOPED_TRACE(e->Bitmap.Path.toStdString());
        const std::optional<TCacheEntry> found = cache.Find(e->Bitmap, e->Result);
        ASSERT_TRUE(found);
        ExpectSameEntry(*found, *e);
    }
}

TEST_F(ThumbnailCacheTest, StoreReplacesTheEntryOfTheSameBitmap)
{
    const TFileStamp bitmap = TFileStamp::Of(MakeFile("P11000.bmp"));
    const TFileStamp before = TFileStamp::Of(Path("P11000.sp"));
    const TFileStamp after = TFileStamp::Of(MakeFile("P11000.sp"));
    TThumbnailCache cache(Folder());
    // Same bitmap, result first missing then present, and thumbnail seeds 1 then 2: the second
    // Store must replace the first, which the seed-2 pixels confirm.
    cache.Store(FullEntry(bitmap, before, 1));
    cache.Store(FullEntry(bitmap, after, 2));

    EXPECT_EQ(CacheFiles().size(), 1);
    EXPECT_FALSE(cache.Find(bitmap, before));
    const std::optional<TCacheEntry> found = cache.Find(bitmap, after);
    ASSERT_TRUE(found);
    ExpectSamePixels(found->Summary.Thumbnail, RandomImage(7, 5, 2));
}

// A photograph whose bitmap or result file changed after its entry was stored.
struct TMissCase {
    const char* Name;
    // Whether the result file exists when the entry is stored; ResultAppeared needs it absent.
    bool ResultAtStore;
    std::function<void(const QString& bitmap, const QString& result)> Change;
};

void PrintTo(const TMissCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ThumbnailCacheMissTest : public ThumbnailCacheTest, public testing::WithParamInterface<TMissCase> {};

TEST_P(ThumbnailCacheMissTest, ChangedFilesFindNothingAndKeepTheEntry)
{
    const QString bitmap = MakeFile("P11000.bmp");
    const QString result = GetParam().ResultAtStore ? MakeFile("P11000.sp") : Path("P11000.sp");
    TThumbnailCache cache(Folder());
    const TCacheEntry entry = FullEntry(TFileStamp::Of(bitmap), TFileStamp::Of(result));
    cache.Store(entry);
    ASSERT_TRUE(cache.Find(TFileStamp::Of(bitmap), TFileStamp::Of(result)));

    GetParam().Change(bitmap, result);
    const std::pair now(TFileStamp::Of(bitmap), TFileStamp::Of(result));
    // Guards the case itself: if the change left both stamps equal, a miss would prove nothing.
    ASSERT_NE(now, std::pair(entry.Bitmap, entry.Result));
    EXPECT_FALSE(cache.Find(now.first, now.second));
    EXPECT_EQ(CacheFiles().size(), 1); // not damaged, only out of date: the next Store replaces it
}

void Append(const QString& path)
{
    // Grows the file by one byte; the time is then set back so the size differs.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("y");
    f.close();
    SetModified(path, Then); // only the size tells
}

// Other bytes of the same size, and the modification time set back as `touch -d` does.
void Replace(const QString& path)
{
    // Same size, other bytes, written in place so the inode stays and the time is set back: only
    // the change time differs from the stored stamp.
    WriteAll(path, QByteArray(int(QFileInfo(path).size()), 'z'));
    SetModified(path, Then);
}

// Swapped by renaming with a photograph of the same size and time, as on a file system with
// whole seconds where both were copied within one.
void SwapWithTwin(const QString& path)
{
    // Three renames swap the files through a parked name, so the path then names another inode of
    // equal size and time, and the old file lives on as the twin.
    const QString twin = path + ".twin", parked = path + ".parked";
    WriteAll(twin, QByteArray(int(QFileInfo(path).size()), 'z'));
    SetModified(twin, Then);
    ASSERT_TRUE(QFile::rename(path, parked));
    ASSERT_TRUE(QFile::rename(twin, path));
    ASSERT_TRUE(QFile::rename(parked, twin));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ThumbnailCacheMissTest,
    testing::Values(TMissCase{"BitmapGrew", true, [](const QString& b, const QString&) { Append(b); }},
                    TMissCase{"BitmapTouched", true,
                              [](const QString& b, const QString&) { SetModified(b, Then + Second); }},
                    TMissCase{"ResultGrew", true, [](const QString&, const QString& r) { Append(r); }},
                    TMissCase{"ResultRewrittenInTheSameMillisecond", true,
                              [](const QString&, const QString& r) { SetModified(r, Then + 1); }},
                    TMissCase{"ResultAppeared", false,
                              [](const QString&, const QString& r) { WriteAll(r, QByteArray(100, 'x')); }},
                    TMissCase{"BitmapReplacedAndItsTimeSetBack", true,
                              [](const QString& b, const QString&) { Replace(b); }},
                    TMissCase{"BitmapSwappedByRenaming", true,
                              [](const QString& b, const QString&) { SwapWithTwin(b); }},
                    TMissCase{"ResultReplacedAndItsTimeSetBack", true,
                              [](const QString&, const QString& r) { Replace(r); }},
                    TMissCase{"ResultDisappeared", true,
                              [](const QString&, const QString& r) { ASSERT_TRUE(QFile::remove(r)); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ThumbnailCacheTest, DamagedEntriesFindNothingAndAreRemoved)
{
    const TFileStamp bitmap = TFileStamp::Of(MakeFile("P11000.bmp"));
    const TFileStamp result = TFileStamp::Of(MakeFile("P11000.sp"));
    TThumbnailCache cache(Folder());
    const QString file = StoreNew(cache, FullEntry(bitmap, result));
    const QByteArray good = ReadAll(file);
    // Over 100 bytes, so cutting 20 bytes or keeping only 8 leaves a truncated entry, not an empty
    // one.
    ASSERT_GT(good.size(), 100);

    struct TDamage {
        std::string Name;
        QByteArray Bytes;
        bool Kept;
    };
    std::vector<TDamage> damages = {
        {"empty", QByteArray(), false},
        {"header only", good.left(8), false},
        {"cut before the checksum", good.left(good.size() - 20), false},
        {"last byte missing", good.chopped(1), false},
        {"one byte more", good + 'z', false},
        {"text", "not an entry at all", false},
    };
    std::mt19937 random(13);
    QByteArray garbage(good.size(), Qt::Uninitialized);
    for (char& c : garbage)
        c = char(random());
    damages.push_back({"garbage", garbage, false});
    // Bytes 4-7 hold the version: an entry of another version is left to the program that wrote it.
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray flipped = good;
        // Flipping one bit of every byte in turn means every byte but the version must be covered
        // by the check.
        flipped[i] = char(flipped[i] ^ 0x10);
        damages.push_back({"byte " + std::to_string(i) + " flipped", flipped, i >= 4 && i < 8});
    }

    for (const TDamage& d : damages) {
        SCOPED_TRACE(d.Name);
        // A removed file is made again here under the same name, which Find still looks up for
        // these stamps.
        WriteAll(file, d.Bytes);
        EXPECT_FALSE(cache.Find(bitmap, result));
        EXPECT_EQ(QFileInfo::exists(file), d.Kept);
    }
    // Restoring the good bytes must make the entry found again, so the damaged cases failed only
    // because of their bytes.
    WriteAll(file, good);
    EXPECT_TRUE(cache.Find(bitmap, result));
}

// Thumbnails are made at most 512 pixels on a side; a larger one, with a valid checksum, is not
// decoded (an 8192 x 8192 PNG of a few hundred kilobytes costs gigabytes).
TEST_F(ThumbnailCacheTest, EntriesWithAnOversizedThumbnailAreDamaged)
{
    const TFileStamp bitmap = TFileStamp::Of(MakeFile("P11000.bmp"));
    const TFileStamp result = TFileStamp::Of(MakeFile("P11000.sp"));
    TThumbnailCache cache(Folder());
    // One side one pixel over the limit each time; the other side is 1 pixel.
    for (const QSize size : {QSize(MaxThumbnailSide + 1, 1), QSize(1, MaxThumbnailSide + 1)}) {
        TCacheEntry entry = FullEntry(bitmap, result);
        entry.Summary.Thumbnail = QImage(size, QImage::Format_RGB32);
        entry.Summary.Thumbnail.fill(Qt::green);
        const QString file = StoreNew(cache, entry);
        EXPECT_FALSE(cache.Find(bitmap, result)) << size.width() << " x " << size.height();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    TCacheEntry largest = FullEntry(bitmap, result);
    // Exactly at the limit, and three rows: still decoded and found.
    largest.Summary.Thumbnail = RandomImage(MaxThumbnailSide, 3, 5);
    cache.Store(largest);
    EXPECT_TRUE(cache.Find(bitmap, result));
}

TEST_F(ThumbnailCacheTest, TrimRemovesTheLeastRecentlyUsedFirst)
{
    TThumbnailCache cache(Folder());
    std::vector<TCacheEntry> entries;
    std::vector<QString> files;
    for (int i = 0; i < 4; ++i) {
        const QString name = QString("P%1000").arg(11 + i);
        entries.push_back(
            FullEntry(TFileStamp::Of(MakeFile(name + ".bmp")), TFileStamp::Of(MakeFile(name + ".sp"))));
        files.push_back(StoreNew(cache, entries.back()));
        // Ages one second apart, so entry 0 is oldest and 3 newest before the Find below.
        SetModified(files.back(), Then + i * Second);
    }
    // Used last, so newest, although stored first.
    ASSERT_TRUE(cache.Find(entries[0].Bitmap, entries[0].Result));
    // What a Store cut short by a crash leaves, older than every entry; and a file that is not the
    // cache's, which neither counts nor goes.
    const QString leftover = Folder() + "/0123.entry.AbCdEf";
    WriteAll(leftover, QByteArray(50, 'x'));
    SetModified(leftover, Then - Second);
    const QString foreign = Folder() + "/notes.txt";
    WriteAll(foreign, QByteArray(100'000, 'x'));
    SetModified(foreign, Then - Second);

    // The bound holds exactly entries 0 and 3, so Trim must drop 1 and 2, the least recently used
    // once 0 was read, and the 100 000-byte foreign file must not count, or nothing would fit.
    const int64_t bound = QFileInfo(files[0]).size() + QFileInfo(files[3]).size();
    // A second cache object on the same folder trims it, so the age order must come from the
    // files, not from memory of one object.
    TThumbnailCache(Folder(), bound).Trim();

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QFileInfo::exists(files[size_t(i)]), i == 0 || i == 3) << i;
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(cache.Find(entries[3].Bitmap, entries[3].Result));
}

TEST_F(ThumbnailCacheTest, StoringStaysWithinTheBoundAndKeepsTheNewestEntry)
{
    const TFileStamp result = TFileStamp::Of(MakeFile("P11000.sp"));
    // Paths of one length and one thumbnail: entries of one size.
    const auto entry = [&](int i) {
        return FullEntry(TFileStamp::Of(MakeFile(QString("P%1000.bmp").arg(10 + i))), result);
    };
    TThumbnailCache unbounded(Folder());
    // Three and a half entries: three fit, so after each Store at least two remain along with the
    // newest.
    const int64_t bound = QFileInfo(StoreNew(unbounded, entry(0))).size() * 7 / 2;

    TThumbnailCache cache(Folder(), bound);
    for (int i = 1; i < 12; ++i) {
        SCOPED_TRACE(i);
        const TCacheEntry e = entry(i);
        cache.Store(e);
        EXPECT_LE(CacheBytes(), bound);
        EXPECT_TRUE(cache.Find(e.Bitmap, e.Result));
    }
    EXPECT_GE(CacheFiles().size(), 2);
}

// Workers store their photographs' entries at once, and all of them the entry of one shared
// photograph; a small bound makes them trim while the others write.
class ThumbnailCacheThreadTest : public ThumbnailCacheTest, public testing::WithParamInterface<int64_t> {};

TEST_P(ThumbnailCacheThreadTest, ConcurrentStoresLeaveWholeEntries)
{
    constexpr int threads = 4, perThread = 20;
    const auto entry = [](int t, int i) {
        // Stamps are built directly for paths that do not exist; Find only compares them, so no
        // files are needed.
        const TFileStamp bitmap{QString("/study/t%1/P%2000.bmp").arg(t).arg(10 + i), 1000 + i, Then + i};
        return FullEntry(bitmap, {bitmap.Path.chopped(4) + ".sp", 50 + t, Then + t}, uint32_t(t * 100 + i));
    };
    const auto shared = [](int t) {
        // All threads store one bitmap with results of size t, so Store keeps replacing one entry
        // and at most one of the four can be found.
        return FullEntry({"/study/shared.bmp", 1, Then}, {"/study/shared.sp", t, Then}, uint32_t(1000 + t));
    };
    TThumbnailCache cache(Folder(), GetParam());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                cache.Store(entry(t, i));
                cache.Store(shared(t));
            }
        });
    for (std::thread& w : workers)
        w.join();

    int found = 0;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) {
            const TCacheEntry e = entry(t, i);
            if (const auto hit = cache.Find(e.Bitmap, e.Result)) {
                ++found;
                ExpectSamePixels(hit->Summary.Thumbnail, e.Summary.Thumbnail);
            }
        }
    int sharedFound = 0;
    for (int t = 0; t < threads; ++t)
        sharedFound += bool(cache.Find(shared(t).Bitmap, shared(t).Result));
    // Every file left must be a whole entry; a name other than .entry would be an unfinished
    // Store's leftover.
    EXPECT_LE(CacheBytes(), GetParam());
    for (const QString& name : CacheFiles())
        EXPECT_TRUE(name.endsWith(".entry")) << name.toStdString();
    // Unbounded, nothing is trimmed: all 80 private entries are found and exactly one shared one.
    // With 8000 bytes only some survive.
    if (GetParam() == TThumbnailCache::DefaultMaxBytes) {
        EXPECT_EQ(found, threads * perThread);
        EXPECT_EQ(sharedFound, 1);
    } else {
        EXPECT_GT(found + sharedFound, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, ThumbnailCacheThreadTest,
                         testing::Values(TThumbnailCache::DefaultMaxBytes, 8000),
                         [](const auto& info) {
                             // Names the two cases by bound so a failure shows which one ran.
                             return info.param == TThumbnailCache::DefaultMaxBytes ? "Unbounded" : "Small";
                         });

} // namespace
