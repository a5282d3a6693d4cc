/*
 * Tests export of a study's measurements to CSV and .xlsx. BuildExportBlock lays out one block of
 * cells starting at a given row and returns the next free row. BuildParameterRows lays out one row
 * per photograph for the "Parameters" sheet. ExportStudy appends a new block below those already
 * in a file and refuses the targets CheckExportFile refuses. The fixture builds studies of 2 x 2
 * bitmaps in folders of their own and sets measurements directly instead of calculating them.
 * ExportFileTest runs the file tests for both formats and reads workbooks back through openpyxl.
 * Other tests cover foreign or edited files, full disks, locks between concurrent exports, stop
 * requests, oversized archives and stale temporary folders.
 */
#include "Export.h"
#include "OpenpyxlReader.h"
#include "QtPrinters.h"
#include "TTeeth.h"
#include "ToothFixture.h"
#include "ZipBomb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TCellMap = std::map<std::pair<int32_t, int32_t>, std::variant<QString, int32_t, double>>;

// Cells are keyed by (row, column); a repeated place keeps its last value, so sizes count distinct
// places.
TCellMap MapOf(const TCells& cells)
{
    TCellMap m;
    for (const TCell& c : cells)
        m[{c.Row, c.Column}] = c.Value;
    return m;
}

// Integers and reals compare as reals; a text value here would make std::get throw, so callers
// pass only numbers.
double AsReal(const std::variant<QString, int32_t, double>& v)
{
    if (const int32_t* i = std::get_if<int32_t>(&v))
        return *i;
    return std::get<double>(v);
}

// Text is quoted so that the text "5" and the number 5 describe differently. 17 significant digits
// give two different doubles different text in a failure message.
QString Describe(const std::variant<QString, int32_t, double>& v)
{
    if (const QString* s = std::get_if<QString>(&v))
        return '"' + *s + '"';
    return QString::number(AsReal(v), 'g', 17);
}

// Same cells at the same places. Numbers compare as reals: exactly, or to the 16 significant
// digits an .xlsx keeps.
void ExpectSameCells(const TCells& actual, const TCells& expected, bool exact)
{
    const TCellMap a = MapOf(actual), e = MapOf(expected);
    // Comparing sizes catches extra cells in the actual set, which the loop over the expected
    // cells would never visit.
    EXPECT_EQ(a.size(), e.size());
    for (const auto& [at, value] : e) {
        const auto it = a.find(at);
        const QString where = QString("row %1 column %2").arg(at.first).arg(at.second);
        if (it == a.end()) {
            ADD_FAILURE() << "missing " << where.toStdString();
            continue;
        }
        // If either side is text, both compare as described text, so a number written as text
        // fails even when its digits match.
        if (std::holds_alternative<QString>(value) || std::holds_alternative<QString>(it->second)) {
            EXPECT_EQ(Describe(it->second), Describe(value)) << where.toStdString();
        } else if (exact) {
            EXPECT_EQ(AsReal(it->second), AsReal(value)) << where.toStdString();
        } else {
            // The tolerance is relative to the expected value: for an expected 0 it is zero, so
            // zero must come back exactly.
            EXPECT_NEAR(AsReal(it->second), AsReal(value), 1e-15 * std::abs(AsReal(value))) << where.toStdString();
        }
    }
}

QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteContents(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class ExportTest : public ToothFixture {
protected:
    // A study of 2 x 2 bitmaps with the given file names, in one sub-folder of its own.
    std::unique_ptr<TTeeth> Study(const QString& folder, std::initializer_list<const char*> names)
    {
        // Photographs sit in a "v" sub-folder, so their names relative to the study folder read
        // "v/A11000.bmp".
        QDir(Dir.path()).mkpath(folder + "/v");
        for (const char* n : names)
            WriteBitmap(folder + "/v/" + n, 2, 2, {0x00FF00, 0, 0, 0});
        auto study = std::make_unique<TTeeth>(1);
        // An empty result from LoadFolder means the folder loaded without a complaint.
        EXPECT_TRUE(study->LoadFolder(Path(folder)).empty());
        return study;
    }

    // Gives photograph (tooth index, time point) measurements as if it had been calculated.
    static void Measure(TTeeth& study, int32_t tooth, int32_t time, double red, double green)
    {
        TTooth* t = study.GetTooth(tooth, time);
        ASSERT_NE(t, nullptr);
        t->RArea = red;
        t->GArea = green;
        t->numlabels = 1;
        t->MaxIntensity = 200; // not black
    }

    // Teeth 11 (time points 0, 1, 2; 2 never calculated) and 21 (time points 0 and 2).
    std::unique_ptr<TTeeth> TwoTeeth(const QString& folder = "two")
    {
        auto study = Study(folder, {"A11000.bmp", "A11001.bmp", "A11002.bmp", "A21000.bmp", "A21002.bmp"});
        // Index 0 is tooth 11 and index 1 is tooth 21. A11002 is left unmeasured, as a photograph
        // never calculated.
        Measure(*study, 0, 0, 1.0 / 3, 20);
        Measure(*study, 0, 1, 5, 15.25);
        Measure(*study, 1, 0, 0.1, 0.2);
        Measure(*study, 1, 2, 7, 0);
        return study;
    }
};

TEST_F(ExportTest, BlockHoldsNamesTimePointsAndMeasurements)
{
    const auto study = TwoTeeth();
    TCells cells;
    // The block starts at row 1: three header rows and one row for each of time points 0 to 2, so
    // the next free row is 7.
    EXPECT_EQ(BuildExportBlock(*study, 1, cells), 7);
    const TCellMap m = MapOf(cells);
    using V = std::variant<QString, int32_t, double>;
    // A place with no cell reads as "<empty>", so the expectations can assert that nothing was
    // written there.
    auto at = [&](int32_t row, int32_t column) {
        const auto it = m.find({row, column});
        return it == m.end() ? V(QString("<empty>")) : it->second;
    };
    EXPECT_EQ(at(1, 1), V(study->psina));
    EXPECT_EQ(at(2, 1), V(QString("Time")));
    const QStringList measures{"Total Area", "Red Area", "Green Area", "R/G Ratio", "Red %"};
    // Each tooth gets five columns: 2 to 6 for tooth 11 (RmaxI2) and 7 to 11 for tooth 21
    // (LmaxI2), with its name repeated over each measure.
    for (int32_t p = 0; p < 5; ++p) {
        EXPECT_EQ(at(2, 2 + p), V(QString("RmaxI2"))) << p;
        EXPECT_EQ(at(2, 7 + p), V(QString("LmaxI2"))) << p;
        EXPECT_EQ(at(3, 2 + p), V(measures[p])) << p;
        EXPECT_EQ(at(3, 7 + p), V(measures[p])) << p;
        EXPECT_EQ(at(5, 7 + p), V(QString("<empty>"))) << "tooth 21 has no time point 1";
    }
    for (int32_t u = 0; u < 3; ++u)
        EXPECT_EQ(at(4 + u, 1), V(u));
    // Total is red plus green, the R/G ratio is red / green and Red % is 100 * red / total. For
    // example, red 5 and green 15.25 give 20.25, about 0.328 and about 24.7. With no green, R/G
    // shows 100, so tooth 21 at time point 2 (7, 0) gives 100 and 100.
    const struct {
        int32_t row, firstColumn;
        std::array<double, 5> values;
    } rows[] = {
        {4, 2, {20 + 1.0 / 3, 1.0 / 3, 20, 1.0 / 3 / 20, 100 * (1.0 / 3) / (20 + 1.0 / 3)}},
        {5, 2, {20.25, 5, 15.25, 5 / 15.25, 100 * 5 / 20.25}},
        {6, 2, {0, 0, 0, 100, 0}}, // never calculated: the measurements of empty areas
        {4, 7, {0.1 + 0.2, 0.1, 0.2, 0.1 / 0.2, 100 * 0.1 / (0.1 + 0.2)}},
        {6, 7, {7, 7, 0, 100, 100}},
    };
    for (const auto& r : rows)
        for (int32_t p = 0; p < 5; ++p)
            EXPECT_EQ(at(r.row, r.firstColumn + p), V(r.values[size_t(p)])) << r.row << " " << p;
    // 1 study name, 1 "Time", 10 tooth names, 10 measure names, 3 time indices and 25 values make
    // 50 cells.
    EXPECT_EQ(cells.size(), 1 + 1 + 10 + 10 + 3 + 5 * 5u) << "no other cell";
}

TEST_F(ExportTest, UnnamedTeethShowTheirNumberAndEmptyStudyAddsNothing)
{
    // Tooth 99 has no name, so its header shows "99". From row 5 the block is name, tooth names,
    // measure names and time point 0, so the next row is 9.
    const auto study = Study("odd", {"A99000.bmp"});
    TCells cells;
    EXPECT_EQ(BuildExportBlock(*study, 5, cells), 9);
    EXPECT_EQ(std::get<QString>(MapOf(cells)[{6, 2}]), "99");
    EXPECT_EQ(std::get<QString>(MapOf(cells)[{7, 2}]), "Total Area");

    TTeeth empty(1);
    TCells none;
    // An empty study writes no cells and hands back the start row unchanged.
    EXPECT_EQ(BuildExportBlock(empty, 5, none), 5);
    EXPECT_TRUE(none.empty());
    // ExportStudy refuses an empty study and a target with an unsupported extension, creating no
    // file in either case.
    EXPECT_THROW(ExportStudy(empty, Path("empty.csv")), TOrvixError);
    EXPECT_FALSE(QFile::exists(Path("empty.csv")));
    EXPECT_THROW(ExportStudy(*study, Path("study.ods")), TOrvixError);
    EXPECT_FALSE(QFile::exists(Path("study.ods")));
}

TEST_F(ExportTest, CsvQuotesTextKeepsNumbersBareAndReadsBackExactly)
{
    auto study = Study("csv", {"A11000.bmp"});
    // The name holds quotes and a comma, so it must be quoted with its inner quotes doubled.
    study->psina = "Study \"A\", 2";
    Measure(*study, 0, 0, 1e-300, 0.1 + 0.2);
    ASSERT_EQ(ExportStudy(*study, Path("a.csv")), 1);
    // Lines end in CRLF; splitting on LF leaves each "\r" and a final empty piece, so 4 rows give
    // 5 pieces.
    const QList<QByteArray> lines = Contents(Path("a.csv")).split('\n');
    ASSERT_EQ(lines.size(), 5);
    // Text is quoted, and the name row is padded with empty fields to the block's six columns.
    EXPECT_EQ(lines[0].toStdString(), "\"Study \"\"A\"\", 2\",,,,,\r");
    EXPECT_EQ(lines[1].toStdString(), "\"Time\",\"RmaxI2\",\"RmaxI2\",\"RmaxI2\",\"RmaxI2\",\"RmaxI2\"\r");
    // Numbers are bare and written with enough digits to round-trip: 1e-300 + 0.30000000000000004
    // stays 0.30000000000000004, and the ratio and percentage keep all their digits.
    EXPECT_EQ(lines[3].toStdString(), "0,0.30000000000000004,1e-300,0.30000000000000004,3.333333333333333e-300,3.3333333333333333e-298\r");

    TCells expected;
    BuildExportBlock(*study, 1, expected);
    ExpectSameCells(ReadExportFile(Path("a.csv"), TExportFormat::Csv), expected, true);
}

// A cell in column 1 of the measurement names' row gave the index -1 into the names.
TEST_F(ExportTest, MeasurementNameInColumnOneIsRefusedNotReadOutOfBounds)
{
    // The third row puts "x" in column 1 and the measurement names from column 3; the refusal must
    // name column 1.
    const QByteArray csv = "\"s\"\r\n\"Time\",\"t\",\"t\",\"t\",\"t\",\"t\"\r\n"
                           "\"x\",,\"Red Area\",\"Green Area\",\"R/G Ratio\",\"Red %\"\r\n0\r\n";
    WriteContents(Path("four.csv"), csv);
    try {
        CheckExportFile(Path("four.csv"));
        FAIL() << "accepted";
    } catch (const TOrvixError& e) {
        EXPECT_NE(std::string(e.what()).find("column 1"), std::string::npos) << e.what();
    }
}

TEST_F(ExportTest, ParameterRowsSayHowEachPhotographWasMeasured)
{
    const auto study = TwoTeeth();
    // How one photograph (tooth index, time point) was set up before being measured.
    struct TSetting {
        int32_t tooth, time;
        int32_t spNumber;
        double compactness, bg, rg;
        bool mask, disableMask, aligned;
        TTransPars pars;
    };
    TTransPars turned, handSet;
    turned.Init(2.5, 1.5, -0.75, 1.01, 0.99, 1.1);
    handSet.Init(-1, 3, 0, 1, 1, 1);
    const TSetting settings[] = {
        {0, 0, 400, 20, 0.5, 0, true, false, true, TTransPars::Identity()},
        {0, 1, 250, 12.5, 0.25, -0.125, true, true, true, turned}, // the mask set, but disabled
        {0, 2, 999, 1, 1, 1, false, false, false, TTransPars::Identity()}, // never calculated
        {1, 0, 400, 20, 0.5, 0, false, false, false, TTransPars::Identity()},
        {1, 2, 100, 30, 0.75, 0.5, false, false, false, handSet}, // moved by hand, not aligned
    };
    std::vector<TPixelLease> leases; // as an editor holds what it changes
    for (const TSetting& s : settings) {
        TTooth* t = study->GetTooth(s.tooth, s.time);
        leases.push_back(t->Lease());
        t->SPnumber = s.spNumber;
        t->Compactness = s.compactness;
        t->BGThreshold = s.bg;
        t->RGThreshold = s.rg;
        // A non-empty mask counts as set. The mask column reads "yes" only when the mask is set
        // and not disabled, as the second row shows.
        t->Mask = s.mask ? TIntVector(4, 1) : TIntVector();
        t->DisableMask = s.disableMask;
        t->NelmDone = s.aligned;
        t->TransPars = s.pars;
    }

    using V = std::optional<std::variant<QString, int32_t, double>>;
    const V none;
    TCells expected;
    // An absent value leaves its column empty but still moves on, so later values keep their
    // columns.
    auto row = [&](int32_t r, std::initializer_list<V> values) {
        int32_t column = 1;
        for (const V& v : values) {
            if (v)
                expected.push_back({r, column, *v});
            ++column;
        }
    };
    auto text = [](const char* s) { return V(QString(s)); };
    // Row 1 holds the 19 parameter names once, as the sheet's header.
    for (int32_t c = 0; c < 19; ++c)
        expected.push_back({1, c + 1, QString(ParameterNames[size_t(c)])});
    // Columns: study folder, the block's start row (7 here), relative photograph name, tooth
    // number, tooth name, time point, the four settings, mask, alignment, the six transform values
    // and the match. A tooth's earliest photograph is its "reference" even when it was never
    // aligned, as tooth 21's shows.
    row(2, {text("two"), 7, text("v/A11000.bmp"), 11, text("RmaxI2"), 0, 400, 20.0, 0.5, 0.0, text("yes"),
            text("reference"), 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, none});
    // Its image is its reference's: a perfect match.
    row(3, {text("two"), 7, text("v/A11001.bmp"), 11, text("RmaxI2"), 1, 250, 12.5, 0.25, -0.125, text("no"),
            text("yes"), 2.5, 1.5, -0.75, 1.01, 0.99, 1.1, 1.0});
    // The never-calculated photograph leaves its settings and mask empty and reads "no" for
    // alignment, with the identity transform.
    row(4, {text("two"), 7, text("v/A11002.bmp"), 11, text("RmaxI2"), 2, none, none, none, none, none, text("no"),
            0.0, 0.0, 0.0, 1.0, 1.0, 1.0, none});
    row(5, {text("two"), 7, text("v/A21000.bmp"), 21, text("LmaxI2"), 0, 400, 20.0, 0.5, 0.0, text("no"),
            text("reference"), 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, none});
    row(6, {text("two"), 7, text("v/A21002.bmp"), 21, text("LmaxI2"), 2, 100, 30.0, 0.75, 0.5, text("no"),
            text("no"), -1.0, 3.0, 0.0, 1.0, 1.0, 1.0, none});
    TCells cells;
    // Header row 1 and five photograph rows end at row 6, so 7 is returned, and ParameterSheetEnd
    // finds the same row from the cells alone.
    EXPECT_EQ(BuildParameterRows(*study, 7, 1, cells), 7);
    ExpectSameCells(cells, expected, false);
    EXPECT_EQ(ParameterSheetEnd(cells), 7);

    // Below earlier rows: no second header, the same rows moved down.
    TCells appended;
    // Starting at row 10 writes no header, so the five rows fill 10 to 14 and 15 is returned; each
    // expected row moves down by 8.
    EXPECT_EQ(BuildParameterRows(*study, 7, 10, appended), 15);
    TCells moved;
    for (const TCell& c : expected)
        if (c.Row > 1)
            moved.push_back({c.Row + 8, c.Column, c.Value});
    ExpectSameCells(appended, moved, false);

    // A study opened by a relative path names its photographs the same way.
    TTeeth relative(1);
    // The study is loaded by a path relative to the working folder; photograph names stay relative
    // to the study folder.
    ASSERT_TRUE(relative.LoadFolder(QDir::current().relativeFilePath(Path("two"))).empty());
    TCells fromRelative;
    BuildParameterRows(relative, 1, 2, fromRelative);
    EXPECT_EQ(std::get<QString>(MapOf(fromRelative).at({2, 3})), "v/A11000.bmp");
}

class ExportFileTest : public ExportTest, public testing::WithParamInterface<TExportFormat> {
protected:
    QString File(const QString& base) const
    {
        // Each parameter gets its own file name, whose extension selects the format.
        return Path(base + (GetParam() == TExportFormat::Csv ? ".csv" : ".xlsx"));
    }

    // The cells as an independent reader sees them: openpyxl for a workbook. The CSV reader is our
    // own, checked against the exact text above.
    TCells ReadBack(const QString& file)
    {
        if (GetParam() == TExportFormat::Csv)
            return ReadExportFile(file, TExportFormat::Csv);
        TOpenpyxlBook book;
        QString error;
        EXPECT_TRUE(ReadWithOpenpyxl(file, book, error)) << error.toStdString();
        EXPECT_EQ(book.SheetNames, QStringList({"Orvix", "Parameters"}));
        EXPECT_TRUE(book.Generator);
        return book.Cells;
    }

    // CSV numbers compare exactly; workbook numbers compare to the 16 significant digits an .xlsx
    // keeps.
    bool Exact() const { return GetParam() == TExportFormat::Csv; }
};

TEST_P(ExportFileTest, LaterExportsGoBelowTheEarlierOnes)
{
    const auto two = TwoTeeth();
    auto three = Study("three", {"A12000.bmp", "A22000.bmp", "A32001.bmp"});
    Measure(*three, 2, 1, 2.5, 3.5);
    const QString file = File("study");
    // Each call returns the row its block starts at. "two" takes rows 1 to 6. "three" has time
    // points 0 and 1, taking 3 + 2 rows, 7 to 11, so the third export starts at 12.
    EXPECT_EQ(ExportStudy(*two, file), 1);
    EXPECT_EQ(ExportStudy(*three, file), 7);
    EXPECT_EQ(ExportStudy(*two, file), 12);
    TCells expected;
    // The nested calls build the expected cells in the same order, each returning the next block's
    // start row.
    BuildExportBlock(*two, BuildExportBlock(*three, BuildExportBlock(*two, 1, expected), expected), expected);
    ExpectSameCells(ReadBack(file), expected, Exact());
}

TEST_P(ExportFileTest, TimePointsNotStartingAtZeroStayInsideTheirBlock)
{
    // Time points 1 and 3 only: rows still run from time point 0, so the block takes 3 + 4 rows.
    auto study = Study("late", {"A11001.bmp", "A11003.bmp"});
    Measure(*study, 0, 3, 4, 6);
    ASSERT_EQ(study->MaxTimeCount(), 3);
    const QString file = File("late");
    EXPECT_EQ(ExportStudy(*study, file), 1);
    EXPECT_EQ(ExportStudy(*study, file), 8) << "rows for time points 0 to 3 after the three header rows";
    const TCellMap m = MapOf(ReadBack(file));
    EXPECT_EQ(AsReal(m.at({7, 1})), 3);
    EXPECT_EQ(AsReal(m.at({7, 3})), 4) << "time point 3's red area in its own row";
    // Time point 0 gets its row but no values, since no photograph exists there.
    EXPECT_FALSE(m.count({4, 2})) << "no photograph at time point 0";
    EXPECT_EQ(std::get<QString>(m.at({8, 1})), study->psina) << "the second block is untouched";
    // The second block starts at row 8, so time point 3's red area sits at row 8 + 6 = 14.
    EXPECT_EQ(AsReal(m.at({14, 3})), 4);
}

TEST_P(ExportFileTest, ForeignFilesAreRefusedAndLeftAlone)
{
    const auto study = TwoTeeth();
    // Damaged exports of our own: a block cut short, and a cell changed from a number to text.
    ExportStudy(*study, File("ours"));
    const QByteArray ours = Contents(File("ours"));
    QByteArray edited = ours;
    // The CSV edit turns the first time point's bare 0 into the text "0"; the workbook loses its
    // last 100 bytes.
    if (GetParam() == TExportFormat::Csv)
        edited.replace("\r\n0,", "\r\n\"0\",");
    else
        edited.chop(100);
    QProcess python;
    // openpyxl saves an empty workbook: a valid .xlsx that is not one of ours.
    python.start("/usr/bin/python3", {"-c", "import openpyxl; openpyxl.Workbook().save('" + File("openpyxl") + "')"});
    ASSERT_TRUE(python.waitForFinished(60000) && python.exitCode() == 0);
    const QList<QByteArray> foreign = {
        QByteArray(), "not a spreadsheet", "\"a\",\"b\"\r\n1,2\r\n", edited, Contents(File("openpyxl"))};
    for (qsizetype i = 0; i < foreign.size(); ++i) {
        const QString file = File(QString("foreign%1").arg(i));
        WriteContents(file, foreign[i]);
        EXPECT_THROW(ExportStudy(*study, file), TOrvixError) << i;
        EXPECT_EQ(Contents(file), foreign[i]) << i;
    }
}

// Appending on a full file system left a 0-byte file (every earlier block lost) and reported
// success; a new export likewise.
TEST_P(ExportFileTest, FullDiskLeavesTheOldExportUntouchedAndFails)
{
    const auto study = TwoTeeth();
    const QString file = File("full");
    ExportStudy(*study, file);
    const QByteArray before = Contents(file);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // A limit of 0 blocks every write, while half the old size lets a partial write happen. Both
    // the append and the new export must fail, naming their file.
    for (const rlim_t limit : {rlim_t(0), rlim_t(before.size() / 2)}) {
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString appended, created;
        try {
            ExportStudy(*study, file);
        } catch (const TOrvixError& e) {
            appended = e.what();
        }
        try {
            ExportStudy(*study, File("new"));
        } catch (const TOrvixError& e) {
            created = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(appended.contains(file)) << limit << ": " << appended.toStdString();
        EXPECT_TRUE(created.contains(File("new"))) << limit << ": " << created.toStdString();
        EXPECT_EQ(Contents(file), before) << limit;
        EXPECT_FALSE(QFile::exists(File("new"))) << limit;
    }
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList(QFileInfo(file).fileName()))
        << "no temporary or lock file left behind";
}

// Two processes exporting to one file both read the old file and printed the same starting row;
// one block vanished.
TEST_P(ExportFileTest, SecondExportWaitsForTheFirst)
{
    const auto study = TwoTeeth();
    const QString file = File("shared");
    ExportStudy(*study, file);
    QLockFile held(file + ".lock");
    ASSERT_TRUE(held.tryLock(0));
    try {
        // With the short wait passed as the third argument, the export gives up while the lock is
        // held and says another export has the file.
        ExportStudy(*study, file, 200);
        ADD_FAILURE() << "exported while another export held the file";
    } catch (const TOrvixError& e) {
        EXPECT_TRUE(QString(e.what()).contains("another export")) << e.what();
    }
    // With the default wait the export is still blocked after 300 ms, then writes its block at row
    // 7 once the lock is released.
    auto waiting = std::async(std::launch::async, [&] { return ExportStudy(*study, file); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    held.unlock();
    EXPECT_EQ(waiting.get(), 7);

    // Two exports at once take the lock in turn, so their blocks land at 13 and 19 in either
    // order; neither overwrites the other.
    auto a = std::async(std::launch::async, [&] { return ExportStudy(*study, file); });
    auto b = std::async(std::launch::async, [&] { return ExportStudy(*study, file); });
    const int32_t rows[] = {a.get(), b.get()};
    EXPECT_EQ(std::min(rows[0], rows[1]), 13);
    EXPECT_EQ(std::max(rows[0], rows[1]), 19);
    TCells expected;
    int32_t next = 1;
    for (int i = 0; i < 4; ++i)
        next = BuildExportBlock(*study, next, expected);
    ExpectSameCells(ReadBack(file), expected, Exact());
}

TEST_P(ExportFileTest, TargetIsCheckedBeforeTheRun)
{
    const auto study = TwoTeeth();
    // A read-only export must be reported as write-protected, and a target in a missing folder as
    // not existing. A fresh name in an existing folder is accepted, with its block starting at row
    // 1.
    const QString protectedFile = File("protected");
    ExportStudy(*study, protectedFile);
    ASSERT_TRUE(QFile::setPermissions(protectedFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const struct {
        QString file;
        const char* reason;
    } cases[] = {
        {Path("missing/x.csv"), "does not exist"},
        {protectedFile, "write-protected"},
    };
    for (const auto& c : cases) {
        try {
            CheckExportFile(c.file);
            ADD_FAILURE() << c.file.toStdString();
        } catch (const TOrvixError& e) {
            EXPECT_TRUE(QString(e.what()).contains(c.reason)) << e.what();
        }
        EXPECT_THROW(ExportStudy(*study, c.file), TOrvixError);
    }
    EXPECT_EQ(CheckExportFile(File("fresh")), 1);
}

// Ctrl-C during orvix-batch's export completed it anyway. A stop request abandons an export
// before its file is replaced, also one waiting for another export's lock.
TEST_P(ExportFileTest, StoppedExportLeavesTheFileAsItWas)
{
    const auto study = TwoTeeth();
    const QString file = File("stopped");
    ExportStudy(*study, file);
    const QByteArray before = Contents(file);
    // With stop already set, both the append and the new-file export throw before writing.
    std::atomic<bool> stop{true};
    EXPECT_THROW(ExportStudy(*study, file, 60000, &stop), TOrvixError);
    EXPECT_THROW(ExportStudy(*study, File("stopped-new"), 60000, &stop), TOrvixError);

    QLockFile held(file + ".lock");
    ASSERT_TRUE(held.tryLock(0));
    stop = false;
    // Here the stop is raised while the export waits for the held lock; the wait must end within
    // 10 s with a "stopped" message.
    auto waiting = std::async(std::launch::async, [&] { return ExportStudy(*study, file, 60000, &stop); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the lock's wait stops";
    try {
        waiting.get();
        ADD_FAILURE() << "exported after the stop";
    } catch (const TOrvixError& e) {
        EXPECT_TRUE(QString(e.what()).contains("stopped")) << e.what();
    }
    held.unlock();
    EXPECT_EQ(Contents(file), before);
    // Only the original file is left: no "stopped-new" file and no other file of that prefix.
    EXPECT_EQ(QDir(Dir.path()).entryList({"stopped*"}, QDir::Files), QStringList(QFileInfo(file).fileName()));
}

// Tests are named after the format, Csv or Xlsx.
INSTANTIATE_TEST_SUITE_P(Formats, ExportFileTest, testing::Values(TExportFormat::Csv, TExportFormat::Xlsx),
                         [](const auto& info) { return info.param == TExportFormat::Csv ? "Csv" : "Xlsx"; });

// Each export's photographs go below the earlier ones in "Parameters", and a workbook written
// before that sheet existed gets it.
TEST_F(ExportTest, WorkbookParametersGrowWithEachExportAndReachOlderWorkbooks)
{
    const auto two = TwoTeeth();
    auto three = Study("three", {"A12000.bmp", "A22000.bmp", "A32001.bmp"});
    Measure(*three, 2, 1, 2.5, 3.5);
    const QString file = Path("older.xlsx");
    // WriteExportFile with only the blocks gives a workbook with an "Orvix" sheet and no
    // "Parameters" sheet.
    TExportBook expected;
    BuildExportBlock(*three, 1, expected.Blocks);
    WriteExportFile(file, TExportFormat::Xlsx, expected.Blocks);
    TOpenpyxlBook book;
    QString error;
    ASSERT_TRUE(ReadWithOpenpyxl(file, book, error)) << error.toStdString();
    ASSERT_EQ(book.SheetNames, QStringList{"Orvix"}) << "the blocks alone, as older exports were";

    // "three" fills rows 1 to 5, so "two" starts at 6 and takes six rows, and the next export
    // starts at 12.
    EXPECT_EQ(ExportStudy(*two, file), 6);
    EXPECT_EQ(ExportStudy(*three, file), 12);
    BuildExportBlock(*three, BuildExportBlock(*two, 6, expected.Blocks), expected.Blocks);
    // Parameters get a header, then "two"'s five photographs at rows 2 to 6 citing block row 6,
    // then "three"'s at rows 7 to 9 citing row 12. The older block gets no rows.
    BuildParameterRows(*three, 12, BuildParameterRows(*two, 6, 1, expected.Parameters), expected.Parameters);
    ASSERT_TRUE(ReadWithOpenpyxl(file, book, error)) << error.toStdString();
    EXPECT_EQ(book.SheetNames, QStringList({"Orvix", "Parameters"}));
    ExpectSameCells(book.Cells, expected.Blocks, false);
    ASSERT_TRUE(ReadWithOpenpyxl(file, book, error, "Parameters")) << error.toStdString();
    ExpectSameCells(book.Cells, expected.Parameters, false);
    const TCellMap m = MapOf(book.Cells);
    EXPECT_EQ(std::get<QString>(m.at({7, 3})), "v/A12000.bmp") << "the second export's first row";
    EXPECT_EQ(m.count({10, 1}), 0u) << "nothing below it";
}

const char* const UnkeptMessage = "the workbook holds content Orvix would not keep: export to a new file";

// Rewriting a workbook keeps only the blocks and "Parameters": one with any other sheet, those
// sheets in another shape, or anything a spreadsheet program adds beyond the cells (charts,
// comments, styles, widths, formulas were silently dropped) is refused and left alone.
TEST_F(ExportTest, WorkbookEditedElsewhereIsAppendedToOnlyWhenNothingWouldBeLost)
{
    const auto study = TwoTeeth();
    const QString ours = Path("ours.xlsx");
    ExportStudy(*study, ours);
    // openpyxl drops custom document properties on saving: our marker goes back in, so that only
    // the edit tells the result from ours.
    const char* script = R"(
import sys, zipfile, openpyxl
from openpyxl.chart import LineChart, Reference
from openpyxl.comments import Comment
from openpyxl.styles import Font
src, dst, edit = sys.argv[1:4]
wb = openpyxl.load_workbook(src)
ws = wb['Orvix']
exec(edit)
wb.save(dst)
with zipfile.ZipFile(dst, 'a') as z:
    z.writestr('docProps/custom.xml', zipfile.ZipFile(src).read('docProps/custom.xml'))
)";
    // "pass" only re-saves through openpyxl and is accepted. An extra sheet, reordered sheets, a
    // changed header cell or an extra cell in "Parameters" are refused with no particular wording
    // checked. Charts, comments, styles, widths, formulas and merges must each be named.
    const struct {
        const char* edit;
        bool accepted;
        const char* holds; // what the refusal names, when it is content that would be lost
    } cases[] = {
        {"pass", true, nullptr}, // saved by another program, otherwise unchanged
        {"wb.create_sheet('Notes')", false, nullptr},
        {"wb.move_sheet('Parameters', offset=-1)", false, nullptr},
        {"wb['Parameters']['B1'] = 'Block'", false, nullptr},
        {"wb['Parameters'].cell(row=3, column=20, value='my note')", false, nullptr},
        {"c = LineChart(); c.add_data(Reference(ws, min_col=2, min_row=3, max_row=6), titles_from_data=True); "
         "ws.add_chart(c, 'M2')",
         false, "a chart"},
        {"ws['A1'].comment = Comment('checked', 'me')", false, "a comment"},
        {"ws['A1'].font = Font(bold=True)", false, "a cell style"},
        {"ws.column_dimensions['A'].width = 30", false, "a column width"},
        {"ws['B4'] = '=ROUND(' + str(ws['B4'].value) + ',3)'", false, "a formula"},
        {"ws.merge_cells('B2:F2')", false, "merged cells"},
        {"wb['Parameters']['C2'].font = Font(italic=True)", false, "a cell style"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString file = Path(QString("edited%1.xlsx").arg(i));
        QProcess python;
        // The script receives source, destination and edit code; the edit runs with wb and ws
        // already bound.
        python.start("/usr/bin/python3", {"-c", script, ours, file, cases[i].edit});
        ASSERT_TRUE(python.waitForFinished(60000) && python.exitCode() == 0)
            << python.readAllStandardError().toStdString();
        const QByteArray before = Contents(file);
        if (cases[i].accepted) {
            // Appended at row 7, "Parameters" then ends at 12: a header and two sets of five
            // photograph rows.
            EXPECT_EQ(ExportStudy(*study, file), 7) << cases[i].edit;
            EXPECT_EQ(ParameterSheetEnd(ReadExportBook(file, TExportFormat::Xlsx).Parameters), 12) << cases[i].edit;
            continue;
        }
        try {
            ExportStudy(*study, file);
            ADD_FAILURE() << "appended to " << cases[i].edit;
        } catch (const TOrvixError& e) {
            if (cases[i].holds) {
                EXPECT_TRUE(QString(e.what()).contains(UnkeptMessage)) << e.what();
                EXPECT_TRUE(QString(e.what()).contains(cases[i].holds)) << e.what();
            }
        }
        // A refused workbook keeps the bytes it had before the attempt.
        EXPECT_EQ(Contents(file), before) << cases[i].edit;
    }
}

// Workbooks of ours worked on in a spreadsheet program, as they came to us, and as LibreOffice
// saves them.
TEST_F(ExportTest, WorkbookWithUserContentIsRefusedBeforeTheRun)
{
    const struct {
        const char* fixture;
        std::vector<const char*> holds;
    } cases[] = {
        {"workbook-lost-chart-comment-style.xlsx", {"a chart", "a comment", "a cell style", "a column width"}},
        {"workbook-lost-formula.xlsx", {"a formula"}},
        {"workbook-lost-comment-style-formula-libreoffice.xlsx", {"a comment", "a cell style", "a formula"}},
    };
    for (const auto& c : cases) {
        const QString file = Path(c.fixture);
        // Each fixture comes from ORVIX_TEST_DATA, and its refusal must name every kind of content
        // it holds.
        ASSERT_TRUE(QFile::copy(QString(ORVIX_TEST_DATA "/") + c.fixture, file)) << c.fixture;
        try {
            CheckExportFile(file);
            ADD_FAILURE() << c.fixture;
        } catch (const TOrvixError& e) {
            EXPECT_TRUE(QString(e.what()).contains(UnkeptMessage)) << e.what();
            for (const char* what : c.holds)
                EXPECT_TRUE(QString(e.what()).contains(what)) << what << " in " << e.what();
        }
    }
    // Saved by LibreOffice and nothing else done: nothing would be lost.
    const auto study = TwoTeeth();
    const QString resaved = Path("resaved.xlsx");
    ASSERT_TRUE(QFile::copy(ORVIX_TEST_DATA "/workbook-resaved-libreoffice.xlsx", resaved));
    // CheckExportFile returns the row an export would start at, here the same 7 the export then
    // uses.
    EXPECT_EQ(CheckExportFile(resaved), 7);
    EXPECT_EQ(ExportStudy(*study, resaved), 7);
}

// A workbook of 1.7 MB with our marker whose parts unpack to 768 MB took 40 s and 3.5 GB to refuse.
// Parts of 40 MiB each, together above the bound, are refused before anything is unpacked.
TEST_F(ExportTest, WorkbookUnpackingBeyondAnyExportIsRefusedUnread)
{
    const auto study = TwoTeeth();
    const QString ours = Path("ours.xlsx"), bomb = Path("bomb.xlsx");
    ExportStudy(*study, ours);
    // WriteZipBomb gives an empty string on success; the result stays under 1 MiB compressed.
    const QString failed = WriteZipBomb(ours, bomb);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    ASSERT_LT(QFileInfo(bomb).size(), 1 << 20);
    const QByteArray before = Contents(bomb);
    // Both the check and the export must refuse with the 64 MiB bound, and the file stays
    // unchanged.
    for (const bool check : {true, false})
        try {
            check ? CheckExportFile(bomb) : ExportStudy(*study, bomb);
            ADD_FAILURE() << "accepted";
        } catch (const TOrvixError& e) {
            EXPECT_TRUE(QString(e.what()).contains("unpacks to more than 64 MiB")) << e.what();
        }
    EXPECT_EQ(Contents(bomb), before);
}

// A workbook export killed while writing left its private folder in the temporary folder for ever.
// The next export removes such folders of processes that no longer run, and nothing else.
TEST_F(ExportTest, FoldersOfKilledExportsAreRemovedByTheNextOne)
{
    // TMPDIR is pointed into the test folder, so the export's own temporary folder and the planted
    // ones share one place.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString temp = Path("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    qputenv("TMPDIR", temp.toUtf8());
    // The child exits at once and is reaped, so its process id names a process that no longer
    // runs.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    // Creates a folder holding a file and sets the folder's modification time hoursOld hours back.
    const auto folder = [&](const QString& name, int hoursOld) {
        QDir(temp).mkpath(name);
        QFile(QDir(temp).filePath(name + "/export.xlsx")).open(QIODevice::WriteOnly);
        const auto path = std::filesystem::path(QFile::encodeName(QDir(temp).filePath(name)).toStdString());
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursOld));
    };
    const struct {
        QString name;
        int hoursOld;
        bool removed;
    } cases[] = {
        {QString("orvix-export-%1-aB3dE9").arg(dead), 0, true},         // its process is gone
        {QString("orvix-export-%1-aB3dE9").arg(getppid()), 0, false},   // its process runs
        {"orvix-batch-Xy12Zw", 2, true},                                // an earlier version's, long left
        {"orvix-batch-Xy12Zq", 0, false},                               // may still be in use
        {QString("orvix-export-%1-notours").arg(dead), 2, false},       // not our pattern
        {"someone-else-Xy12Zw", 2, false},
    };
    for (const auto& c : cases)
        folder(c.name, c.hoursOld);
    // A workbook export runs the cleanup; afterwards only the folders marked as kept may remain.
    ExportStudy(*TwoTeeth(), Path("after.xlsx"));
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(QDir(temp).filePath(c.name)), !c.removed) << c.name.toStdString();
    EXPECT_EQ(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4) << "the export's own is gone too";
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}
