// The tooth editor: one window per photograph, in which the user inspects the superpixels, paints
// them into classes by hand, changes the segmentation parameters and the two thresholds with live
// reclassification, adjusts or recomputes the alignment, sets or disables the tooth mask, undoes
// and redoes those changes, and steps to the neighbouring photographs of the overview table.
//
// Split by concern: TToothFormLayout.cpp creation and layout; TToothForm.cpp showing a photograph,
// parameters, thresholds and statistics; TToothFormPaint.cpp the mouse on the picture (hover, painting, inspection views) and
// undo/redo; TToothFormAlign.cpp the transform sliders, alignment, mask, navigation, Compare and
// the messages from the main window.
#pragma once

#include "TEditSteps.h"
#include "TTeeth.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QAbstractSlider;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QSlider;
class QTableWidget;
class QToolButton;
class QUndoCommand;
class QUndoStack;
class TImageView;
class TParameterEdit;
class TResultWriter;

// The neighbour of Tooth in direction Dir, or nullptr. Test true only asks; Test false is the move
// itself (the host then closes any other editor on the photograph found).
using TOnNext = std::function<TTooth*(TNextTooth Dir, TTooth* Tooth, bool Test)>;

class TToothForm : public QWidget {
    Q_OBJECT
public:
    // A window of its own; parent (the main window) owns it. It deletes itself when closed.
    explicit TToothForm(QWidget* parent = nullptr);
    ~TToothForm() override;

    // Shows t (nothing when t is nullptr). An unsegmented photograph is segmented with the default
    // parameters at once. The photograph must outlive the editor's use of it: the host closes its
    // editors before it frees photographs.
    void ShowTooth(TTooth* t);
    TTooth* Tooth() const { return tooth; }
    // True from the moment the window was asked to close: it is on its way out.
    bool Closed() const { return fClosed; }
    // The writer that saves the photograph's results in the background: the host's, shared by its
    // editors, which must outlive the editor; without one the editor makes its own. Set before
    // ShowTooth. The editor reports the failed writes of its photograph.
    void UseWriter(TResultWriter* Writer);
    TResultWriter& Writer();
    // Puts the photograph's latest state on disk now (what was painted included); false, after
    // reporting it over this window, when that failed.
    bool SaveNow();

    // Events, each tested before it is called. OnChangeStat: the photograph's classes or
    // measurements changed (their save queued). OnFindTooth: its display image changed for an
    // inspection view. OnMaskSet: its mask is to be carried to its tooth's other photographs.
    std::function<void(TTooth*)> OnChangeStat, OnFindTooth, OnMaskSet;
    // OnChangeDefaults: new default parameters were stored. OnToothClose: the window is closing.
    std::function<void(TToothForm*)> OnChangeDefaults, OnToothClose;
    TOnNext OnNext;
    // Asked before a change discards superpixels classified by hand (HandSet of them); true goes
    // on. Replaceable by tests; by default a question box.
    std::function<bool(int32_t HandSet)> AskDiscardHandSet;

    // ShowStat's text of one measurement: the general format with the user's decimal separator,
    // at most 7 characters, an exponent always kept whole.
    static QString StatText(double Value);
    // For the tests and benchmarks: the picture and the alignment-quality row of the statistics.
    TImageView* View() const { return Image; }
    static constexpr int QualityRow = 5;

public slots:
    // Messages from the main window, delivered queued. Sender's mask was copied to the other
    // photographs of its tooth: an editor on one of them reclassifies and refreshes.
    void ToothMaskSet(TTooth* Sender);
    // The teeth were renamed: the caption follows.
    void ToothRenamed();
    bool Undo();
    bool Redo();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Picture (TToothFormPaint.cpp).
    void ImageMouseDown(Qt::MouseButton Button, QPoint Pixel);
    void ImageMouseMove(QPoint Pixel);
    void ImageMouseUp(Qt::MouseButton Button, QPoint Pixel);
    void ShapeMouseUp();
    // Parameters and thresholds (TToothForm.cpp).
    void SPNumberChange();
    void CompactnessChange();
    void BGThresholdChange(double Value);
    void RGThresholdChange(double Value);
    void BGSliderChange(int position);
    void RGSliderChange(int position);
    void RecalculateBtnClick();
    void DefaultParClick();
    void SetAsDefaultbtnClick();
    void OkBtnClick();
    // Alignment, mask, navigation, Compare (TToothFormAlign.cpp).
    void AngleSliderChange(int position);
    void ShiftxSliderChange(int position);
    void ShiftySliderChange(int position);
    void ScaleXSliderChange(int position);
    void ScaleYSliderChange(int position);
    void ResetTransformClick();
    void NelmparsClick();
    void RealignbtnClick();
    void SetMaskClick();
    void DisableMaskClick(bool checked);
    void BUpClick();
    void BLeftClick();
    void BDownClick();
    void BRightClick();
    void CompareClick();
    void ZoomChanged(double Zoom);

private:
    // Creation (TToothFormLayout.cpp).
    QWidget* BuildPicture();
    QWidget* BuildClassifiedPanel();
    QWidget* BuildClassLegend();
    QWidget* BuildPanel1();
    void ConnectControls();
    void FitWindowToPicture();
    // Showing (TToothForm.cpp).
    void ShowParams();
    void ShowStat();
    void ShowContour();
    // The picture's pixels at Columns x Rows into Screen (TImageView::TSource): Contour with the
    // classes filled over it with FillOpacity's strength and the superpixels set by hand hatched,
    // or Contour alone while an inspection view is shown.
    void DrawPicture(std::span<const int32_t> Columns, std::span<const int32_t> Rows, QImage& Screen) const;
    void ShowCaption();
    void EnableArrows();
    int32_t PixelIndex(int32_t x, int32_t y) const;
    void ChangedStat();
    // Queues the photograph's results for the background writer.
    void SaveLater();
    // Waits for the photograph's background writes; a failure is reported over Parent (nullptr: a
    // window of its own). False when one failed.
    bool SettleWrites(QWidget* Parent);
    // Before a save made on this thread: the queued writes land first, so none of them replaces it.
    void SettleBeforeSave() { SettleWrites(this); }
    void WriteFailed(TTooth* Tooth, const QString& Message);
    // False only when the user kept the hand-set superpixels.
    bool Recalculate();
    // Picture (TToothFormPaint.cpp).
    void PressOn(Qt::MouseButton Button, QPoint Pixel);
    void PaintLine(QPoint From, QPoint To);
    void ScheduleAppraise();
    void FlushAppraise();
    void Highlight(QPoint Pixel);
    void MeasureSuperpixels();
    void ShowShape();
    // Undo (TToothFormPaint.cpp).
    // A step's values were put back: reclassify, save and show, as the change itself did.
    void StepApplied();
    TOnStepApplied OnStepApplied() { return [this](TTooth*) { StepApplied(); }; }
    void PushStep(QUndoCommand* Step);
    // The drag a threshold step belongs to (merging), -1 when the slider is not held.
    int DragOf(const QScrollBar* Slider) const;
    void ClearUndo();
    void EnableUndo();
    // Alignment (TToothFormAlign.cpp).
    void ApplyTransform();
    void ShowTransPars(const TTransPars& pars);
    // A bar moved the transform to Pars: shown at once, segmented again once the bar is let go.
    void TransformChanged(const TTransPars& Pars, const QAbstractSlider* Slider);
    void CommitTransform();
    // Segments with the photograph's parameters and makes an undoable step of the change from Before.
    void Resegment(const QString& Text, TSegmentStep::TState Before);
    // True when the photograph has no hand-set superpixels or the user lets them go.
    bool MayDiscardHandSet();
    void Align(bool Realign);
    void Navigate(TNextTooth Dir);
    TIntImage Composed() const;
    void ShowQuality();

