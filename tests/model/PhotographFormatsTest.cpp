// Photographs as cameras and raw converters write them: formats, depths, EXIF orientations, and
// damaged or special files, through the loader and through a measured photograph.
#include "BitmapLoader.h"
#include "DefaultIniFile.h"
#include "TTeeth.h"
#include "ToothFixture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scene with clear regions and some texture, so that a segmentation has something to find.
QImage Scene(int32_t w, int32_t h)
{
    QImage im(w, h, QImage::Format_RGB32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool tooth = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 6;
            const bool plaque = tooth && x < w / 2 && y < h / 2;
            const int32_t grain = (x * 7 + y * 13) % 9;
            im.setPixel(x, y, !tooth ? qRgb(10 + grain, 12, 8) : plaque ? qRgb(200 + grain, 60, 40) : qRgb(40, 190 + grain, 50));
        }
    return im;
}

// A JPEG with an EXIF block that holds only the orientation tag.
QByteArray JpegWithOrientation(const QImage& image, uint16_t orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    QByteArray tiff("II*\0\x08\0\0\0", 8);                         // little-endian, first directory at 8
    tiff += QByteArray("\x01\0\x12\x01\x03\0\x01\0\0\0", 10);      // one entry: tag 0x0112, SHORT, 1 value
    tiff += char(orientation & 255);
    tiff += char(orientation >> 8);
    tiff += QByteArray(6, '\0');                                   // value padding, no next directory
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(exif.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 255);
    return jpeg.left(2) + app1 + exif + jpeg.mid(2);
}

