// The block of cells of a study and the whole export to a file.
#include "Export.h"

#include "ExportFormats.h"
#include "FileList.h"
#include "TTeeth.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <map>
#include <numeric>
#include <unistd.h>

namespace {

// Five columns per tooth, one per entry of MeasurementNames.
constexpr int32_t Measurements = int32_t(MeasurementNames.size());

// Column 1 holds the time point, so teeth begin at column 2: tooth 1, measurement 3 lands in
// column 5·1 + 3 + 2 = 10.
int32_t ColumnOf(int32_t tooth, int32_t measurement)
{
    return Measurements * tooth + measurement + 2;
}

// The cells of each row, by row and column.
using TGrid = std::map<int32_t, std::map<int32_t, const TCell*>>;

// The grid points into cells, so it must not outlive them; a second cell at the same row and
// column replaces the first in the grid.
TGrid GridOf(const TCells& cells)
{
    TGrid grid;
    for (const TCell& c : cells)
        grid[c.Row][c.Column] = &c;
    return grid;
}

// Every structural refusal reads "row N: what was expected".
[[noreturn]] void NotABlock(int32_t row, const char* what)
{
    throw TOrvixError(QString("row %1: %2").arg(row).arg(what).toStdString());
}

// A row with no cells gives a shared empty map rather than inserting one, so callers can test
// empty() and iterate alike.
const std::map<int32_t, const TCell*>& RowOf(const TGrid& grid, int32_t row)
{
    static const std::map<int32_t, const TCell*> none;
    const auto it = grid.find(row);
    return it == grid.end() ? none : it->second;
}

// With no expected text, any text cell passes; with one, only that exact text does.
bool IsText(const TCell* c, const QString* expected = nullptr)
{
    const QString* text = std::get_if<QString>(&c->Value);
    return text && (!expected || *text == *expected);
}

// Anything but text, that is an int32_t or a double, counts as a number.
bool IsNumber(const TCell* c)
{
    return !std::holds_alternative<QString>(c->Value);
}

// A number equal to the integer u (an .xlsx gives every number back as a real).
bool IsInteger(const TCell* c, int32_t u)
{
    // Time point 3 read back from a workbook as 3.0 matches u = 3, as does an int32_t 3 from a
    // CSV.
    if (const int32_t* i = std::get_if<int32_t>(&c->Value))
        return *i == u;
    const double* d = std::get_if<double>(&c->Value);
    return d && *d == double(u);
}

// The three header rows of a block at row r; returns the width of the block (1 + 5 teeth).
int32_t CheckHeader(const TGrid& grid, int32_t r)
{
    // The name row may be empty, or hold one text cell in column 1; a cell anywhere else makes it
    // no block header.
    const auto& name = RowOf(grid, r);
    if (name.size() > 1 || (name.size() == 1 && (name.begin()->first != 1 || !IsText(name.begin()->second))))
        NotABlock(r, "expected the study's name alone in column 1");
    const auto& measures = RowOf(grid, r + 2);
    // Width is the last column of the names row: 5 teeth give 5·4 + 4 + 2 = 26, so (26 − 1) % 5 =
    // 0 and exactly 25 cells are required; width below 6 would mean no tooth.
    const int32_t width = measures.empty() ? 0 : measures.rbegin()->first;
    if (width < 6 || (width - 1) % Measurements != 0 || int32_t(measures.size()) != width - 1)
        NotABlock(r + 2, "expected the measurement names of every tooth");
    // The count alone does not prove columns 2 to width are filled, because a cell in column 1 or
    // lower could stand in for a missing one.
    for (const auto& [column, cell] : measures) {
        // Columns come from the file: column 1 is left of every tooth and has no measurement name.
        if (column < 2)
            NotABlock(r + 2, "expected column 1 of the measurement names' row to be empty");
        // Names repeat every five columns: column 7 gives (7 − 2) % 5 = 0, "Total Area".
        const QString expected = MeasurementNames[size_t((column - 2) % Measurements)];
        if (!IsText(cell, &expected))
            NotABlock(r + 2, "expected the measurement names of every tooth");
    }
    const auto& teeth = RowOf(grid, r + 1);
    const QString time = QStringLiteral("Time");
    // Tooth names may be absent, since BuildExportBlock skips empty ones, but every cell present
    // must be text within the block's width.
    if (teeth.empty() || teeth.begin()->first != 1 || !IsText(teeth.begin()->second, &time) ||
        teeth.rbegin()->first > width ||
        !std::all_of(teeth.begin(), teeth.end(), [](const auto& e) { return IsText(e.second); }))
        NotABlock(r + 1, "expected \"Time\" and the tooth names");
    return width;
}

} // namespace

