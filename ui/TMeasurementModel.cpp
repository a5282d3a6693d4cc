/*
 * Keeps one row per photograph of the document's study, built when the document reports the study
 * loaded and refreshed row by row as photographs finish or change. A row holds only its position
 * in the snapshot, its tooth, the alignment quality and a failure message; every other cell is
 * read from the document's snapshot at that position each time a view asks. fRowOf maps each tooth
 * to its row, so a signal naming a tooth finds its row without a search. The table view adds
 * sorting, whole-row selection and copying of the selected rows as tab-separated text.
 */
#include "TMeasurementModel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <cmath>
#include <set>

namespace {

// Formats with the system locale and at most six significant digits, so 0.1234567 shows as
// 0.123457 and 1234567 switches to exponent form, 1.23457e+06.
QString Number(double v)
{
    return QLocale::system().toString(v, 'g', 6);
}

} // namespace

TMeasurementModel::TMeasurementModel(QObject* parent) : QAbstractTableModel(parent) {}

void TMeasurementModel::SetDocument(TStudyDocument* Document)
{
    // Cuts every connection from the previous document to this model, so a detached document can
    // no longer reset or change its rows.
    if (fDocument)
        disconnect(fDocument, nullptr, this, nullptr);
    fDocument = Document;
    // Runs even when Document is null, so no row keeps a Series and Index that point into another
    // document's snapshot.
    Clear();
    if (!Document)
        return;
    connect(Document, &TStudyDocument::LoadingStarted, this, &TMeasurementModel::Clear);
    connect(Document, &TStudyDocument::Loaded, this,
            [this](const std::vector<TFailure>&, const TThumbList& thumbs) { Rebuild(thumbs); });
    connect(Document, &TStudyDocument::PhotographDone, this, &TMeasurementModel::PhotographDone);
    connect(Document, &TStudyDocument::PhotographChanged, this, &TMeasurementModel::RowChanged);
    // A rename changes only the tooth names, so only the tooth column is refreshed; with no rows,
    // rowCount() - 1 would be row -1, hence the check.
    connect(Document, &TStudyDocument::Renamed, this, [this] {
        if (!fRows.empty())
            emit dataChanged(index(0, cTooth), index(rowCount() - 1, cTooth));
    });
}

void TMeasurementModel::Clear()
{
    beginResetModel();
    fRows.clear();
    fRowOf.clear();
    endResetModel();
}

// Rows follow the study series by series, then photograph by photograph. Two teeth with three and
// two photographs give rows 0 to 4, and row 3 is Series 1, Index 0. A photograph without a
// thumbnail keeps a NaN quality, which shows as an empty cell.
void TMeasurementModel::Rebuild(const TThumbList& Thumbs)
{
    // Loaded: the study is idle and matches the snapshot photograph for photograph.
    beginResetModel();
    fRows.clear();
    fRowOf.clear();
    // Indexing the thumbnails by tooth lets each photograph find its quality with one lookup
    // instead of scanning the list.
    std::unordered_map<const TTooth*, const TThumb*> thumbOf;
    for (const auto& [tooth, thumb] : Thumbs)
        thumbOf[tooth] = &thumb;
    const TTeeth& study = fDocument->Study();
    for (int32_t i = 0; i < study.Count(); ++i)
        for (int32_t j = 0; j < study[i]->Count(); ++j) {
            TRow row{i, j, (*study[i])[j], std::numeric_limits<double>::quiet_NaN(), {}};
            if (auto it = thumbOf.find(row.Tooth); it != thumbOf.end())
                row.Quality = it->second->Quality;
            // Set before push_back, so the stored number is the index the row is about to take.
            fRowOf[row.Tooth] = int(fRows.size());
            fRows.push_back(row);
        }
    endResetModel();
}

void TMeasurementModel::PhotographDone(TTooth* Tooth, const TThumb& Thumb)
{
    const auto it = fRowOf.find(Tooth);
    // A photograph that has no row in the table is ignored.
    if (it == fRowOf.end())
        return;
    TRow& row = fRows[size_t(it->second)];
    // Always overwritten, so a run that succeeds clears the message of an earlier failure.
    row.Failure = Thumb.Failure;
    // A run that does not align leaves the alignment as it was.
    if (fDocument->RunAligns())
        row.Quality = Thumb.Quality;
    RowChanged(Tooth);
}

void TMeasurementModel::RowChanged(TTooth* Tooth)
{
    const auto it = fRowOf.find(Tooth);
    if (it != fRowOf.end())
        emit dataChanged(index(it->second, 0), index(it->second, cColumns - 1));
}

TTooth* TMeasurementModel::ToothAt(int Row) const
{
    // Any row outside 0 .. rowCount() - 1, including -1 from an invalid index, gives nullptr.
    return Row >= 0 && size_t(Row) < fRows.size() ? fRows[size_t(Row)].Tooth : nullptr;
}

int TMeasurementModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(fRows.size());
}

int TMeasurementModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cColumns;
}

// A failure hides "not calculated"; the other states are independent. For example, an
// uncalculated, masked photograph of quality 0.5 with DoubtfulQuality above that reads "not
// calculated, doubtful alignment, masked". data checks Series and Index against the snapshot
// before calling it.
QString TMeasurementModel::State(const TRow& Row) const
{
    const TStudySnapshot::TPhotograph& p =
        fDocument->Snapshot().Teeth[size_t(Row.Series)].Photographs[size_t(Row.Index)];
    QStringList states;
    if (!Row.Failure.isEmpty())
        states << "failed: " + Row.Failure;
    else if (!p.Done)
        states << "not calculated";
    if (!std::isnan(Row.Quality) && Row.Quality < DoubtfulQuality)
        states << "doubtful alignment";
    if (p.HandSet > 0)
        states << "set by hand";
    if (p.Masked)
        states << "masked";
    return states.join(", ");
}

