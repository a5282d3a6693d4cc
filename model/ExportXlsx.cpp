// The export as an Excel workbook: written with libxlsxwriter, read back with minizip and
// QXmlStreamReader. The library cannot open an existing workbook, so adding a block to one means
// reading its cells and writing the whole workbook again; the custom document property
// Generator = "orvix" tells our workbooks from any other. Worksheets are found as a spreadsheet
// program finds them, through xl/workbook.xml and its relationships, so that their order and names
// hold also in a workbook another program saved. Rewriting a workbook from its cells keeps nothing
// else, so a workbook holding more (what a user adds in a spreadsheet program) is found and named.
#include "ExportFormats.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <unzip.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* GeneratorProperty = "Generator";
constexpr const char* GeneratorValue = "orvix";
constexpr const char* SheetName = "Orvix";
// A workbook of ours has a dozen parts; a spreadsheet program adds a few.
constexpr uint64_t MaxEntries = 1000;
// The private folders of the library's workbook: "orvix-export-<pid>-XXXXXX" in the temporary
// folder, holding this file alone.
constexpr const char* ExportFolderPrefix = "orvix-export-";
constexpr const char* ExportFolderFile = "export.xlsx";

[[noreturn]] void Fail(const QString& fileName, const QString& what)
{
    throw TOrvixError(QString("%1: %2").arg(fileName, what).toStdString());
}

lxw_error WriteCell(lxw_worksheet* sheet, const TCell& c)
{
    if (c.Row < 1 || c.Column < 1)
        return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    const auto row = lxw_row_t(c.Row - 1);
    const auto col = lxw_col_t(c.Column - 1);
    if (c.Column - 1 != col)
        return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    if (const QString* text = std::get_if<QString>(&c.Value))
        return worksheet_write_string(sheet, row, col, text->toUtf8().constData(), nullptr);
    if (const int32_t* i = std::get_if<int32_t>(&c.Value))
        return worksheet_write_number(sheet, row, col, double(*i), nullptr);
    return worksheet_write_number(sheet, row, col, std::get<double>(c.Value), nullptr);
}

lxw_error WriteCells(lxw_worksheet* sheet, const TCells& cells)
{
    for (const TCell& c : cells)
        if (const lxw_error error = WriteCell(sheet, c); error != LXW_NO_ERROR)
            return error;
    return LXW_NO_ERROR;
}

struct TZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using TZipPtr = std::unique_ptr<void, TZipCloser>;

[[noreturn]] void TooLarge(const QString& fileName)
{
    Fail(fileName, QString("the workbook unpacks to more than %1 MiB, far beyond any export of this program; "
                           "it is left alone")
                       .arg(MaxExportBytes >> 20));
}

