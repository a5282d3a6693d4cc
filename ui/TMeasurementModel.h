// The measurements table: one row per photograph (study order, then time order) with its tooth,
// file, time point, the five measurements, the parameters, the alignment quality and its state.
// It reads the document's snapshot and the thumbnails the document hands out, never the study
// while a job runs, and follows the document's signals as the overview table does.
#pragma once

#include "TStudyDocument.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <unordered_map>

class TMeasurementModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn {
        cTooth, cFile, cTimePoint, cArea, cRedArea, cGreenArea, cRatio, cRedPercent,
        cSPNumber, cCompactness, cBGThreshold, cRGThreshold, cQuality, cState, cColumns
    };
    // The value behind a cell for sorting: a number for the numeric columns.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit TMeasurementModel(QObject* parent = nullptr);
    // Follows Document (not owned; it outlives the model, or nullptr to detach).
    void SetDocument(TStudyDocument* Document);
    // The photograph of a row, or nullptr; for the editor, opened only while the study is idle.
    TTooth* ToothAt(int Row) const;
    // Below this an aligned later photograph is a doubtful fit.
    double DoubtfulQuality = DoubtfulAlignQuality;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct TRow {
        int32_t Series = 0, Index = 0; // in the snapshot
        TTooth* Tooth = nullptr;
        double Quality = std::numeric_limits<double>::quiet_NaN();
        QString Failure;
    };
    void Rebuild(const TThumbList& Thumbs);
    void Clear();
    void PhotographDone(TTooth* Tooth, const TThumb& Thumb);
    void RowChanged(TTooth* Tooth);
    QString State(const TRow& Row) const;

    TStudyDocument* fDocument = nullptr;
    std::vector<TRow> fRows;
    std::unordered_map<const TTooth*, int> fRowOf;
};

// The table's view: sortable, whole rows selected, Ctrl+C copies the selected rows with the
// column titles as tab-separated text.
class TMeasurementTable : public QTableView {
    Q_OBJECT
public:
    explicit TMeasurementTable(QWidget* parent = nullptr);
    // The selected rows in the order shown, the titles first, as tab-separated lines.
    QString SelectionText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
