// The overview table's model: one column per tooth (study order), one row per time point from 0 to
// the study's latest, each cell a thumbnail of that photograph. Thumbnails are kept here, made when
// a study is loaded and when the batch reports a photograph finished, so that painting never reads
// a photograph that a worker may be changing.
#pragma once

#include "TStudyDocument.h"
#include "TThumb.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <map>
#include <unordered_map>

class TOverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TRole { ThumbRole = Qt::UserRole + 1, ImageSizeRole, FailureRole, QualityRole, DoubtfulRole };

    explicit TOverviewModel(QObject* parent = nullptr);

    // Follows Document (not owned; it outlives the model): emptied when an intake starts, filled
    // as photographs are read, shown whole when loaded, and a cell refreshed for every photograph
    // a run finishes or an editor changes; failures marked when a run ends. The model reads the
    // document's study only between its jobs.
    void SetDocument(TStudyDocument* Document);

    // Shows Teeth (not owned; nullptr detaches, as while a study is being rebuilt) with the
    // thumbnails made for it. The names come from the study's teeth.
    void SetStudy(const TTeeth* Teeth, std::vector<std::pair<const TTooth*, TThumb>> Thumbs);
    const TTeeth* Study() const { return fTeeth; }
    // While a study is being taken in (no study shown): a cell for the photograph of tooth ID at
    // TimePoint, with the tooth number as its column's title, so that the table fills as photographs
    // are read. The first photograph of a cell stays. SetStudy ends this.
    void AddLoading(int32_t ID, int32_t TimePoint, TThumb Thumb);
    // Rereads the tooth names into the header.
    void Renamed();
    // New thumbnail of one photograph; refreshes only its cell.
    void SetThumb(const TTooth* Tooth, TThumb Thumb);
    void SetFailure(const TTooth* Tooth, const QString& Message);
    // Marks the cells of the photographs the intake could not read (no photograph of the study),
    // where their tooth has a column and their time point a row.
    void MarkUnread(const std::vector<TFailure>& Failures);
    const TThumb* Thumb(const TTooth* Tooth) const;
    // The photograph a cell shows, or nullptr.
    TTooth* ToothAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const TTooth* Tooth) const;
    // The thumbnail of a cell smoothly scaled to Size, cached until the thumbnail or the size changes.
    QPixmap Scaled(const QModelIndex& index, QSize Size) const;

    // Below this an aligned later photograph is marked as a doubtful fit (as orvix-batch names it).
    double DoubtfulQuality = DoubtfulAlignQuality;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct TCell {
        TThumb Thumb;
        mutable QPixmap Scaled;
        QString File; // of a photograph that could not be read
    };
    const TCell* Cell(const QModelIndex& index) const;

    void PhotographDone(const TTooth* Tooth, TThumb Thumb);
    void RunFinished();

    TStudyDocument* fDocument = nullptr;
    const TTeeth* fTeeth = nullptr;
    std::vector<int32_t> fLoadingIDs; // columns while a study is being taken in
    std::map<std::pair<int32_t, int32_t>, TCell> fLoading; // by tooth number and time point
    bool fEverLoaded = false;
    int fRows = 0;
    QStringList fNames;
    std::unordered_map<const TTooth*, TCell> fCells;
    std::map<std::pair<int, int>, TCell> fUnread; // by column and row
};

// Draws a cell's thumbnail centred in proportion, with a red corner for a failed photograph and an
// amber frame for a doubtful alignment.
class TThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
