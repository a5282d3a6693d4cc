// make-demo-study: renders a small synthetic study with its answers (truth.csv).
#include "DemoScene.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace {

// One stream on stderr, shared by every message of the tool; each message ends in Qt::endl, which
// also flushes it.
QTextStream& Err()
{
    static QTextStream err(stderr);
    return err;
}

// An option left off keeps the value already in value, which is the TDemoOptions default. A
// present option must parse as an integer within low..high inclusive, or a message is printed and
// false returned with value unchanged.
bool ReadInt(const QCommandLineParser& parser, const QString& name, int32_t low, int32_t high, int32_t& value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int32_t v = parser.value(name).toInt(&ok);
    if (!ok || v < low || v > high) {
        Err() << "make-demo-study: --" << name << " must be a whole number from " << low << " to " << high
              << Qt::endl;
        return false;
    }
    value = v;
    return true;
}

bool ReadReal(const QCommandLineParser& parser, const QString& name, double low, double high, double& value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const double v = parser.value(name).toDouble(&ok);
    // The negated form also rejects NaN, for which both comparisons are false.
    if (!ok || !(v >= low && v <= high)) {
        Err() << "make-demo-study: --" << name << " must be a number from " << low << " to " << high << Qt::endl;
        return false;
    }
    value = v;
    return true;
}

bool ReadOptions(const QCommandLineParser& parser, TDemoOptions& o)
{
    // ReadInt works on int32_t, so the seed passes through a signed copy limited to 0..0x7fffffff;
    // the default seed already lies below that bound, so the mask leaves it as it is.
    int32_t seed = int32_t(o.Seed & 0x7fffffff);
    // The && chain stops at the first bad option, so at most one error is reported per run. The
    // --noise range starts at 0, so the uniform default noise (Noise below 0) is only kept by
    // leaving the option off.
    const bool ok = ReadInt(parser, "teeth", 1, 32, o.Teeth) && ReadInt(parser, "times", 1, 999, o.TimePoints) &&
                    ReadInt(parser, "width", 64, 16384, o.Width) && ReadInt(parser, "height", 64, 16384, o.Height) &&
                    ReadInt(parser, "seed", 0, 0x7fffffff, seed) && ReadReal(parser, "noise", 0, 100, o.Noise) &&
                    ReadReal(parser, "max-angle", 0, 90, o.MaxAngle) &&
                    ReadReal(parser, "max-shift", 0, 40, o.MaxShift) &&
                    ReadReal(parser, "max-scale", 0, 30, o.MaxScale) && ReadReal(parser, "blur", 0, 10, o.Blur) &&
                    ReadReal(parser, "soft-edges", 0, 20, o.SoftEdges) && ReadInt(parser, "glints", 0, 50, o.Glints) &&
                    ReadReal(parser, "vignette", 0, 0.9, o.Vignette) &&
                    ReadReal(parser, "visit-change", 0, 1, o.VisitChange) &&
                    ReadReal(parser, "plaque-change", 0, 1, o.PlaqueChange) && ReadReal(parser, "drift", 0, 0.5, o.Drift);
    o.Seed = uint32_t(seed);
    return ok;
}

// DIR must be new, empty or an earlier demo (recognised by its truth.csv), whose photographs,
// result files and species marker are then removed: stale result files would make the fresh
// photographs look calculated already.
bool PrepareFolder(const QString& folder)
{
    QDir dir(folder);
    // Hidden and system entries count as contents too, so a folder holding only such files is
    // refused unless it has a truth.csv.
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!dir.exists("truth.csv")) {
            Err() << "make-demo-study: " << folder << " is neither empty nor an earlier demo study" << Qt::endl;
            return false;
        }
        // Only the two photograph folders and the "feline" entry are removed. The old truth.csv
        // stays until WriteTruth replaces it, and other files are left in place.
        for (const QString& sub : {QString("visit1"), QString("visit2")})
            QDir(dir.filePath(sub)).removeRecursively();
        dir.remove("feline");
    }
    // mkpath also creates DIR itself and any missing parents, and succeeds when the folder already
    // exists.
    if (!dir.mkpath("visit1") || !dir.mkpath("visit2")) {
        Err() << "make-demo-study: cannot create " << folder << Qt::endl;
        return false;
    }
    return true;
}