int32_t ExportBlockRows(const TTeeth& Teeth)
{
    const int32_t last = Teeth.LastTimePoint();
    // Three header rows plus one row per time point 0 to L: L = 2 gives 6 rows; a negative last
    // time point means no photographs.
    return last < 0 ? 0 : last + 4;
}

int32_t BuildExportBlock(const TTeeth& Teeth, int32_t StartRow, TCells& Cells)
{
    const int32_t rows = ExportBlockRows(Teeth);
    if (rows == 0)
        return StartRow;
    const int32_t r = StartRow;
    Cells.push_back({r, 1, Teeth.psina});
    Cells.push_back({r + 1, 1, QStringLiteral("Time")});
    // Each non-empty name is written over all five of its tooth's columns.
    for (int32_t t = 0; t < Teeth.Count(); ++t)
        if (const QString name = Teeth[t]->Name(); !name.isEmpty())
            for (int32_t p = 0; p < Measurements; ++p)
                Cells.push_back({r + 1, ColumnOf(t, p), name});
    // The measurement names go in for every tooth, named or not, so the names row spans exactly
    // width − 1 columns as CheckHeader requires.
    for (int32_t t = 0; t < Teeth.Count(); ++t)
        for (int32_t p = 0; p < Measurements; ++p)
            Cells.push_back({r + 2, ColumnOf(t, p), QString::fromLatin1(MeasurementNames[size_t(p)])});
    // u runs from 0 to L, the rows − 3 data rows.
    for (int32_t u = 0; u < rows - 3; ++u) {
        Cells.push_back({r + 3 + u, 1, u});
        for (int32_t t = 0; t < Teeth.Count(); ++t)
            if (const TTooth* tooth = Teeth.GetTooth(t, u))
                for (int32_t p = 0; p < Measurements; ++p)
                    Cells.push_back({r + 3 + u, ColumnOf(t, p), tooth->GetParam(p)});
    }
    return r + rows;
}

TIntVector ExportBlockStarts(const TCells& Cells)
{
    const TGrid grid = GridOf(Cells);
    const int32_t lastRow = grid.empty() ? 0 : grid.rbegin()->first;
    // Blocks must start at row 1, so a cell above it cannot belong to one.
    if (!grid.empty() && grid.begin()->first < 1)
        NotABlock(grid.begin()->first, "rows start at 1");
    TIntVector starts;
    int32_t r = 1;
    // Each pass checks one header at r, then counts data rows while column 1 holds the next time
    // point; the following header must sit right below, at r + 3 + u.
    while (r <= lastRow) {
        const int32_t width = CheckHeader(grid, r);
        starts.push_back(r);
        int32_t u = 0;
        for (int32_t row = r + 3;; ++row, ++u) {
            const auto& cells = RowOf(grid, row);
            // An empty row, or one whose column 1 is not u, ends the block; any further cells are
            // then read as the next block's header.
            if (cells.empty() || cells.begin()->first != 1 || !IsInteger(cells.begin()->second, u))
                break;
            // Data rows may hold only numbers and nothing right of the header's width.
            if (cells.rbegin()->first > width ||
                !std::all_of(cells.begin(), cells.end(), [](const auto& e) { return IsNumber(e.second); }))
                NotABlock(row, "expected the time point and numbers within the block");
        }
        // A header with no row for time point 0 below it is not a block.
        if (u == 0)
            NotABlock(r + 3, "expected time point 0");
        r += 3 + u;
    }
    return starts;
}

bool ExportFormatOf(const QString& FileName, TExportFormat& Format)
{
    // Only the last suffix counts, in any case: "a.XLSX" is a workbook.
    const QString suffix = QFileInfo(FileName).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        Format = TExportFormat::Csv;
    else if (suffix == QLatin1String("xlsx"))
        Format = TExportFormat::Xlsx;
    else
        return false;
    return true;
}

namespace {

// The stable sort puts cells in row then column order, keeping the order of duplicates.
TCells SortedCells(const TCells& cells)
{
    // Sorted through an index: moving the cells themselves trips a false GCC 12 warning on variant.
    std::vector<size_t> order(cells.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(cells[a].Row, cells[a].Column) < std::pair(cells[b].Row, cells[b].Column);
    });
    TCells sorted;
    sorted.reserve(cells.size());
    for (size_t i : order)
        sorted.push_back(cells[i]);
    return sorted;
}

} // namespace