// A workbook's archive. Its unpacked size is checked from the central directory before anything
// is unpacked: an entry is never read past its declared size, so the check bounds the work.
class TArchive {
public:
    explicit TArchive(const QString& fileName) : fFileName(fileName)
    {
        if (QFileInfo(fileName).size() > MaxExportBytes)
            TooLarge(fileName);
        fZip.reset(unzOpen64(QFile::encodeName(fileName).constData()));
        if (!fZip)
            Fail(fileName, "not an .xlsx workbook");
        uint64_t total = 0;
        for (int status = unzGoToFirstFile(fZip.get()); status == UNZ_OK; status = unzGoToNextFile(fZip.get())) {
            unz_file_info64 info{};
            char name[512];
            if (unzGetCurrentFileInfo64(fZip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                Fail(fileName, "damaged workbook (its list of parts)");
            total += info.uncompressed_size;
            if (total > uint64_t(MaxExportBytes))
                TooLarge(fileName);
            if (uint64_t(fEntries.size()) >= MaxEntries)
                Fail(fileName, QString("damaged workbook (more than %1 parts)").arg(MaxEntries));
            fEntries << QString::fromUtf8(name);
        }
    }

    const QStringList& Entries() const { return fEntries; }

    // The entry Name; false when there is none. Throws when it cannot be read.
    bool Read(const QString& name, QByteArray& bytes)
    {
        const QByteArray entry = name.toUtf8();
        if (unzLocateFile(fZip.get(), entry.constData(), 1) != UNZ_OK)
            return false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(fZip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.uncompressed_size > uint64_t(MaxExportBytes) || unzOpenCurrentFile(fZip.get()) != UNZ_OK)
            Fail(fFileName, QString("damaged workbook (%1)").arg(name));
        bytes.resize(qsizetype(info.uncompressed_size));
        const int read = bytes.isEmpty() ? 0 : unzReadCurrentFile(fZip.get(), bytes.data(), unsigned(bytes.size()));
        // Closing checks the CRC of everything read.
        if (unzCloseCurrentFile(fZip.get()) != UNZ_OK || read != bytes.size())
            Fail(fFileName, QString("damaged workbook (%1)").arg(name));
        return true;
    }

private:
    QString fFileName;
    TZipPtr fZip;
    QStringList fEntries;
};

struct TSheetEntry {
    QString Name;
    QString Entry; // the archive entry of its cells
};

// Relationship id -> archive entry, from xl/_rels/workbook.xml.rels. Targets are relative to xl/
// unless they start with '/'.
QHash<QString, QString> WorkbookTargets(const QByteArray& rels)
{
    QHash<QString, QString> targets;
    QXmlStreamReader xml(rels);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const QString target = xml.attributes().value("Target").toString();
            targets.insert(xml.attributes().value("Id").toString(),
                           QDir::cleanPath(target.startsWith(u'/') ? target.mid(1) : "xl/" + target));
        }
    }
    if (xml.hasError())
        throw TOrvixError(xml.errorString().toStdString());
    return targets;
}

// The workbook's sheets in their order, from xl/workbook.xml; a sheet that is not a worksheet (a
// chart sheet) is an error.
std::vector<TSheetEntry> Worksheets(const QByteArray& workbook, const QHash<QString, QString>& targets)
{
    static const QRegularExpression worksheet(QStringLiteral("^xl/worksheets/[^/]+\\.xml$"));
    std::vector<TSheetEntry> sheets;
    QXmlStreamReader xml(workbook);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sheet"))
            continue;
        // r:id, whatever prefix the relationships' namespace has.
        QString id;
        for (const QXmlStreamAttribute& a : xml.attributes())
            if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                id = a.value().toString();
        const QString entry = targets.value(id);
        if (!worksheet.match(entry).hasMatch())
            throw TOrvixError("a sheet that is not a worksheet");
        sheets.push_back({xml.attributes().value("name").toString(), entry});
    }
    if (xml.hasError())
        throw TOrvixError(xml.errorString().toStdString());
    return sheets;
}

// Whether docProps/custom.xml names us as the generator; any other property goes to unkept.
bool HasGeneratorProperty(const QByteArray& customXml, QStringList* unkept)
{
    bool ours = false;
    QXmlStreamReader xml(customXml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("property"))
            continue;
        if (xml.attributes().value("name") == QLatin1String(GeneratorProperty)) {
            xml.readNextStartElement(); // the typed value, vt:lpwstr
            ours = ours || xml.readElementText() == QLatin1String(GeneratorValue);
        } else if (unkept) {
            unkept->append("a document property");
        }
    }
    return ours;
}

// What a part of the archive holds that the cells do not, or an empty text for a part that a
// workbook of ours has (or gets when a spreadsheet program saves it unchanged).
QString PartContent(const QString& entry, const std::vector<TSheetEntry>& sheets)
{
    static const QSet<QString> plain = {
        "[Content_Types].xml", "_rels/.rels",       "docProps/app.xml",    "docProps/core.xml",
        "docProps/custom.xml", "xl/workbook.xml",   "xl/_rels/workbook.xml.rels", "xl/styles.xml",
        "xl/sharedStrings.xml", "xl/theme/theme1.xml"};
    // Relationships only link parts, each of which is judged by itself.
    if (entry.endsWith(u'/') || entry.contains(QLatin1String("_rels/")) || plain.contains(entry) ||
        std::any_of(sheets.begin(), sheets.end(), [&](const TSheetEntry& s) { return s.Entry == entry; }))
        return {};
    static const std::pair<const char*, const char*> known[] = {
        {"xl/charts/", "a chart"},         {"xl/chartsheets/", "a chart"},   {"xl/comments", "a comment"},
        {"xl/drawings/comments", "a comment"}, {"xl/threadedComments/", "a comment"},
        {"xl/drawings/", "a drawing"},     {"xl/media/", "a picture"},       {"xl/calcChain.xml", "a formula"},
        {"xl/tables/", "a table"},         {"xl/pivot", "a pivot table"},    {"xl/externalLinks/", "a link to another workbook"},
        {"xl/vbaProject", "macros"},       {"xl/printerSettings/", "printer settings"}};
    if (entry.endsWith(QLatin1String(".vml"))) // the shapes of comments
        return "a comment";
    for (const auto& [prefix, what] : known)
        if (entry.startsWith(QLatin1String(prefix)))
            return what;
    return QString("the part %1").arg(entry);
}