QString Number(double v)
{
    // The shortest text that reads back as the same double, so truth.csv keeps the exact values,
    // e.g. 0.1 is written as "0.1" rather than with padding digits.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

bool WriteTruth(const QString& folder, const std::vector<TDemoPhoto>& photos)
{
    // QSaveFile writes to a temporary file and replaces truth.csv only on commit, so a failed
    // write leaves the previous file intact. Rows end in CRLF, in plan order (tooth, then time).
    QSaveFile file(QDir(folder).filePath("truth.csv"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out << "file,tooth,time,red_area,green_area,angle,shiftx,shifty,gain,scale\r\n";
    for (const TDemoPhoto& p : photos)
        out << p.File << ',' << p.Tooth << ',' << p.TimePoint << ',' << Number(p.RedArea) << ','
            << Number(p.GreenArea) << ',' << Number(p.Angle) << ',' << Number(p.Shiftx) << ','
            << Number(p.Shifty) << ',' << Number(p.Gain) << ',' << Number(p.Scale) << "\r\n";
    out.flush();
    return file.commit();
}

int Render(const QString& folder, const TDemoOptions& options, const QString& format)
{
    if (!PrepareFolder(folder))
        return 1;
    // Photos are taken by reference because RenderDemoPhoto fills in RedArea and GreenArea, and
    // those values must be in place before WriteTruth runs.
    std::vector<TDemoPhoto> photos = PlanDemoStudy(options);
    for (TDemoPhoto& p : photos) {
        const QImage im = RenderDemoPhoto(options, p);
        // Swaps the planned extension for the chosen format, e.g. "visit1/P11000.bmp" with jpg
        // keeps "visit1/P11000." and appends "jpg". The CSV then records the name actually
        // written.
        p.File = p.File.left(p.File.lastIndexOf('.') + 1) + format;
        const QString path = QDir(folder).filePath(p.File);
        // A camera's quality for JPEG; the other formats are lossless.
        if (!im.save(path, format.toUpper().toLatin1().constData(), format == "jpg" ? 92 : -1)) {
            Err() << "make-demo-study: cannot write " << path << Qt::endl;
            return 1;
        }
    }
    if (!WriteTruth(folder, photos)) {
        Err() << "make-demo-study: cannot write " << QDir(folder).filePath("truth.csv") << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

// Exit codes: 0 on success or --help, 2 for a usage error (bad parse, option, folder count or
// format), 1 when preparing, writing or rendering fails.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Renders a demo study of fluorescence tooth photographs into DIR (new, empty, or an earlier demo):\n"
        "the photographs in DIR/visit1 and DIR/visit2, and DIR/truth.csv with the true red and green share\n"
        "of every photograph in percent of the image and each photograph's displacement (the camera's\n"
        "rotation in degrees, shift in pixels with y down, lighting gain and zoom).");
    parser.addHelpOption();
    parser.addOptions({{"teeth", "Number of teeth, 1..32 (default 4).", "N"},
                       {"times", "Time points per tooth, 1..999 (default 3).", "N"},
                       {"width", "Image width in pixels (default 640).", "W"},
                       {"height", "Image height in pixels (default 480).", "H"},
                       {"seed", "Seed of the random layout (default 20261210).", "S"},
                       {"noise", "Camera noise: Gaussian, SIGMA grey levels per channel (default: uniform -3..3).",
                        "SIGMA"},
                       {"max-angle", "Largest rotation of later photographs, degrees (default 10).", "DEG"},
                       {"max-shift", "Largest shift of later photographs, percent of the width (default 8).", "PCT"},
                       {"max-scale", "Largest zoom of later photographs, percent either way (default 0).", "PCT"},
                       {"blur", "Camera blur: Gaussian, SIGMA pixels, 0..10 (default 0).", "SIGMA"},
                       {"soft-edges", "Soft edges of crown, plaque and gum: Gaussian, SIGMA pixels, 0..20 (default 0).",
                        "SIGMA"},
                       {"glints", "Specular glints on each crown, placed anew in every photograph, 0..50 (default 0).",
                        "N"},
                       {"vignette", "Share of brightness the corners lose, 0..0.9 (default 0).", "SHARE"},
                       {"visit-change",
                        "Change of the gum band's height and of the gum and background light between visits, "
                        "0..1 (default 0).",
                        "SHARE"},
                       {"plaque-change",
                        "Plaque seeds move by up to this share of their radius, resize and multiply, 0..1 (default 0).",
                        "SHARE"},
                       {"drift", "Brightness drift of each colour channel per photograph, 0..0.5 (default 0).",
                        "SHARE"},
                       {"format", "Photograph file format: bmp, jpg, png or tif (default bmp).", "FMT"}});
    parser.addPositionalArgument("DIR", "The study folder to create.");
    if (!parser.parse(app.arguments())) {
        Err() << "make-demo-study: " << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    TDemoOptions options;
    // ReadOptions prints its own message, so only the folder-count case needs one here; the second
    // size test tells the two failures apart.
    if (parser.positionalArguments().size() != 1 || !ReadOptions(parser, options)) {
        if (parser.positionalArguments().size() != 1)
            Err() << "make-demo-study: expected one study folder (see --help)" << Qt::endl;
        return 2;
    }
    // Lowercased, so "JPG" is accepted. The lowercase form becomes the file extension, and the
    // uppercase form is passed to QImage::save as the format name.
    const QString format = parser.isSet("format") ? parser.value("format").toLower() : QString("bmp");
    if (!QStringList{"bmp", "jpg", "png", "tif"}.contains(format)) {
        Err() << "make-demo-study: --format must be bmp, jpg, png or tif" << Qt::endl;
        return 2;
    }
    // RenderDemoPhoto throws std::runtime_error when the tooth reaches the frame's edge. That
    // error and any other std::exception end the run with exit code 1, leaving whatever
    // photographs were already written.
    try {
        return Render(parser.positionalArguments().front(), options, format);
    } catch (const std::exception& e) {
        Err() << "make-demo-study: " << e.what() << Qt::endl;
        return 1;
    }
}