QVariant TMeasurementModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= fRows.size() || !fDocument)
        return {};
    if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole &&
        role != Qt::TextAlignmentRole)
        return {};
    const TRow& row = fRows[size_t(index.row())];
    const TStudySnapshot& study = fDocument->Snapshot();
    // A row whose position no longer lies within the snapshot gives an empty cell instead of
    // reading past its vectors.
    if (size_t(row.Series) >= study.Teeth.size() ||
        size_t(row.Index) >= study.Teeth[size_t(row.Series)].Photographs.size())
        return {};
    const TStudySnapshot::TPhotograph& p = study.Teeth[size_t(row.Series)].Photographs[size_t(row.Index)];
    const int c = index.column();
    if (role == Qt::TextAlignmentRole)
        return c == cTooth || c == cFile || c == cState ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                        : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole)
        return c == cState ? State(row) : QVariant();
    const bool sort = role == SortRole;
    // The sort role returns raw doubles, so sorting compares numbers rather than text, where "10"
    // would come before "9".
    auto number = [&](double v) { return sort ? QVariant(v) : QVariant(Number(v)); };
    // Measurements of a photograph without results would read as zeros: they stay empty.
    auto measurement = [&](int32_t k) { return p.Done ? number(p.Param(k)) : (sort ? QVariant(-1.0) : QVariant()); };
    switch (c) {
    case cTooth: return study.Teeth[size_t(row.Series)].Name;
    case cFile: return p.File;
    case cTimePoint: return sort ? QVariant(p.TimePoint) : QVariant(QString::number(p.TimePoint));
    // Param indices 0 to 4 follow the five measurement columns in their order.
    case cArea: return measurement(0);
    case cRedArea: return measurement(1);
    case cGreenArea: return measurement(2);
    case cRatio: return measurement(3);
    case cRedPercent: return measurement(4);
    case cSPNumber: return p.Done ? (sort ? QVariant(p.SPnumber) : QVariant(QString::number(p.SPnumber))) : QVariant();
    case cCompactness: return p.Done ? number(p.Compactness) : QVariant();
    case cBGThreshold: return p.Done ? number(p.BGThreshold) : QVariant();
    case cRGThreshold: return p.Done ? number(p.RGThreshold) : QVariant();
    // An unknown (NaN) quality shows empty and sorts as -1, like a measurement without results.
    case cQuality: return std::isnan(row.Quality) ? (sort ? QVariant(-1.0) : QVariant()) : number(row.Quality);
    case cState: return State(row);
    default: return {};
    }
}

QVariant TMeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get the base class's default.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    // Both arrays follow the order of TColumn, and the index check below keeps section within
    // them.
    static const char* const titles[cColumns] = {
        "Tooth", "Photograph", "Time point", "Total area (% of image)", "Red area (% of image)",
        "Green area (% of image)", "R/G ratio", "Red (% of area)", "SP number", "Compactness",
        "BG threshold", "RG threshold", "Alignment quality", "State"};
    static const char* const tips[cColumns] = {
        "The tooth", "The photograph's file", "The time point of the photograph",
        "Area of the tooth, in percent of the photograph", "Area of red plaque, in percent of the photograph",
        "Area of green (clean) tooth, in percent of the photograph", "Red area divided by green area",
        "Red area in percent of the tooth's area", "Superpixels asked for", "Compactness of the superpixels",
        "Background threshold", "Red-green threshold",
        "How well the photograph fits the tooth's first one after alignment: 1 is a perfect match",
        "Not calculated, failed, doubtful alignment, set by hand (superpixels painted in the editor), masked"};
    if (section < 0 || section >= cColumns)
        return {};
    return role == Qt::DisplayRole ? QString(titles[section]) : QString(tips[section]);
}

TMeasurementTable::TMeasurementTable(QWidget* parent) : QTableView(parent)
{
    setSortingEnabled(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    // Rows are the font's height plus 6 pixels, whatever the style's default.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
}

QString TMeasurementTable::SelectionText() const
{
    const QAbstractItemModel* m = model();
    if (!m)
        return {};
    // selectedIndexes gives one index per selected cell; the set keeps each row once, ascending in
    // the view's own order, which follows its sorting.
    std::set<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        rows.insert(i.row());
    QStringList lines, cells;
    for (int c = 0; c < m->columnCount(); ++c)
        cells << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << cells.join('\t');
    for (int r : rows) {
        cells.clear();
        for (int c = 0; c < m->columnCount(); ++c)
            // A tab or line break inside a cell would split it in the spreadsheet.
            cells << m->index(r, c).data().toString().replace('\t', ' ').replace('\n', ' ');
        lines << cells.join('\t');
    }
    // The titles come first and every line ends with a line break, so two selected rows give three
    // lines.
    return lines.join('\n') + '\n';
}

void TMeasurementTable::keyPressEvent(QKeyEvent* event)
{
    // Matches the platform's copy shortcut; the event is consumed, and every other key goes to the
    // table's own handling.
    if (event == QKeySequence::Copy) {
        QApplication::clipboard()->setText(SelectionText());
        return;
    }
    QTableView::keyPressEvent(event);
}