bool IsSet(const QXmlStreamAttributes& a, const char* name)
{
    const QStringView v = a.value(name);
    return v == QLatin1String("1") || v == QLatin1String("true");
}

// A style index other than the default one.
bool IsStyled(const QXmlStreamAttributes& a, const char* name)
{
    const QStringView v = a.value(name);
    return !v.isEmpty() && v != QLatin1String("0");
}

// A child of <worksheet> that holds more than the cells and our layout (views, widths of our own:
// none, margins, page set-up and headers as a spreadsheet program writes them by default).
void NoteSheetPart(QStringView name, QStringList& unkept)
{
    static const QSet<QString> plain = {"sheetPr",     "dimension",    "sheetViews", "sheetFormatPr",
                                        "cols",        "sheetData",    "pageMargins", "pageSetup",
                                        "printOptions", "headerFooter", "phoneticPr", "ignoredErrors"};
    static const QHash<QString, QString> named = {
        {"mergeCells", "merged cells"},   {"conditionalFormatting", "conditional formatting"},
        {"dataValidations", "data validation"}, {"hyperlinks", "a hyperlink"},
        {"drawing", "a drawing"}, {"legacyDrawing", "a comment"},
        {"autoFilter", "a filter"},        {"tableParts", "a table"},
        {"sheetProtection", "a protection"}, {"rowBreaks", "page breaks"},
        {"colBreaks", "page breaks"},      {"picture", "a background picture"}};
    const QString n = name.toString();
    if (!plain.contains(n))
        unkept.append(named.value(n, QString("the worksheet element %1").arg(n)));
}

void NoteRowOrColumn(const QXmlStreamReader& xml, QStringList& unkept)
{
    const QXmlStreamAttributes a = xml.attributes();
    const bool row = xml.name() == QLatin1String("row");
    if (row ? IsSet(a, "customFormat") && IsStyled(a, "s") : IsStyled(a, "style"))
        unkept.append(row ? "a row style" : "a column style");
    if (IsSet(a, row ? "customHeight" : "customWidth"))
        unkept.append(row ? "a row height" : "a column width");
    if (IsSet(a, "hidden"))
        unkept.append(row ? "a hidden row" : "a hidden column");
    if (IsStyled(a, "outlineLevel"))
        unkept.append(row ? "grouped rows" : "grouped columns");
}

// Names kept by the workbook (print areas, a user's names for ranges).
void NoteWorkbook(const QByteArray& workbook, QStringList& unkept)
{
    QXmlStreamReader xml(workbook);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("definedName"))
            unkept.append("a defined name");
}

// Every <t> text under each <si>, joined (rich text is split into runs).
QStringList SharedStrings(const QByteArray& bytes)
{
    QStringList strings;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings << QString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("t") && !strings.isEmpty())
            strings.last() += xml.readElementText();
    }
    return strings;
}

