/*
 * Builds a grid of thumbnails with one column per tooth series and one row per time point, each
 * cell carrying a photograph's thumbnail, failure and alignment quality. While a study loads,
 * PhotographRead fills fLoading keyed by ID and time point, with columns inserted in ascending ID
 * order. On Loaded, SetStudy resets the grid to the study's layout and thumbnails in fCells, and
 * MarkUnread adds cells in fUnread for files that could not be read. Cell chooses among the three
 * stores by whether a study is set and whether a photograph sits at the index. TThumbnailDelegate
 * paints each thumbnail in proportion, with an orange frame for a doubtful alignment and a red
 * corner for a failure.
 */
#include "TOverviewModel.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

TOverviewModel::TOverviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void TOverviewModel::SetDocument(TStudyDocument* Document)
{
    if (fDocument)
        fDocument->disconnect(this);
    fDocument = Document;
    // Empties the grid; fEverLoaded is left as it is, so a grid once filled never returns to the
    // starting four by four.
    SetStudy(nullptr, {});
    if (!Document)
        return;
    connect(Document, &TStudyDocument::LoadingStarted, this, [this] { SetStudy(nullptr, {}); });
    connect(Document, &TStudyDocument::PhotographRead, this, &TOverviewModel::AddLoading);
    connect(Document, &TStudyDocument::Loaded, this,
            [this](const std::vector<TFailure>& failures, const TThumbList& thumbs) {
        // SetStudy comes first because MarkUnread checks its failures against the fTeeth and fRows
        // it sets.
        SetStudy(&fDocument->Study(), thumbs);
        MarkUnread(failures);
    });
    connect(Document, &TStudyDocument::PhotographDone, this, &TOverviewModel::PhotographDone);
    connect(Document, &TStudyDocument::PhotographChanged, this,
            [this](TTooth* tooth) {
        // Only a photograph with a cell of its own gets a new thumbnail built from its current
        // state.
        if (IndexOf(tooth).isValid())
            SetThumb(tooth, MakeThumb(*tooth));
    });
    connect(Document, &TStudyDocument::RunFinished, this, &TOverviewModel::RunFinished);
    connect(Document, &TStudyDocument::Renamed, this, &TOverviewModel::Renamed);
}

void TOverviewModel::PhotographDone(const TTooth* Tooth, TThumb Thumb)
{
    // A run that does not align leaves the alignment, and so its quality, as it was.
    if (!fDocument->RunAligns())
        if (const TThumb* old = this->Thumb(Tooth))
            Thumb.Quality = old->Quality;
    SetThumb(Tooth, std::move(Thumb));
}

// Each failure is matched by file name against every photograph of every series, so the cost is
// failures times photographs; SetFailure skips photographs without a cell.
void TOverviewModel::RunFinished()
{
    for (const TFailure& f : fDocument->Study().Failures())
        for (const auto& series : fDocument->Study())
            for (const auto& tooth : *series)
                if (tooth->fname == f.File)
                    SetFailure(tooth.get(), f.Message);
}

void TOverviewModel::SetStudy(const TTeeth* Teeth, std::vector<std::pair<const TTooth*, TThumb>> Thumbs)
{
    beginResetModel();
    fTeeth = Teeth;
    fCells.clear();
    fUnread.clear();
    fLoading.clear();
    fLoadingIDs.clear();
    for (auto& [tooth, thumb] : Thumbs)
        fCells[tooth].Thumb = std::move(thumb);
    if (Teeth)
        fEverLoaded = true;
    // Every time point from 0 to the latest has its row, also when the study starts later.
    fRows = Teeth ? Teeth->LastTimePoint() + 1 : 0;
    fNames.clear();
    if (Teeth)
        for (const auto& series : *Teeth)
            fNames << series->Name();
    endResetModel();
}

void TOverviewModel::AddLoading(int32_t ID, int32_t TimePoint, TThumb Thumb)
{
    // Ignored once a study is shown, for a negative time point, and for an ID and time point
    // already read.
    if (fTeeth || TimePoint < 0 || fLoading.count({ID, TimePoint}))
        return;
    if (!fEverLoaded) {
        // The empty starting grid gives way to the study's own.
        beginResetModel();
        fEverLoaded = true;
        fRows = 0;
        fNames.clear();
        endResetModel();
    }
    // fLoadingIDs stays sorted: with IDs 3 and 7 shown, ID 5 gets column 1 and is inserted between
    // them, so columns keep ascending IDs.
    const auto at = std::lower_bound(fLoadingIDs.begin(), fLoadingIDs.end(), ID);
    const int column = int(at - fLoadingIDs.begin());
    if (at == fLoadingIDs.end() || *at != ID) {
        beginInsertColumns({}, column, column);
        fLoadingIDs.insert(at, ID);
        fNames.insert(column, QString::number(ID));
        endInsertColumns();
    }
    // Adds every row up to TimePoint at once: with 2 rows and TimePoint 4, rows 2 to 4 are
    // inserted and fRows becomes 5.
    if (TimePoint >= fRows) {
        beginInsertRows({}, fRows, TimePoint);
        fRows = TimePoint + 1;
        endInsertRows();
    }
    fLoading[{ID, TimePoint}].Thumb = std::move(Thumb);
    emit dataChanged(index(TimePoint, column), index(TimePoint, column));
}

