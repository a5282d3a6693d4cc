// The export as comma-separated values (RFC 4180). Texts are always quoted and numbers never, so
// that reading the file back tells a study named "3" from the time point 3.
#include "ExportFormats.h"

#include "FileList.h"

#include <QFile>

#include <charconv>
#include <cmath>

namespace {

// Shortest text that reads back as the same double; '.' as the decimal separator whatever the locale.
QString FormatReal(double v)
{
    // A value that is not finite becomes an empty field, which ReadCsv reads back as no cell.
    if (!std::isfinite(v))
        return QString(); // no spreadsheet reads "inf"; GetParam never gives one
    char buf[64];
    // Without a format, std::to_chars writes the shortest text that parses back to the same
    // double, so 0.1 is written as 0.1.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, res.ptr - buf);
}

QString Field(const TCell& c)
{
    // Text is always quoted, each quote doubled: a"b is written as "a""b".
    if (const QString* text = std::get_if<QString>(&c.Value))
        return u'"' + QString(*text).replace(u'"', QLatin1String("\"\"")) + u'"';
    if (const int32_t* i = std::get_if<int32_t>(&c.Value))
        return QString::number(*i);
    return FormatReal(std::get<double>(c.Value));
}

struct TField {
    QString Text;
    bool Quoted = false;
};
using TRecord = std::vector<TField>;

[[noreturn]] void Malformed(qsizetype record, const char* what)
{
    throw TOrvixError(QString("line %1: %2").arg(record + 1).arg(what).toStdString());
}

// One field from position i; i ends on the character after it (a separator, a line end or the end).
TField ParseField(const QString& text, qsizetype& i, qsizetype record)
{
    TField f;
    const qsizetype n = text.size();
    // Inside quotes a doubled quote stands for one and line ends are kept; the closing quote must
    // be followed by a separator, a line end or the end, so "a""b",x gives a"b with i on the
    // comma.
    if (i < n && text[i] == u'"') {
        f.Quoted = true;
        for (++i;; ++i) {
            if (i >= n)
                Malformed(record, "unterminated quoted field");
            if (text[i] == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    f.Text += u'"';
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            f.Text += text[i];
        }
        if (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n')
            Malformed(record, "text after a quoted field");
        return f;
    }
    // A bare field runs to the next separator or line end and may hold no quote.
    for (; i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n'; ++i) {
        if (text[i] == u'"')
            Malformed(record, "a quote inside a bare field");
        f.Text += text[i];
    }
    return f;
}

std::vector<TRecord> ParseCsv(const QString& text)
{
    std::vector<TRecord> records;
    TRecord record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // A final line end adds no empty record, as the loop stops at n; an empty line inside gives a
    // record of one empty bare field.
    while (i < n) {
        record.push_back(ParseField(text, i, qsizetype(records.size())));
        // A comma at the very end adds one empty last field, so 1, gives two fields; any other
        // comma goes on to the next field of the same record.
        if (i < n && text[i] == u',') {
            ++i;
            if (i == n)
                record.push_back({});
            else
                continue;
        } else if (i < n) {
            i += (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        }
        records.push_back(std::move(record));
        record.clear();
    }
    return records;
}

// Tried as int32_t first, so 3 stays an integer while 3.5 or 3000000000 (beyond int32_t) become
// double; the whole text must parse, and from_chars takes no leading '+' or blank.
bool ParseNumber(const QString& s, std::variant<QString, int32_t, double>& value)
{
    const QByteArray b = s.toLatin1();
    const char* end = b.constData() + b.size();
    int32_t i = 0;
    if (auto [p, ec] = std::from_chars(b.constData(), end, i); ec == std::errc() && p == end) {
        value = i;
        return true;
    }
    double d = 0;
    // from_chars accepts inf and nan; refusing them matches FormatReal, which never writes them.
    if (auto [p, ec] = std::from_chars(b.constData(), end, d); ec == std::errc() && p == end && std::isfinite(d)) {
        value = d;
        return true;
    }
    return false;
}

} // namespace

void SaveWhole(const QString& FileName, const QByteArray& Bytes)
{
    WriteFileWhole(FileName, Bytes);
}

QByteArray CsvBytes(const TCells& Cells)
{
    int32_t width = 0;
    for (const TCell& c : Cells) {
        if (c.Row < 1 || c.Column < 1)
            throw TOrvixError("a cell outside the sheet");
        width = std::max(width, c.Column);
    }
    QByteArray out;
    size_t next = 0;
    const int32_t lastRow = Cells.empty() ? 0 : Cells.back().Row;
    for (int32_t row = 1; row <= lastRow; ++row) {
        QStringList fields(width);
        for (; next < Cells.size() && Cells[next].Row == row; ++next)
            fields[Cells[next].Column - 1] = Field(Cells[next]);
        out += fields.join(u',').toUtf8() + "\r\n";
    }
    return out;
}

TCells ReadCsv(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw TOrvixError(QString("cannot read %1: %2").arg(FileName, file.errorString()).toStdString());
    if (file.size() > MaxExportBytes)
        throw TOrvixError(QString("%1: larger than %2 MiB, far beyond any export of this program")
                              .arg(FileName)
                              .arg(MaxExportBytes >> 20)
                              .toStdString());
    QString text = QString::fromUtf8(file.readAll());
    // A UTF-8 byte order mark decodes to U+FEFF and would otherwise join the first field.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const std::vector<TRecord> records = ParseCsv(text);
    TCells cells;
    for (size_t r = 0; r < records.size(); ++r)
        for (size_t c = 0; c < records[r].size(); ++c) {
            const TField& f = records[r][c];
            TCell cell{int32_t(r + 1), int32_t(c + 1), f.Text};
            // A bare empty field is no cell; a quoted empty field stays an empty text cell, and a
            // quoted 3 stays text.
            if (!f.Quoted && f.Text.isEmpty())
                continue;
            if (!f.Quoted && !ParseNumber(f.Text, cell.Value))
                Malformed(qsizetype(r), "a bare field that is not a number");
            cells.push_back(std::move(cell));
        }
    return cells;
}