    TResultWriter* fWriter = nullptr;
    bool fOwnWriter = false;
    TTooth* tooth = nullptr; // not owned; the main window closes its editors before it frees photographs
    // The pixel data of the photograph shown and of its tooth's reference, held while the window is open.
    TPixelLease fLease, fReferenceLease;
    int32_t delx = 0, dely = 0;
    bool DisableUpdate = false;
    bool LeftButtonPressed = false;
    int32_t ShapeIndex = 0;
    bool fClosed = false;
    bool fInspecting = false; // an inspection view is shown while the right button is held
    // Painting: the stroke's last pixel, its state before, and whether a reclassification waits.
    QPoint fLastPaint;
    bool fHaveLastPaint = false;
    bool fStrokeChanged = false;
    std::vector<std::pair<int32_t, bool>> fStrokeBefore; // the classes before the stroke
    bool fAppraisePending = false;
    int fDrag = 0; // counts the presses of the threshold sliders: steps of one drag merge
    QPoint fHover{-1, -1};
    // Bounding box of every superpixel, so that a highlight touches only its own part of the
    // picture; empty until the first hover after a segmentation.
    std::vector<QRect> fBoxes;
    QUndoStack* fSteps = nullptr;
    std::shared_ptr<const TIntVector> fMaskShared;
    // The photograph before a transform bar was taken hold of, until the bar is let go.
    std::unique_ptr<TSegmentStep::TState> fTransformBefore; // the last mask step's, shared while unchanged

    // Controls, named as the user knows them.
    TImageView* Image = nullptr;
    QLabel* ZoomLabel = nullptr;
    QSlider* ScaleYSlider = nullptr;
    QSlider* ShiftySlider = nullptr;
    QSlider* ShiftxSlider = nullptr;
    QSlider* ScaleXSlider = nullptr;
    QSlider* AngleSlider = nullptr;
    QWidget* ClassifiedPanel = nullptr;
    QGroupBox* Classified = nullptr;
    QSlider* FillOpacity = nullptr;
    QButtonGroup* fShowGroup = nullptr;
    QPushButton* ResetTransform = nullptr;
    QPushButton* Nelmpars = nullptr;
    QPushButton* Realignbtn = nullptr;
    QCheckBox* Deformation = nullptr;
    QPushButton* SetMask = nullptr;
    QCheckBox* DisableMask = nullptr;
    QCheckBox* ThisImage = nullptr;
    QPushButton* Compare = nullptr;
    QComboBox* CompareMode = nullptr;
    QWidget* Panel1 = nullptr;
    TParameterEdit* SPNumber = nullptr;
    TParameterEdit* Compactness = nullptr;
    QPushButton* RecalculateBtn = nullptr;
    QToolButton* Shape = nullptr;
    QTableWidget* Table = nullptr;
    QPushButton* OkBtn = nullptr;
    TParameterEdit* BGThreshold = nullptr;
    QScrollBar* BGSlider = nullptr;
    TParameterEdit* RGThreshold = nullptr;
    QScrollBar* RGSlider = nullptr;
    QPushButton* DefaultPar = nullptr;
    QPushButton* SetAsDefaultbtn = nullptr;
    QLabel* SPNum = nullptr;
    QLabel* AreaLabel = nullptr;
    QLabel* Redlabel = nullptr;
    QLabel* GreenLabel = nullptr;
    QLabel* IntensityLabel = nullptr;
    QToolButton* BUp = nullptr;
    QToolButton* BLeft = nullptr;
    QToolButton* BRight = nullptr;
    QToolButton* BDown = nullptr;
    QToolButton* UndoBtn = nullptr;
    QToolButton* RedoBtn = nullptr;
};