void TOverviewModel::Renamed()
{
    if (!fTeeth)
        return;
    fNames.clear();
    for (const auto& series : *fTeeth)
        fNames << series->Name();
    if (!fNames.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, int(fNames.size()) - 1);
}

void TOverviewModel::SetThumb(const TTooth* Tooth, TThumb Thumb)
{
    // Creates the cell when the tooth has none; clearing Scaled makes the delegate scale the new
    // image again instead of showing the cached one.
    TCell& cell = fCells[Tooth];
    cell.Thumb = std::move(Thumb);
    cell.Scaled = {};
    const QModelIndex index = IndexOf(Tooth);
    // A photograph without a cell of its own keeps its thumbnail but triggers no repaint.
    if (index.isValid())
        emit dataChanged(index, index);
}

void TOverviewModel::SetFailure(const TTooth* Tooth, const QString& Message)
{
    auto it = fCells.find(Tooth);
    if (it == fCells.end())
        return;
    it->second.Thumb.Failure = Message;
    const QModelIndex index = IndexOf(Tooth);
    if (index.isValid())
        emit dataChanged(index, index);
}

void TOverviewModel::MarkUnread(const std::vector<TFailure>& Failures)
{
    if (!fTeeth)
        return;
    for (const TFailure& f : Failures) {
        int32_t id = 0, time = 0;
        // Only failures with no loaded tooth count, and their file name must give an ID and a time
        // point.
        if (f.Tooth || !ParseToothFileName(QFileInfo(f.File).fileName(), id, time))
            continue;
        const TToothInTime* series = fTeeth->ByID(id);
        // The series' column is found through its first photograph; an unknown ID or an empty
        // series gives -1 and is skipped.
        const int column = series && series->First() ? fTeeth->GetToothIndex(series->First()) : -1;
        // The failure stays hidden when its time point lies beyond the grid or a photograph
        // already fills that cell.
        if (column < 0 || time >= fRows || fTeeth->GetTooth(column, time))
            continue;
        // Unread cells are keyed by column and row, since no tooth exists to key them; for example
        // ID 5 at time 2 in column 1 marks row 2, column 1.
        TCell& cell = fUnread[{column, time}];
        cell.File = f.File;
        cell.Thumb.Failure = f.Message;
        emit dataChanged(index(time, column), index(time, column));
    }
}

const TThumb* TOverviewModel::Thumb(const TTooth* Tooth) const
{
    auto it = fCells.find(Tooth);
    return it == fCells.end() ? nullptr : &it->second.Thumb;
}

TTooth* TOverviewModel::ToothAt(const QModelIndex& index) const
{
    if (!fTeeth || !index.isValid())
        return nullptr;
    return fTeeth->GetTooth(index.column(), index.row());
}

QModelIndex TOverviewModel::IndexOf(const TTooth* Tooth) const
{
    if (!fTeeth || !Tooth)
        return {};
    const int32_t column = fTeeth->GetToothIndex(Tooth);
    // A second photograph at the same time point has no cell of its own.
    if (column < 0 || fTeeth->GetTooth(column, Tooth->TimePoint) != Tooth)
        return {};
    return index(Tooth->TimePoint, column);
}

const TOverviewModel::TCell* TOverviewModel::Cell(const QModelIndex& index) const
{
    // While no study is set, a column stands for the ID at that place in fLoadingIDs and the row
    // for the time point.
    if (!fTeeth && index.isValid() && size_t(index.column()) < fLoadingIDs.size()) {
        auto it = fLoading.find({fLoadingIDs[size_t(index.column())], index.row()});
        return it == fLoading.end() ? nullptr : &it->second;
    }
    const TTooth* tooth = ToothAt(index);
    // With a study, an empty place falls back to an unread file's cell, if one was marked there.
    if (!tooth) {
        auto unread = fUnread.find({index.column(), index.row()});
        return unread == fUnread.end() ? nullptr : &unread->second;
    }
    auto it = fCells.find(tooth);
    return it == fCells.end() ? nullptr : &it->second;
}