// Where a stored pixel (x, y) of a w x h image is shown under an EXIF orientation.
QPoint Shown(int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h)
{
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
    }
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class PhotographFormatsTest : public ToothFixture {
protected:
    QString Save(const QImage& image, const QString& name, const char* format)
    {
        const QString path = Path(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }

    void WriteBytes(const QString& name, const QByteArray& bytes)
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static QByteArray Bytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The loader's message, or "" when the file loads.
    static std::string Refusal(const QString& path)
    {
        try {
            LoadBitmapFile(path);
            return "";
        } catch (const TOrvixError& e) {
            return e.what();
        }
    }
};

// Every lossless format and depth gives the pixels of the bitmap exactly, and so the same
// segmentation and measurements.
TEST_F(PhotographFormatsTest, LosslessFormatsMeasureExactlyAsTheBitmap)
{
    const QImage scene = Scene(96, 64);
    const QImage grey = scene.convertToFormat(QImage::Format_Grayscale8);
    QImage translucent = scene.convertToFormat(QImage::Format_ARGB32);
    translucent.setPixel(3, 3, qRgba(200, 60, 40, 0)); // alpha is ignored, the colour kept
    const struct {
        const char* what;
        QImage image;
        const char* name;
        const char* format;
        int depth; // bits per pixel the file holds, as its reader says
        const QImage* same;
    } cases[] = {
        {"PNG 8-bit", scene, "P11000.png", "PNG", 32, &scene},
        {"PNG 16-bit", scene.convertToFormat(QImage::Format_RGBX64), "P11000 16.png", "PNG", 64, &scene},
        {"PNG grey", grey, "P11000 grey.png", "PNG", 8, &grey},
        {"PNG grey 16-bit", grey.convertToFormat(QImage::Format_Grayscale16), "P11000 g16.PNG", "PNG", 16, &grey},
        {"PNG palette", scene.convertToFormat(QImage::Format_Indexed8), "P11000 pal.png", "PNG", 8, nullptr},
        {"PNG with alpha", translucent, "P11000 alpha.png", "PNG", 32, nullptr},
        {"TIFF 8-bit", scene, "P11000.tif", "TIFF", 32, &scene},
        {"TIFF 16-bit", scene.convertToFormat(QImage::Format_RGBX64), "P11000 16.tiff", "TIFF", 64, &scene},
        {"TIFF grey", grey, "P11000 grey.TIF", "TIFF", 8, &grey},
    };
    for (const auto& c : cases) {
        const QString path = Save(c.image, c.name, c.format);
        EXPECT_EQ(QImageReader(path).read().depth(), c.depth) << c.what << ": the file is not what it says";
        const QImage loaded = LoadBitmapFile(path);
        ASSERT_EQ(loaded.format(), QImage::Format_RGB32) << c.what;
        EXPECT_EQ(PeekBitmapFile(path), loaded.size()) << c.what;
        const QImage expected = c.same ? *c.same : c.image.convertToFormat(QImage::Format_RGB32);
        const QString bmp = Save(expected.convertToFormat(QImage::Format_RGB32), "B11000.bmp", "BMP");
        QImage colours = expected.convertToFormat(QImage::Format_ARGB32);
        if (c.image.hasAlphaChannel())
            colours.setPixel(3, 3, qRgb(200, 60, 40));
        EXPECT_EQ(loaded, colours.convertToFormat(QImage::Format_RGB32)) << c.what;
        TIntImage direct, viaImage; // decoded into the photograph's memory where the reader allows
        LoadBitmapFile(path, direct);
        viaImage.Setbitmap(loaded);
        EXPECT_EQ(direct.img, viaImage.img) << c.what;

        TTooth fromFile(path, 11), fromBitmap(bmp, 11);
        fromFile.DoSuperpixel(40, 20, 0.3, 0);
        fromBitmap.DoSuperpixel(40, 20, 0.3, 0);
        EXPECT_EQ(fromFile.labels, fromBitmap.labels) << c.what;
        EXPECT_EQ(fromFile.RArea, fromBitmap.RArea) << c.what;
        EXPECT_EQ(fromFile.GArea, fromBitmap.GArea) << c.what;
        EXPECT_GT(fromFile.Area(), 0) << c.what;
    }
}

// A JPEG is lossy but close, and is turned as its EXIF orientation says, by the intake's header
// peek and by the decoder alike.
TEST_F(PhotographFormatsTest, JpegIsTurnedAsItsExifOrientationSays)
{
    const int32_t w = 48, h = 32;
    QImage quadrants(w, h, QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(220, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 220), qRgb(230, 230, 40)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            quadrants.setPixel(x, y, colours[(x >= w / 2) + 2 * (y >= h / 2)]);
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        const QString name = QString("P110%1.jpg").arg(orientation, 2, 10, QChar('0'));
        WriteBytes(name, JpegWithOrientation(quadrants, orientation));
        const QImage loaded = LoadBitmapFile(Path(name));
        const QSize shown = orientation >= 5 ? QSize(h, w) : QSize(w, h);
        EXPECT_EQ(loaded.size(), shown) << "orientation " << orientation;
        EXPECT_EQ(PeekBitmapFile(Path(name)), shown) << "orientation " << orientation;
        TIntImage direct, viaImage;
        LoadBitmapFile(Path(name), direct);
        viaImage.Setbitmap(loaded);
        EXPECT_EQ(direct.img, viaImage.img) << "orientation " << orientation;
        EXPECT_EQ(direct.Width(), shown.width()) << "orientation " << orientation;
        for (int32_t q = 0; q < 4; ++q) {
            const int32_t x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
            const QPoint at = Shown(orientation, x, y, w, h);
            EXPECT_TRUE(Near(loaded.pixel(at), colours[q], 12))
                << "orientation " << orientation << ", quadrant " << q << ": " << std::hex << loaded.pixel(at);
        }
    }
}

// A JPEG in CMYK, as print-oriented software writes it (tests/data/cmyk.jpg: red, a green square).
TEST_F(PhotographFormatsTest, CmykJpegIsConvertedToRgb)
{
    const QImage loaded = LoadBitmapFile(QStringLiteral(ORVIX_TEST_DATA "/cmyk.jpg"));
    ASSERT_EQ(loaded.size(), QSize(64, 48));
    EXPECT_TRUE(Near(loaded.pixel(5, 5), qRgb(200, 60, 40), 16)) << std::hex << loaded.pixel(5, 5);
    EXPECT_TRUE(Near(loaded.pixel(35, 25), qRgb(40, 190, 50), 16)) << std::hex << loaded.pixel(35, 25);
}

// Each format cut short, or with its data damaged, is an error that names the file; libjpeg
// completed a JPEG cut short with grey rows and Qt reported success.
TEST_F(PhotographFormatsTest, DamagedOrTruncatedFileOfEachFormatNamesIt)
{
    const QImage scene = Scene(96, 64);
    for (const char* format : {"BMP", "JPEG", "PNG", "TIFF"}) {
        const QString whole = Save(scene, QString("whole.%1").arg(format).toLower(), format);
        const QByteArray bytes = Bytes(whole);
        const QString suffix = QString(format).toLower();
        const struct {
            const char* what;
            QByteArray bytes;
        } damaged[] = {
            {"cut in half", bytes.left(bytes.size() / 2)},
            {"cut after its header", bytes.left(40)},
            {"not an image", QByteArray(2000, 'x')},
            {"empty", QByteArray()},
        };
        for (const auto& d : damaged) {
            const QString name = QString("P11000 %1.%2").arg(d.what, suffix);
            WriteBytes(name, d.bytes);
            const std::string why = Refusal(Path(name));
            EXPECT_NE(why.find(Path(name).toStdString()), std::string::npos) << format << ", " << d.what << ": " << why;
        }
    }
}

// A named pipe called *.bmp or *.sp blocked the intake for ever in open(), and a link to /dev/zero
// was read until memory ran out.
TEST_F(PhotographFormatsTest, SpecialFilesAreRefusedWithoutWaitingAndNamed)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("P11000.bmp")).constData(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(Path("P12000.jpg")).constData()), 0);
    for (const QString& name : {QString("P11000.bmp"), QString("P12000.jpg")}) {
        for (auto read : {+[](const QString& p) { LoadBitmapFile(p); }, +[](const QString& p) { PeekBitmapFile(p); }}) {
            try {
                read(Path(name));
                ADD_FAILURE() << name.toStdString() << " was read";
            } catch (const TOrvixError& e) {
                EXPECT_NE(std::string(e.what()).find(Path(name).toStdString()), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
            }
        }
    }

    // A pipe or a link to /dev/zero as the result file: the photograph starts unsegmented and says why.
    auto t = Segmented(6, 4, Columns(6, 4, {0, 3, 6}), {0x00C800, 0xC80000}, "P13000.bmp");
    t->Appraise();
    for (const char* kind : {"pipe", "zero"}) {
        QFile::remove(t->StatFileName());
        const QByteArray sp = QFile::encodeName(t->StatFileName());
        ASSERT_EQ(kind == std::string("pipe") ? ::mkfifo(sp.constData(), 0644) : ::symlink("/dev/zero", sp.constData()), 0);
        TTooth back(t->fname, 13);
        EXPECT_FALSE(back.Done()) << kind;
        EXPECT_EQ(back.StatNote, "the result file cannot be read (it is not a regular file); it will be recalculated")
            << kind;
    }
}