// "AB12" -> row 12, column 28; false when it is not a cell reference.
bool ParseReference(QStringView ref, int32_t& row, int32_t& column)
{
    qsizetype i = 0;
    column = 0;
    for (; i < ref.size() && i < 4 && ref[i] >= u'A' && ref[i] <= u'Z'; ++i)
        column = column * 26 + (ref[i].unicode() - u'A' + 1);
    const QStringView digits = ref.mid(i);
    if (i == 0 || digits.isEmpty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    row = digits.toInt();
    return row > 0;
}

// One <c> element, the reader on its start; false for an element without a value. Formula is set
// when the cell holds one (its value is then the one last computed).
bool ReadCell(QXmlStreamReader& xml, const QStringList& shared, TCell& cell, bool& formula)
{
    if (!ParseReference(xml.attributes().value("r"), cell.Row, cell.Column))
        throw TOrvixError("a cell without a valid reference");
    const QString type = xml.attributes().value("t").toString();
    QString value;
    bool hasValue = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("v") || xml.name() == QLatin1String("is")) {
            value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            hasValue = true;
        } else {
            formula = formula || xml.name() == QLatin1String("f");
            xml.skipCurrentElement();
        }
    }
    // A formula not yet computed has no value.
    if (!hasValue || (formula && value.isEmpty()))
        return false;
    if (type == QLatin1String("s")) {
        bool ok = false;
        const int index = value.toInt(&ok);
        if (!ok || index < 0 || index >= shared.size())
            throw TOrvixError("a shared string that does not exist");
        cell.Value = shared[index];
    } else if (type == QLatin1String("str") || type == QLatin1String("inlineStr")) {
        cell.Value = value;
    } else if (type.isEmpty() || type == QLatin1String("n")) {
        bool ok = false;
        cell.Value = value.toDouble(&ok);
        if (!ok)
            throw TOrvixError("a number cell that holds no number");
    } else {
        throw TOrvixError("a cell that is neither text nor number");
    }
    return true;
}

// The cells of a worksheet; what they do not hold goes to unkept when given.
TCells SheetCells(const QByteArray& sheetXml, const QStringList& shared, QStringList* unkept)
{
    TCells cells;
    QXmlStreamReader xml(sheetXml);
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement())
            --depth;
        if (!xml.isStartElement())
            continue;
        ++depth;
        if (unkept && depth == 2)
            NoteSheetPart(xml.name(), *unkept);
        if (xml.name() == QLatin1String("c")) {
            if (unkept && IsStyled(xml.attributes(), "s"))
                unkept->append("a cell style");
            TCell cell;
            bool formula = false;
            if (ReadCell(xml, shared, cell, formula))
                cells.push_back(std::move(cell));
            if (unkept && formula)
                unkept->append("a formula");
            --depth; // ReadCell read its end element
        } else if (unkept && (xml.name() == QLatin1String("row") || xml.name() == QLatin1String("col"))) {
            NoteRowOrColumn(xml, *unkept);
        }
    }
    if (xml.hasError())
        throw TOrvixError(xml.errorString().toStdString());
    return cells;
}