namespace {

QByteArray FileBytes(const QString& fileName, TExportFormat format, const TExportBook& book)
{
    // A CSV has room for the blocks alone, so Parameters is dropped there.
    if (format == TExportFormat::Csv)
        return CsvBytes(SortedCells(book.Blocks));
    return XlsxBytes(fileName, {SortedCells(book.Blocks), SortedCells(book.Parameters)});
}

} // namespace

void WriteExportFile(const QString& FileName, TExportFormat Format, const TExportBook& Book)
{
    SaveWhole(FileName, FileBytes(FileName, Format, Book));
}

void WriteExportFile(const QString& FileName, TExportFormat Format, const TCells& Cells)
{
    WriteExportFile(FileName, Format, TExportBook{Cells, {}});
}

TExportBook ReadExportBook(const QString& FileName, TExportFormat Format)
{
    return Format == TExportFormat::Csv ? TExportBook{ReadCsv(FileName), {}} : ReadXlsx(FileName);
}

TCells ReadExportFile(const QString& FileName, TExportFormat Format)
{
    return ReadExportBook(FileName, Format).Blocks;
}

namespace {

// The new file and its temporary file go into the folder of fileName.
void CheckFolder(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw TOrvixError(QString("%1: the folder %2 does not exist").arg(fileName, folder).toStdString());
    // Writing and searching the folder are both needed to create the temporary file and rename it
    // over the old one.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw TOrvixError(QString("%1: the folder %2 cannot be written").arg(fileName, folder).toStdString());
}

// The format of FileName and the cells already in it (none for a new file); the row where the
// next block starts.
int32_t ReadExisting(const QString& fileName, TExportFormat& format, TExportBook& book)
{
    if (!ExportFormatOf(fileName, format))
        throw TOrvixError(QString("%1: the export file must end in .xlsx or .csv").arg(fileName).toStdString());
    // The book is cleared first so a new file, or an early throw, leaves no cells from a previous
    // call.
    book = {};
    CheckFolder(fileName);
    const QFileInfo info(fileName);
    if (!info.exists())
        return 1;
    if (!MayReplaceFile(fileName))
        throw TOrvixError(QString("%1 is write-protected or belongs to someone else; it is left alone")
                              .arg(fileName)
                              .toStdString());
    QStringList unkept;
    // Reading and structure errors are rewrapped to say the file is not an export of this program,
    // with the cause in parentheses.
    const auto notOurs = [&](const TOrvixError& e) {
        return TOrvixError(QString("%1 exists and is not an export of this program (%2)")
                               .arg(fileName, QString::fromStdString(e.what()))
                               .toStdString());
    };
    try {
        // Only the workbook reader reports unkept content; a CSV has none to lose.
        book = format == TExportFormat::Csv ? TExportBook{ReadCsv(fileName), {}} : ReadXlsx(fileName, &unkept);
    } catch (const TOrvixError& e) {
        throw notOurs(e);
    }
    // Ours, but worked on in a spreadsheet program: rewriting it from its cells would lose that.
    if (!unkept.isEmpty())
        throw TOrvixError(QString("%1: the workbook holds content Orvix would not keep: export to a new file (it "
                                  "holds %2)")
                              .arg(fileName, unkept.join(", "))
                              .toStdString());
    try {
        if (ExportBlockStarts(book.Blocks).empty())
            throw TOrvixError("it holds no block");
        // Called for its checks alone; its result is not used here.
        ParameterSheetEnd(book.Parameters);
    } catch (const TOrvixError& e) {
        throw notOurs(e);
    }
    // The next block goes right below the lowest cell: blocks ending at row 9 give 10.
    int32_t next = 1;
    for (const TCell& c : book.Blocks)
        next = std::max(next, c.Row + 1);
    return next;
}

} // namespace

// The format and cells read are discarded; only the checks and the next row matter.
int32_t CheckExportFile(const QString& FileName)
{
    TExportFormat format;
    TExportBook book;
    return ReadExisting(FileName, format, book);
}