// orvix-batch's header-only intake called a top-down RLE8 bitmap "not a readable bitmap", while the
// window decoded it and cached it, after which the same command measured it.
TEST_F(PhotographFormatsTest, TopDownRleBitmapIsReadByThePeekAndTheDecoderAlike)
{
    const QString fixture = QStringLiteral(ORVIX_TEST_DATA "/rle8-top-down-refused-by-batch-decoded-by-window.bmp");
    const QImage decoded = LoadBitmapFile(fixture);
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    EXPECT_EQ(PeekBitmapFile(fixture), decoded.size());
}

// P11000.bmp and P11000.jpg both mapped to P11000.sp: two photographs overwrote one result file.
TEST_F(PhotographFormatsTest, OneToothAndTimeInTwoFormatsAreDuplicatesWithTheirOwnResultFiles)
{
    EXPECT_EQ(ResultFileName("/s/v/P11000.bmp"), "/s/v/P11000.sp");
    EXPECT_EQ(ResultFileName("/s/v/P11000.BMP"), "/s/v/P11000.sp");
    EXPECT_EQ(ResultFileName("/s/v/P11000.jpg"), "/s/v/P11000.jpg.sp");
    EXPECT_EQ(ResultFileName("/s/v/P11000.tiff"), "/s/v/P11000.tiff.sp");

    ASSERT_TRUE(QDir(Dir.path()).mkpath("study/visit1"));
    const QImage scene = Scene(96, 64);
    const QString folder = Path("study/visit1/");
    for (const char* name : {"P11000.bmp", "P11000.JPG", "P21000.jpeg", "P22000.Png", "P23000.tif", "P24000.TIFF"})
        ASSERT_TRUE(scene.save(folder + name));
    ASSERT_TRUE(scene.save(folder + "P25000.gif.txt", "PNG")) << "not a photograph's name";
    TTeeth study(1);
    ASSERT_TRUE(study.LoadFolder(Path("study"), {}).empty());
    EXPECT_EQ(study.PhotographCount(), 6);
    EXPECT_TRUE(study.IntakeNotes().contains(QString("tooth 11 at time point 0 has 2 photographs: %1P11000.bmp, "
                                                     "%1P11000.JPG; %1P11000.bmp is used")
                                                 .arg(folder)))
        << study.IntakeNotes().join('\n').toStdString();
    for (const auto& series : study)
        for (const auto& tooth : *series) {
            const TPixelLease lease = tooth->Lease();
            tooth->DoSuperpixel(40, 20, 0.3, 0);
        }
    EXPECT_TRUE(QFile::exists(folder + "P11000.sp"));
    EXPECT_TRUE(QFile::exists(folder + "P11000.JPG.sp"));
}