// A folder of an export whose process no longer runs: our own user's, named by our pattern.
// Earlier versions named theirs after the program alone ("orvix-batch-XXXXXX"), without the
// process: those count as stale once an hour old, far longer than any export.
bool StaleExportFolder(const QFileInfo& folder)
{
    static const QRegularExpression ours(QStringLiteral("^orvix-export-(\\d{1,9})-[A-Za-z0-9]{6}$"));
    static const QRegularExpression older(QStringLiteral("^orvix(-batch)?-[A-Za-z0-9]{6}$"));
    if (folder.isSymLink() || !folder.isDir() || folder.ownerId() != ::geteuid())
        return false;
    if (older.match(folder.fileName()).hasMatch())
        return folder.lastModified().secsTo(QDateTime::currentDateTime()) > 3600;
    const QRegularExpressionMatch m = ours.match(folder.fileName());
    if (!m.hasMatch())
        return false;
    const pid_t pid = pid_t(m.captured(1).toInt());
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

void RemoveStaleExportFolders()
{
    const QDir temp(QDir::tempPath());
    const QFileInfoList folders =
        temp.entryInfoList({"orvix-*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders)
        if (StaleExportFolder(folder)) {
            // The file an export puts there, then the folder if nothing else is in it.
            QFile::remove(QDir(folder.filePath()).filePath(ExportFolderFile));
            temp.rmdir(folder.fileName());
        }
}

QByteArray XlsxBytes(const QString& FileName, const TExportBook& Book)
{
    // The library writes to a path of its own, in a private folder whose name says which process
    // made it, so that one left by a killed process is recognised and removed.
    RemoveStaleExportFolders();
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QString("%1%2-XXXXXX").arg(ExportFolderPrefix).arg(::getpid())));
    if (!dir.isValid())
        Fail(FileName, "cannot create a temporary folder");
    const QString path = dir.filePath(ExportFolderFile);
    lxw_workbook* workbook = workbook_new(QFile::encodeName(path).constData());
    if (!workbook)
        Fail(FileName, "cannot create the workbook");
    lxw_error error = workbook_set_custom_property_string(workbook, GeneratorProperty, GeneratorValue);
    lxw_worksheet* blocks = workbook_add_worksheet(workbook, SheetName);
    lxw_worksheet* parameters =
        Book.Parameters.empty() ? nullptr : workbook_add_worksheet(workbook, ParametersSheetName);
    const bool sheets = blocks && (parameters || Book.Parameters.empty());
    if (sheets && error == LXW_NO_ERROR)
        error = WriteCells(blocks, Book.Blocks);
    if (sheets && error == LXW_NO_ERROR && parameters) {
        // The header stays in sight while scrolling through many photographs.
        worksheet_freeze_panes(parameters, 1, 0);
        error = WriteCells(parameters, Book.Parameters);
    }
    const lxw_error closed = workbook_close(workbook); // frees the workbook in every case
    if (!sheets)
        Fail(FileName, "cannot add a worksheet");
    if (error != LXW_NO_ERROR || closed != LXW_NO_ERROR)
        Fail(FileName, QString::fromUtf8(lxw_strerror(error != LXW_NO_ERROR ? error : closed)));
    // The library's own writes are checked by reading its workbook back (the archive's CRCs
    // included) before it replaces anything.
    try {
        ReadXlsx(path);
    } catch (const TOrvixError& e) {
        Fail(FileName, QString("the workbook was not written completely (%1)").arg(QString::fromStdString(e.what())));
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        Fail(FileName, written.errorString());
    return written.readAll();
}

TExportBook ReadXlsx(const QString& FileName, QStringList* Unkept)
{
    TArchive zip(FileName);
    QByteArray custom, workbook, rels, shared;
    QStringList unkept;
    if (!zip.Read("docProps/custom.xml", custom) || !HasGeneratorProperty(custom, &unkept))
        Fail(FileName, "a workbook not written by this program");
    if (!zip.Read("xl/workbook.xml", workbook) || !zip.Read("xl/_rels/workbook.xml.rels", rels))
        Fail(FileName, "damaged workbook (no list of worksheets)");
    zip.Read("xl/sharedStrings.xml", shared);
    std::vector<TSheetEntry> sheets;
    try {
        sheets = Worksheets(workbook, WorkbookTargets(rels));
    } catch (const TOrvixError& e) {
        Fail(FileName, QString::fromStdString(e.what()));
    }
    // Any other sheet would be lost when the workbook is written again.
    if (sheets.empty() || sheets.size() > 2 || (sheets.size() == 2 && sheets[1].Name != ParametersSheetName))
        Fail(FileName, QString("worksheets other than the blocks and then \"%1\"").arg(ParametersSheetName));
    for (const QString& entry : zip.Entries())
        if (const QString what = PartContent(entry, sheets); !what.isEmpty())
            unkept.append(what);
    NoteWorkbook(workbook, unkept);
    const QStringList strings = SharedStrings(shared);
    TExportBook book;
    for (size_t i = 0; i < sheets.size(); ++i) {
        QByteArray xml;
        if (!zip.Read(sheets[i].Entry, xml))
            Fail(FileName, QString("damaged workbook (no %1)").arg(sheets[i].Entry));
        try {
            (i == 0 ? book.Blocks : book.Parameters) = SheetCells(xml, strings, &unkept);
        } catch (const TOrvixError& e) {
            Fail(FileName, QString::fromStdString(e.what()));
        }
    }
    unkept.removeDuplicates();
    if (Unkept)
        *Unkept = unkept;
    return book;
}