QPixmap TOverviewModel::Scaled(const QModelIndex& index, QSize Size) const
{
    const TCell* cell = Cell(index);
    if (!cell || cell->Thumb.Image.isNull() || Size.isEmpty())
        return {};
    // The scaled pixmap is cached in the cell and made again only when the requested size differs
    // or SetThumb cleared it; the aspect ratio is ignored because the delegate already passes a
    // proportional size.
    if (cell->Scaled.size() != Size)
        cell->Scaled = QPixmap::fromImage(
            cell->Thumb.Image.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return cell->Scaled;
}

int TOverviewModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // An empty four-by-four grid until the first study is shown.
    return fEverLoaded ? fRows : 4;
}

int TOverviewModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The starting grid is four by four as well, with no titles until fEverLoaded.
    return fEverLoaded ? int(fNames.size()) : 4;
}

QVariant TOverviewModel::data(const QModelIndex& index, int role) const
{
    const TCell* cell = Cell(index);
    if (!cell)
        return {};
    const TThumb& t = cell->Thumb;
    const bool doubtful = !std::isnan(t.Quality) && t.Quality < DoubtfulQuality;
    switch (role) {
    case ThumbRole:
        return t.Image;
    case ImageSizeRole:
        return t.ImageSize;
    case FailureRole:
        return t.Failure;
    case QualityRole:
        return t.Quality;
    case DoubtfulRole:
        return doubtful;
    case Qt::ToolTipRole: {
        const TTooth* tooth = ToothAt(index);
        QStringList lines{tooth ? tooth->fname : cell->File};
        if (!t.Failure.isEmpty())
            lines << "Failed: " + t.Failure;
        if (!std::isnan(t.Quality))
            lines << QString("Alignment quality %1%2")
                         .arg(QLocale::system().toString(t.Quality, 'f', 3),
                              doubtful ? QString(" (below %1): %2")
                                             .arg(QLocale::system().toString(DoubtfulQuality),
                                                  DoubtfulAlignNote(t.Quality))
                                       : QString());
        return lines.join('\n');
    }
    default:
        return {};
    }
}

QVariant TOverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The starting grid shows no titles; the vertical header is the time point, which equals the
    // row.
    if (role != Qt::DisplayRole || !fEverLoaded)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < fNames.size() ? fNames.at(section) : QVariant();
    return QString::number(section);
}

Qt::ItemFlags TOverviewModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    // The base paint draws the background and selection first, so the thumbnail and marks lie
    // above them.
    QStyledItemDelegate::paint(painter, option, index);
    const auto* model = qobject_cast<const TOverviewModel*>(index.model());
    const QSize imageSize = index.data(TOverviewModel::ImageSizeRole).toSize();
    const QRect cell = option.rect;
    // The red corner over the thumbnail, also on a cell whose photograph could not be read at all.
    const auto markFailure = [&] {
        if (index.data(TOverviewModel::FailureRole).toString().isEmpty())
            return;
        // The corner's side is a fifth of the cell's shorter side but at least 8 pixels: a 100 by
        // 60 cell gets 12, a 30 by 30 cell gets 8.
        const int s = std::max(8, std::min(cell.width(), cell.height()) / 5);
        QPainterPath corner;
        // right() + 1 is the cell's outer edge, since QRect's right() lies one pixel inside it.
        corner.moveTo(cell.right() + 1 - s, cell.top());
        corner.lineTo(cell.right() + 1, cell.top());
        corner.lineTo(cell.right() + 1, cell.top() + s);
        corner.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(corner, QColor(220, 0, 0));
        painter->restore();
    };
    // A cell with no image size, such as an unread file's, gets only the failure mark.
    if (!model || imageSize.isEmpty())
        return markFailure();
    // The cell is passed as left, top and exclusive right and bottom edges.
    const TRect r = ProportionalRect({cell.left(), cell.top(), cell.left() + cell.width(), cell.top() + cell.height()},
                                     imageSize.width(), imageSize.height());
    const QRect target(r.Left, r.Top, r.Width(), r.Height());
    const QPixmap pixmap = model->Scaled(index, target.size());
    if (!pixmap.isNull())
        painter->drawPixmap(target.topLeft(), pixmap);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(TOverviewModel::DoubtfulRole).toBool()) {
        painter->setPen(QPen(QColor(255, 170, 0), 3));
        painter->setBrush(Qt::NoBrush);
        // The rectangle is inset so the 3-pixel pen stays within the thumbnail.
        painter->drawRect(target.adjusted(1, 1, -2, -2));
    }
    painter->restore();
    // Drawn last, so the red corner lies over the thumbnail and the frame.
    markFailure();
}