namespace {

void ThrowIfStopped(const std::atomic<bool>* stop, const QString& fileName)
{
    // A null stop never stops.
    if (stop && *stop)
        throw TOrvixError(QString("the export was stopped; %1 is left as it was").arg(fileName).toStdString());
}

// Waits for the lock in short steps, so that a stop request is not held up by another export.
void Lock(QLockFile& lock, const QString& fileName, int32_t timeoutMs, const std::atomic<bool>* stop)
{
    // Staleness is decided by the holder's process id alone: a long export is not stale.
    lock.setStaleLockTime(0);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        // Each try waits at most 100 ms, so stop requests are seen promptly; once time is up it
        // waits 0 for one last try: a 250 ms timeout tries for 100, 100, 50, then 0 ms.
        if (lock.tryLock(int(std::clamp<qint64>(left, 0, 100))))
            return;
        // Any failure other than the lock being held means the lock file cannot be made at all.
        if (lock.error() != QLockFile::LockFailedError)
            throw TOrvixError(
                QString("Unable to write %1: cannot create the lock file %1.lock").arg(fileName).toStdString());
        ThrowIfStopped(stop, fileName);
        if (left <= 0)
            throw TOrvixError(QString("another export to %1 is in progress (lock file %1.lock); try again when it "
                                      "has finished")
                                  .arg(fileName)
                                  .toStdString());
    }
}

// Cells captured from row 1, moved down by rows.
void AppendShifted(const TCells& cells, int32_t rows, TCells& to)
{
    // Each cell is copied, then shifted: a block captured from row 1 going to row 10 moves down 9.
    for (TCell c : cells) {
        c.Row += rows;
        to.push_back(std::move(c));
    }
}

} // namespace

TStudyExport CaptureExport(const TTeeth& Teeth, const QString& FileName)
{
    if (ExportBlockRows(Teeth) == 0)
        throw TOrvixError("the study holds no photographs: nothing to export");
    TStudyExport captured;
    // Built from row 1 so ExportCaptured can shift it once the file's next row is known.
    BuildExportBlock(Teeth, 1, captured.Block);
    TExportFormat format = TExportFormat::Xlsx;
    // An unknown extension still gets the Parameters rows; ExportCaptured refuses such a file
    // afterwards.
    if (!ExportFormatOf(FileName, format) || format == TExportFormat::Xlsx)
        BuildParameterRows(Teeth, 0, 2, captured.Parameters);
    return captured;
}

int32_t ExportCaptured(const TStudyExport& Export, const QString& FileName, int32_t LockTimeoutMs,
                       const std::atomic<bool>* Stop)
{
    // Without it two exports read the same old blocks and the later replacement drops the
    // other's block.
    QLockFile lock(FileName + ".lock");
    // The folder is checked before locking, since the lock file is created in it.
    CheckFolder(FileName);
    Lock(lock, FileName, LockTimeoutMs, Stop);
    TExportFormat format;
    TExportBook book;
    // The file is read only while locked, so no other export can append between this read and the
    // write.
    const int32_t start = ReadExisting(FileName, format, book);
    ThrowIfStopped(Stop, FileName);
    AppendShifted(Export.Block, start - 1, book.Blocks);
    if (format == TExportFormat::Xlsx) {
        // Row 1 is the header, so end 1 means the sheet has no rows yet.
        int32_t end = ParameterSheetEnd(book.Parameters);
        // An older workbook of ours, with the blocks alone, gets the sheet with its header now.
        if (end == 1) {
            for (size_t c = 0; c < ParameterNames.size(); ++c)
                book.Parameters.push_back({1, int32_t(c + 1), QString::fromLatin1(ParameterNames[c])});
            end = 2;
        }
        const size_t first = book.Parameters.size();
        // Captured rows start at row 2, so a shift of end − 2 puts the first at end.
        AppendShifted(Export.Parameters, end - 2, book.Parameters);
        for (size_t i = first; i < book.Parameters.size(); ++i)
            if (book.Parameters[i].Column == 2)
                book.Parameters[i].Value = start;
    }
    // The bytes are built before the last stop check, so a stop after it still leaves the file
    // untouched.
    const QByteArray bytes = FileBytes(FileName, format, book);
    ThrowIfStopped(Stop, FileName);
    SaveWhole(FileName, bytes);
    return start;
}

int32_t ExportStudy(const TTeeth& Teeth, const QString& FileName, int32_t LockTimeoutMs,
                    const std::atomic<bool>* Stop)
{
    // Capture and append on one thread, for callers that need no split.
    return ExportCaptured(CaptureExport(Teeth, FileName), FileName, LockTimeoutMs, Stop);
}
