// orvix-batch as a user runs it: the built executable, with APPDATA pointing at a temporary
// folder so that the user's own settings are never read or written.
#include "Export.h"
#include "OpenpyxlReader.h"
#include "QtPrinters.h"
#include "TTooth.h"
#include "ZipBomb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include <sys/wait.h>

namespace {

// What one run of the executable left behind: the exit status, standard output as raw bytes for
// JSON parsing and byte comparison, and standard error as text for substring checks.
struct TRun {
    int Exit = -1; // -1: crashed or timed out
    QByteArray Out;
    QString Err;
};

// Parses --json output, one JSON object per non-empty line. A line that does not parse fails the
// test but still adds an empty object, so the count of lines stays that of the output.
std::vector<QJsonObject> JsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            lines.push_back(doc.object());
        }
    return lines;
}

// truth.csv: relative file name -> (red, green) in percent of the image.
std::map<QString, std::pair<double, double>> ReadTruth(const QString& study)
{
    std::map<QString, std::pair<double, double>> truth;
    QFile f(QDir(study).filePath("truth.csv"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Starts at 1 to skip the header row. Field 0 is the relative file name and fields 3 and 4 the
    // red and green percents, so a row with fewer than five fields, such as the empty one after
    // the last newline, is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        if (fields.size() >= 5)
            truth[QString::fromUtf8(fields[0])] = {fields[3].toDouble(), fields[4].toDouble()};
    }
    return truth;
}

// Every .sp result file anywhere under the study, found recursively. An empty list is how the
// tests show that nothing was calculated or saved.
QStringList ResultFiles(const QString& study)
{
    QStringList files;
    QDirIterator it(study, {"*.sp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The whole file, or an empty array when it cannot be opened, so a missing file compares equal to
// an empty one.
QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A workbook of ours with one block of one tooth at time point 0.
void WriteOneBlockWorkbook(const QString& path)
{
    // Laid out as an export block is read back in AlignNewOnTheDemoStudy: the study name at the
    // top left, "Time" in the first column, and then for columns 2 to 6 a tooth name "T", one
    // measurement name each and a value of 1.0 at time point 0.
    TCells cells = {{1, 1, QString("S")}, {2, 1, QString("Time")}, {4, 1, 0}};
    for (int32_t p = 0; p < 5; ++p) {
        cells.push_back({2, p + 2, QString("T")});
        cells.push_back({3, p + 2, QString(MeasurementNames[size_t(p)])});
        cells.push_back({4, p + 2, 1.0});
    }
    WriteExportFile(path, TExportFormat::Xlsx, cells);
}

// Whether process Pid has a handler for Signal (SigCgt in /proc/<pid>/status).
bool Catches(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

// Each test gets a fresh temporary folder holding the studies it makes, the settings under
// appdata, the cache and the temporary folder the child is given; all of it goes away with the
// fixture.
class BatchCliTest : public testing::Test {
protected:
    QTemporaryDir Dir;

    QString Path(const QString& name) const { return Dir.filePath(name); }
    QString Settings() const { return Path("appdata/orvix/orvix.ini"); }
    QString Temp() const
    {
        // Created on every call, so the folder exists before a child is started with TMPDIR
        // pointing at it.
        QDir(Dir.path()).mkpath("tmp");
        return Path("tmp");
    }

    // Points the child's APPDATA, XDG_CACHE_HOME and TMPDIR into Dir, so its settings, cache and
    // temporary export folders stay inside the test. ASSERT_TRUE in a void helper returns only
    // from the helper; the calling test goes on.
    void Start(QProcess& p, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", Path("appdata"));
        env.insert("XDG_CACHE_HOME", Path("cache"));
        env.insert("TMPDIR", Temp());
        p.setProcessEnvironment(env);
        p.start(ORVIX_BATCH, args);
        ASSERT_TRUE(p.waitForStarted());
    }

    static TRun Collect(QProcess& p)
    {
        TRun r;
        // Waits up to ten minutes. A timeout or a crash leaves Exit at -1, and the output read so
        // far is still kept for the failure messages.
        if (p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit)
            r.Exit = p.exitCode();
        r.Out = p.readAllStandardOutput();
        r.Err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    TRun Run(const QStringList& args)
    {
        QProcess p;
        Start(p, args);
        return Collect(p);
    }

    // Makes a study with the demo-study generator in Dir/name. A failed generator fails the test,
    // but the path is returned all the same.
    QString Demo(const QString& name, const QStringList& options = {})
    {
        QProcess p;
        p.start(MAKE_DEMO_STUDY, options + QStringList{Path(name)});
        EXPECT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
        return Path(name);
    }

    // One tooth at two time points, small and quick.
    QString SmallDemo(const QString& name) { return Demo(name, {"--teeth", "1", "--times", "2", "--width", "160", "--height", "120"}); }
};

// Each case must exit with 2, with its message on stderr and nothing on stdout. Afterwards no
// result file may exist and no export file named in the cases may have changed, so the arguments
// are checked before any photograph is processed or any export is written.
TEST_F(BatchCliTest, BadUsageMissingFolderEmptyStudyAndForeignExportExitWithTwo)
{
    const QString small = SmallDemo("small");
    QDir(Dir.path()).mkpath("empty/visit1");
    QFile foreign(Path("notes.csv"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("\"my\",\"notes\"\r\n");
    foreign.close();
    // A workbook of ours worked on in a spreadsheet program, and one that unpacks to 80 MiB.
    ASSERT_TRUE(QFile::copy(ORVIX_TEST_DATA "/workbook-lost-chart-comment-style.xlsx", Path("edited.xlsx")));
    WriteOneBlockWorkbook(Path("ours.xlsx"));
    // bomb.xlsx is made from ours.xlsx; an empty string means it was written, otherwise it holds
    // the reason it was not.
    const QString failed = WriteZipBomb(Path("ours.xlsx"), Path("bomb.xlsx"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    const QByteArray edited = Contents(Path("edited.xlsx")), bomb = Contents(Path("bomb.xlsx"));
    // Each case is the argument list, the exit status expected and a piece of text that stderr
    // must contain.
    const struct {
        QStringList args;
        int exit;
        const char* message;
    } cases[] = {
        {{}, 2, "no study folder"},
        {{"--bogus", small}, 2, "bogus"},
        {{"--sp", "-3", small}, 2, "--sp"},
        {{Path("missing")}, 2, "no such folder"},
        {{Path("empty")}, 2, "holds no photographs"},
        {{"--export", Path("notes.csv"), small}, 2, "not an export"},
        {{"--export", Path("out.txt"), small}, 2, "--export"},
        {{"--bg", "1.5", small}, 2, "--bg wants a number from 0 to 1"},
        {{"--export", Path("missing/out.csv"), small}, 2, "does not exist"}, // checked before the run
        {{"--export", Path("edited.xlsx"), small},
         2,
         "the workbook holds content Orvix would not keep: export to a new file (it holds "},
        {{"--export", Path("bomb.xlsx"), small}, 2, "unpacks to more than 64 MiB"},
    };
    for (const auto& c : cases) {
        const TRun r = Run(c.args);
        EXPECT_EQ(r.Exit, c.exit) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.Err.contains(c.message)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    EXPECT_TRUE(ResultFiles(small).isEmpty()) << "nothing was calculated";
    EXPECT_EQ(Contents(Path("notes.csv")), "\"my\",\"notes\"\r\n");
    EXPECT_EQ(Contents(Path("edited.xlsx")), edited);
    EXPECT_EQ(Contents(Path("bomb.xlsx")), bomb);
    EXPECT_FALSE(QFile::exists(Path("out.txt")));

    // --help exits with 0 and prints the usage on stdout; each topic is a phrase the help text
    // must contain.
    const TRun help = Run({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_TRUE(help.Out.startsWith("Usage: orvix-batch"));
    for (const char* topic : {"--refit", "not fitted again", "visit1/P11000.bmp is", "~/.config/orvix/orvix.ini",
                              "written only to .xlsx", "it abandons the export and leaves FILE as it was"})
        EXPECT_TRUE(help.Out.contains(topic)) << topic;
}

// Unreadable photographs were missing from --json and from the count of failures.
TEST_F(BatchCliTest, UnreadablePhotographsAreInTheJsonAndCountAsFailed)
{
    const QString small = SmallDemo("small");
    // A later photograph that is black in the middle cannot be aligned; a junk file cannot be read.
    QImage black(160, 120, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(QDir(small).filePath("visit2/P11005.bmp"), "BMP"));
    QFile junk(QDir(small).filePath("visit2/P21000.bmp"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("junk");
    junk.close();

    const TRun r = Run({"--align", "--json", small});
    // Exit status 1 is expected when any photograph failed, even though the others were measured.
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(r.Err.contains("cannot read " + junk.fileName())) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("failed: " + QDir(small).filePath("visit2/P11005.bmp"))) << r.Err.toStdString();
    // "3 of 3" counts only the photographs that could be read. The junk file is counted among the
    // failures and still gets a JSON line, the fourth and last.
    EXPECT_TRUE(r.Err.contains("3 of 3 photographs processed")) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("; 2 failed")) << r.Err.toStdString();
    const std::vector<QJsonObject> lines = JsonLines(r.Out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0]["error"].isNull());
    EXPECT_TRUE(lines[1]["error"].isNull());
    EXPECT_TRUE(lines[2]["error"].isString());
    EXPECT_FALSE(lines[2]["aligned"].toBool());
    const QJsonObject& unreadable = lines[3];
    EXPECT_EQ(unreadable["file"].toString(), junk.fileName());
    EXPECT_EQ(unreadable["tooth"].toInt(), 21);
    EXPECT_EQ(unreadable["time"].toInt(), 0);
    EXPECT_TRUE(unreadable["error"].toString().contains("not a readable bitmap"))
        << unreadable["error"].toString().toStdString();
    // The measurements of a photograph that could not be read are present as null, not left out.
    for (const char* key : {"total_area", "red_area", "green_area", "rg_ratio", "red_percent"})
        EXPECT_TRUE(unreadable[key].isNull()) << key;
    // The same keys as a measured photograph, so a reader of the JSON needs no special case for
    // failures.
    EXPECT_EQ(QStringList(unreadable.keys()), QStringList(lines[0].keys()));
}

// A sub-folder that could not be listed and a photograph whose name is not valid UTF-8 were left
// out, with exit status 0.
TEST_F(BatchCliTest, UnlistedFoldersAndNamesAreFailuresAndTheRestIsMeasured)
{
    const QString small = SmallDemo("small");
    const QByteArray folder = QFile::encodeName(small);
    // The link visit3 in the study points to itself, so listing it fails with ELOOP.
    ASSERT_EQ(::symlink("visit3", (folder + "/visit3").constData()), 0);
    ASSERT_TRUE(QFile::copy(small + "/visit1/P11000.bmp", small + "/copy.bmp"));
    // A lone byte 0xE4 is not valid UTF-8, so this name cannot be decoded; the message shows the
    // byte escaped as \xE4.
    ASSERT_EQ(std::rename((folder + "/copy.bmp").constData(), (folder + "/visit1/P21000 Z\xe4hne.bmp").constData()), 0);

    const TRun r = Run({"--json", small});
    EXPECT_EQ(r.Exit, 1);
    for (const QString& line : {"cannot read " + small + "/visit3: " + QString::fromLocal8Bit(std::strerror(ELOOP)),
                                "cannot read " + small + "/visit1/P21000 Z\\xE4hne.bmp: the name is not valid UTF-8",
                                QString("2 of 2 photographs processed"), QString("; 2 failed")})
        EXPECT_TRUE(r.Err.contains(line)) << line.toStdString() << "\n" << r.Err.toStdString();
    const std::vector<QJsonObject> lines = JsonLines(r.Out);
    ASSERT_EQ(lines.size(), 4u);
    int32_t failed = 0;
    // Each of the two failures has a JSON line with an error string, beside the two photographs
    // that were measured.
    for (const QJsonObject& o : lines)
        failed += o["error"].isString();
    EXPECT_EQ(failed, 2);
}

// On a full disk no result file was saved, yet the batch said "0 failed" and exited 0.
TEST_F(BatchCliTest, FailedSaveIsAFailureOfThePhotograph)
{
    const QString small = SmallDemo("small");
    // A file-size limit of 512 bytes stands for a full disk; SIGXFSZ ignored, as it stays across exec.
    QProcess p;
    // Only APPDATA is set here, as Start is not used: the child has to be started through the
    // shell.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", Path("appdata"));
    p.setProcessEnvironment(env);
    // The script's "$0" and "$@" are the arguments that follow it, so exec replaces the shell with
    // the executable, which keeps the ignored signal and the size limit. A write past the limit
    // then fails with EFBIG instead of killing the process.
    p.start("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", ORVIX_BATCH, "--json", small});
    ASSERT_TRUE(p.waitForStarted());
    const TRun r = Collect(p);
    EXPECT_EQ(r.Exit, 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("failed: " + QDir(small).filePath("visit1/P11000.bmp") + ": cannot save the results to"))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(".sp: " + QString::fromLocal8Bit(std::strerror(EFBIG)))) << "the system's reason";
    EXPECT_TRUE(r.Err.contains("; 2 failed")) << r.Err.toStdString();
    // Every photograph's JSON line carries the save error.
    for (const QJsonObject& o : JsonLines(r.Out))
        EXPECT_TRUE(o["error"].toString().contains("cannot save")) << o["file"].toString().toStdString();
    // No result file is left behind, not even a partial one.
    EXPECT_TRUE(ResultFiles(small).isEmpty());
}

// The demo study after "Align NEW": the report, the truth of the demo, the export and its second
// block below the first, in one run of the expensive part.
TEST_F(BatchCliTest, AlignNewOnTheDemoStudy)
{
    const QString demo = Demo("demo");
    const QString book = Path("demo.xlsx");
    // One run that aligns, prints JSON and writes the workbook; the rest of the test checks its
    // output, and the expensive calculation is not repeated.
    const TRun first = Run({"--align", "--json", "--export", book, demo});
    ASSERT_EQ(first.Exit, 0) << first.Err.toStdString();
    EXPECT_TRUE(first.Err.contains("12 of 12 photographs processed")) << first.Err.toStdString();

    const std::vector<QJsonObject> lines = JsonLines(first.Out);
    ASSERT_EQ(lines.size(), 12u);
    const QStringList keys{"file", "tooth", "name", "time", "total_area", "red_area", "green_area", "rg_ratio",
                           "red_percent", "numlabels", "aligned", "transform", "align_quality", "error"};
    const QStringList transformKeys{"angle", "shiftx", "shifty", "scalex", "scaley", "coeff"};
    const auto truth = ReadTruth(demo);
    double largest = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const QJsonObject& o = lines[i];
        EXPECT_EQ(QStringList(o.keys()).size(), keys.size());
        for (const QString& k : keys)
            EXPECT_TRUE(o.contains(k)) << k.toStdString();
        for (const QString& k : transformKeys)
            EXPECT_TRUE(o["transform"].toObject()[k].isDouble()) << k.toStdString();
        const int time = o["time"].toInt();
        EXPECT_EQ(time, int(i % 3)) << "study order: teeth, then time points";
        const int teeth[] = {11, 21, 31, 41};
        EXPECT_EQ(o["tooth"].toInt(), teeth[i / 3]);
        EXPECT_EQ(o["name"].toString(), QStringList({"RmaxI2", "LmaxI2", "LmanI2", "RmanI2"})[int(i / 3)]);
        EXPECT_TRUE(o["aligned"].toBool());
        EXPECT_GT(o["numlabels"].toInt(), 0);
        EXPECT_TRUE(o["error"].isNull());
        // Time 0 is the photograph each tooth is aligned to, so only its quality is null.
        EXPECT_EQ(o["align_quality"].isNull(), time == 0) << "a number for every fitted photograph";

        const QString file = QDir(demo).relativeFilePath(o["file"].toString());
        ASSERT_TRUE(truth.count(file)) << file.toStdString();
        const auto [red, green] = truth.at(file);
        // Each area must be within one percentage point of the generator's truth. The largest
        // difference is also recorded as a test property and printed.
        EXPECT_NEAR(o["red_area"].toDouble(), red, 1.0) << file.toStdString();
        EXPECT_NEAR(o["green_area"].toDouble(), green, 1.0) << file.toStdString();
        largest = std::max({largest, std::abs(o["red_area"].toDouble() - red),
                            std::abs(o["green_area"].toDouble() - green)});
    }
    RecordProperty("LargestTruthError", QString::number(largest, 'f', 3).toStdString());
    std::printf("largest error against truth.csv: %.3f percentage points\n", largest);

    // Nothing new: no run, the same results read back from the result files, a second block.
    const TRun second = Run({"--align", "--json", "--export", book, demo});
    ASSERT_EQ(second.Exit, 0) << second.Err.toStdString();
    EXPECT_TRUE(second.Err.contains("nothing to do"));
    EXPECT_EQ(second.Out, first.Out);

    TOpenpyxlBook sheet;
    QString error;
    ASSERT_TRUE(ReadWithOpenpyxl(book, sheet, error)) << error.toStdString();
    std::map<std::pair<int, int>, std::variant<QString, int32_t, double>> cells;
    for (const TCell& c : sheet.Cells)
        cells[{c.Row, c.Column}] = c.Value;
    for (const int start : {1, 7}) {
        EXPECT_EQ(std::get<QString>(cells[{start, 1}]), "demo");
        for (size_t i = 0; i < lines.size(); ++i) {
            const int row = start + 3 + int(i % 3), column = 2 + 5 * int(i / 3);
            EXPECT_EQ(std::get<QString>(cells[{start + 1, column}]), lines[i]["name"].toString());
            EXPECT_NEAR(std::get<double>(cells[{row, column + 1}]), lines[i]["red_area"].toDouble(), 1e-13);
            EXPECT_NEAR(std::get<double>(cells[{row, column + 4}]), lines[i]["red_percent"].toDouble(), 1e-12);
        }
    }
    EXPECT_EQ(cells.rbegin()->first.first, 12) << "two blocks of 3 header rows and 3 time points";

    // Each export's photographs in "Parameters", as --json describes them, with the defaults they
    // were calculated with.
    TOpenpyxlBook parameters;
    ASSERT_TRUE(ReadWithOpenpyxl(book, parameters, error, "Parameters")) << error.toStdString();
    std::map<std::pair<int, int>, std::variant<QString, int32_t, double>> p;
    for (const TCell& c : parameters.Cells)
        p[{c.Row, c.Column}] = c.Value;
    // A missing cell reads as NaN, which equals no number, so an absent cell fails any EXPECT_EQ
    // made on it.
    auto real = [&](int row, int column) {
        const auto it = p.find({row, column});
        return it == p.end() ? std::nan("") : std::get<double>(it->second);
    };
    // One header row plus 12 photographs for each of the two exports: 1 + 24 = 25.
    EXPECT_EQ(p.rbegin()->first.first, 25) << "the header and 12 photographs per export";
    for (const int start : {1, 7})
        for (size_t i = 0; i < lines.size(); ++i) {
            const QJsonObject& o = lines[i];
            // The first export's photographs take rows 2 to 13 and the second's rows 14 to 25,
            // both in JSON order. Column 2 holds the start row of the photograph's block in the
            // main sheet, 1 or 7.
            const int row = 2 + int(i) + (start == 1 ? 0 : 12);
            EXPECT_EQ(real(row, 2), start);
            EXPECT_EQ(std::get<QString>(p[{row, 3}]), QDir(demo).relativeFilePath(o["file"].toString()));
            EXPECT_EQ(real(row, 4), o["tooth"].toInt());
            EXPECT_EQ(real(row, 6), o["time"].toInt());
            // Columns 7 to 10 hold the parameters the run used. The fixture wrote no settings
            // file, so these are the built-in defaults.
            EXPECT_EQ((std::vector<double>{real(row, 7), real(row, 8), real(row, 9), real(row, 10)}),
                      (std::vector<double>{400, 20, 0.5, 0}));
            EXPECT_EQ(std::get<QString>(p[{row, 12}]), o["time"].toInt() == 0 ? "reference" : "yes");
            for (int k = 0; k < 6; ++k) {
                const double expected = o["transform"].toObject()[transformKeys[k]].toDouble();
                // The tolerance is relative (1e-14 of the value) for magnitudes above 1 and
                // absolute below.
                EXPECT_NEAR(real(row, 13 + k), expected, 1e-14 * std::max(1.0, std::abs(expected))) << row;
            }
            // A reference photograph has no quality, so its cell must be absent rather than empty
            // or zero.
            if (o["align_quality"].isNull())
                EXPECT_FALSE(p.count({row, 19})) << row;
            else
                EXPECT_NEAR(real(row, 19), o["align_quality"].toDouble(), 1e-14) << row;
        }
}

// A later photograph filed under the wrong tooth is named on stderr as one, and still has its
// quality in the JSON; a good fit of a photograph with camera noise, glints and changed plaque is
// not named.
TEST_F(BatchCliTest, MisfiledPhotographIsNamed)
{
    const QString demo = Demo("demo", {"--teeth", "2", "--times", "2", "--width", "320", "--height", "240",
                                       "--noise", "10", "--blur", "0.6", "--soft-edges", "1", "--glints", "3",
                                       "--vignette", "0.25", "--visit-change", "0.7", "--plaque-change", "0.7",
                                       "--drift", "0.1"});
    const QString misfiled = QDir(demo).filePath("visit2/P21001.bmp");
    // Tooth 11's later photograph takes the place of tooth 21's, so it is fitted to the wrong
    // tooth's first photograph.
    ASSERT_TRUE(QFile::remove(misfiled));
    ASSERT_TRUE(QFile::copy(QDir(demo).filePath("visit2/P11001.bmp"), misfiled));
    const TRun run = Run({"--align", "--json", demo});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    // Exactly one photograph may be named: the noise, glints and plaque changes of the others must
    // not make their fits doubtful.
    const QStringList named = run.Err.split('\n').filter("doubtful alignment (");
    ASSERT_EQ(named.size(), 1) << run.Err.toStdString();
    EXPECT_TRUE(named[0].contains("P21001.bmp: does not look like the first photograph of this tooth"))
        << named[0].toStdString();
    // A misfiled photograph keeps its quality number even though it is named; only time 1 has one.
    for (const QJsonObject& o : JsonLines(run.Out))
        EXPECT_EQ(o["align_quality"].isDouble(), o["time"].toInt() == 1) << o["file"].toString().toStdString();
}

TEST_F(BatchCliTest, InterruptFinishesThePhotographsInProgressAndLeavesTheRestForLater)
{
    const QString demo = Demo("demo");
    QProcess p;
    // One thread, so photographs finish one at a time and most are still waiting when the first
    // result file appears.
    Start(p, {"--threads", "1", demo});
    // Interrupt as soon as the first result file is there: most photographs are still to come.
    for (int i = 0; i < 60000 && ResultFiles(demo).isEmpty() && p.state() == QProcess::Running; ++i)
        QThread::msleep(5);
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGINT);
    const TRun stopped = Collect(p);
    // 130 is 128 plus SIGINT's number, 2, the shell's convention for a process stopped by that
    // signal.
    EXPECT_EQ(stopped.Exit, 130) << stopped.Err.toStdString();
    EXPECT_TRUE(stopped.Err.contains("stopped: ")) << stopped.Err.toStdString();
    const qsizetype done = ResultFiles(demo).size();
    EXPECT_LT(done, 12);

    // Every result file written is complete: "Calculate NEW" takes exactly the others.
    const TRun rest = Run({"--json", demo});
    ASSERT_EQ(rest.Exit, 0) << rest.Err.toStdString();
    EXPECT_TRUE(rest.Err.contains(QString("%1 of %1 photographs processed").arg(12 - done))) << rest.Err.toStdString();
    for (const QJsonObject& o : JsonLines(rest.Out))
        EXPECT_GT(o["numlabels"].toInt(), 0);
}

// Ctrl-C during the export completed it and exited 0, though --help says no export output is
// written. Here the export waits for another export's lock when Ctrl-C comes. A workbook export
// killed earlier left its private folder in the temporary folder: this run removes it.
TEST_F(BatchCliTest, InterruptDuringTheExportWritesNothingAndExitsWith130)
{
    const QString small = SmallDemo("small");
    const QString workbook = Path("wb.xlsx");
    // A first export makes the workbook whose bytes must survive the interrupted one.
    ASSERT_EQ(Run({"--quiet", "--export", workbook, small}).Exit, 0);
    const QByteArray before = Contents(workbook);
    // A child that exits at once leaves behind a process id that no longer runs, so a folder named
    // after it belongs to a dead export.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    // The private folder follows the export's name pattern with the dead pid; it is filled with a
    // file so that only a recursive removal gets rid of it.
    const QString killed = QDir(Temp()).filePath(QString("orvix-export-%1-aB3dE9").arg(dead));
    QDir().mkpath(killed);
    QFile(killed + "/export.xlsx").open(QIODevice::WriteOnly);

    // Holding the workbook's lock here makes the run wait for it, so SIGINT arrives during that
    // wait.
    QLockFile other(workbook + ".lock");
    ASSERT_TRUE(other.tryLock(0));
    QProcess p;
    Start(p, {"--json", "--export", workbook, small});
    // Polls for up to a minute until the child has installed its SIGINT handler. Without that
    // handler the signal would kill the child by default and test nothing.
    for (int i = 0; i < 60000 && !Catches(p.processId(), SIGINT) && p.state() == QProcess::Running; ++i)
        QThread::msleep(1);
    QThread::msleep(300); // loading a calculated study of two photographs takes a few milliseconds
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGINT);
    const TRun r = Collect(p);
    EXPECT_EQ(r.Exit, 130) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("the export was stopped")) << "not after the lock's wait: " << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("nothing exported")) << r.Err.toStdString();
    // The workbook keeps its bytes from the first export, and neither a partial export nor JSON
    // output is written.
    EXPECT_EQ(Contents(workbook), before);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(r.Out.isEmpty()) << "no --json output either";
}

TEST_F(BatchCliTest, ParametersOfARunLeaveTheSettingsFileAlone)
{
    const QString study = SmallDemo("small");
    ASSERT_TRUE(QDir().mkpath(Path("appdata/orvix")));
    QFile ini(Settings());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Main]\nDefaultSPNumber=60\nDefaultCompactness=15\nDefaultBGThreshold=0.45\nDefaultRGThreshold=0.05\n");
    ini.close();
    const QByteArray settings = Contents(Settings());
    const QString photo = QDir(study).filePath("visit1/P11000.bmp");
    // Reads back the four parameters saved in the photograph's result file.
    auto parameters = [&] {
        TTooth t(photo, 11); // loads the result file the run wrote
        return std::tuple(t.SPnumber, t.Compactness, t.BGThreshold, t.RGThreshold);
    };

    // Parameters on the command line reach the result file. --species cat makes a "feline" entry
    // in the study and gives the teeth a cat's names.
    TRun r = Run({"--sp", "50", "--compactness", "10", "--bg", "0.4", "--rg", "0.1", "--species", "cat", "--json", study});
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    EXPECT_EQ(parameters(), std::tuple(50, 10.0, 0.4, 0.1));
    EXPECT_TRUE(QFile::exists(QDir(study).filePath("feline")));
    EXPECT_EQ(JsonLines(r.Out).front()["name"].toString(), "RmaxI1") << "named as a cat's tooth";

    // --all recalculates with no parameters given, so the settings file's defaults apply;
    // --species dog removes the "feline" entry.
    r = Run({"--all", "--species", "dog", "--quiet", study});
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    EXPECT_EQ(parameters(), std::tuple(60, 15.0, 0.45, 0.05)) << "the settings file's defaults";
    EXPECT_FALSE(QFile::exists(QDir(study).filePath("feline")));
    // Neither run wrote back to the settings file.
    EXPECT_EQ(Contents(Settings()), settings);
}

// A settings file with out-of-range or comma-decimal values, backup copies of a photograph, and
// "." as the study folder.
TEST_F(BatchCliTest, SettingsProblemsBackupCopiesAndTheRealStudyName)
{
    const QString study = SmallDemo("small");
    ASSERT_TRUE(QDir().mkpath(Path("appdata/orvix")));
    QFile ini(Settings());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // DefaultSPNumber=0 is below its range and is replaced by 400 with a warning. The comma in
    // 0,45 is still read as 0.45, as the check on BGThreshold below shows.
    ini.write("[Main]\nDefaultSPNumber=0\nDefaultBGThreshold=0,45\n");
    ini.close();
    const QString photo = QDir(study).filePath("visit1/P11000.bmp");
    ASSERT_TRUE(QFile::copy(photo, QDir(study).filePath("visit1/P11000_old.bmp")));

    QProcess p;
    // Run from inside the study with "." as its folder, so names in messages start with ./ while
    // the CSV must still carry the folder's own name.
    p.setWorkingDirectory(study);
    Start(p, {"--export", Path("out.csv"), "."});
    const TRun r = Collect(p);
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("DefaultSPNumber=0 is out of range (from 1 to 100000); 400 is used instead"))
        << r.Err.toStdString();
    // The backup copy is reported, and the photograph with the plain name is the one used.
    EXPECT_TRUE(r.Err.contains("tooth 11 at time point 0 has 2 photographs: ./visit1/P11000.bmp, "
                               "./visit1/P11000_old.bmp; ./visit1/P11000.bmp is used"))
        << r.Err.toStdString();
    const TTooth t(photo, 11);
    EXPECT_EQ(t.SPnumber, 400);
    EXPECT_EQ(t.BGThreshold, 0.45);
    EXPECT_TRUE(Contents(Path("out.csv")).startsWith("\"small\"")) << "the folder's name, not \".\"";
}

// A study shared with programs that read version 6 is calculated in it (ResultFileVersion=6),
// converted to the compact version and back without recalculating: the measurements stay and the
// files come back byte for byte. JPEG photographs get their own result-file names.
TEST_F(BatchCliTest, ResultFilesConvertBetweenVersionsWithoutRecalculating)
{
    const QString study = SmallDemo("small");
    ASSERT_TRUE(QDir().mkpath(Path("appdata/orvix")));
    QFile ini(Settings());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Makes the first run write its result files in version 6.
    ini.write("[Main]\nResultFileVersion=6\n");
    ini.close();
    const TRun first = Run({"--json", study});
    ASSERT_EQ(first.Exit, 0) << first.Err.toStdString();
    std::map<QString, QByteArray> original;
    for (const QString& f : ResultFiles(study))
        original[f] = Contents(f);
    ASSERT_EQ(original.size(), 2u);
    auto versions = [&] {
        std::set<int32_t> seen;
        for (const QString& f : ResultFiles(study))
            seen.insert(int32_t(uint8_t(Contents(f).at(0))));
        return seen;
    };
    EXPECT_EQ(versions(), std::set<int32_t>{6});

    const TRun to7 = Run({"--result-format", "7", study});
    ASSERT_EQ(to7.Exit, 0) << to7.Err.toStdString();
    EXPECT_TRUE(to7.Err.contains("2 result files rewritten in version 7, 0 failed")) << to7.Err.toStdString();
    EXPECT_EQ(versions(), std::set<int32_t>{7});
    qint64 compact = 0, plain = 0;
    for (const auto& [f, bytes] : original) {
        compact += QFileInfo(f).size();
        plain += bytes.size();
    }
    // The version 7 files together take less than a third of the bytes of the version 6 files.
    EXPECT_LT(compact * 3, plain) << "even at 160 x 120 pixels, where a superpixel is 7 pixels wide";
    const TRun again = Run({"--json", study});
    ASSERT_EQ(again.Exit, 0) << again.Err.toStdString();
    // Converting the files changed no measurement, and the run found nothing to recalculate.
    EXPECT_EQ(again.Out, first.Out) << "the measurements are those of the first run";
    EXPECT_TRUE(again.Err.contains("nothing to do")) << again.Err.toStdString();

    const TRun to6 = Run({"--result-format", "6", study});
    ASSERT_EQ(to6.Exit, 0) << to6.Err.toStdString();
    // Converting back gives each version 6 file exactly its first bytes.
    for (const auto& [f, bytes] : original)
        EXPECT_EQ(Contents(f), bytes) << f.toStdString();

    const QString jpeg = Demo("jpeg", {"--teeth", "1", "--times", "2", "--width", "160", "--height", "120",
                                       "--format", "jpg"});
    // A BMP next to the JPEG of the same tooth and time point, so their result files need
    // different names.
    ASSERT_TRUE(QFile::copy(QDir(study).filePath("visit1/P11000.bmp"), QDir(jpeg).filePath("visit1/P11000.bmp")));
    const TRun jpegRun = Run({"--json", jpeg});
    ASSERT_EQ(jpegRun.Exit, 0) << jpegRun.Err.toStdString();
    EXPECT_TRUE(jpegRun.Err.contains("tooth 11 at time point 0 has 2 photographs")) << jpegRun.Err.toStdString();
    QStringList names;
    for (const QString& f : ResultFiles(jpeg))
        names << QFileInfo(f).fileName();
    names.sort();
    // The BMP keeps the plain name P11000.sp, while each JPEG's result file carries the .jpg in
    // its name.
    EXPECT_EQ(names, (QStringList{"P11000.jpg.sp", "P11000.sp", "P11001.jpg.sp"})) << "one for each photograph";
}
