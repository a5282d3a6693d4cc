// The tooth editor: the mouse on the picture (hover information, painting superpixels into a
// class, the inspection views) and undo/redo of the user's changes.
#include "TToothForm.h"

#include "TEditSteps.h"
#include "TImageView.h"
#include "UiErrors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QUndoStack>
#include <cstring>

namespace {

// Colours of the painting classes on the Shape square and of the hover highlight.
constexpr QRgb ClassColour[3] = {0x000000, 0x00FF00, 0xFF0000};

} // namespace

void TToothForm::ImageMouseDown(Qt::MouseButton Button, QPoint Pixel)
{
    if (tooth)
        Guarded(this, [&] { PressOn(Button, Pixel); });
}

void TToothForm::PressOn(Qt::MouseButton Button, QPoint Pixel)
{
    if (Button == Qt::LeftButton) {
        LeftButtonPressed = true;
        fStrokeBefore = TPaintStep::Classes(*tooth);
        fStrokeChanged = false;
        fHaveLastPaint = false;
        // A click paints the superpixel under the mouse.
        if (PixelIndex(Pixel.x(), Pixel.y()) >= 0)
            ImageMouseMove(Pixel);
    } else if (Button == Qt::RightButton) {
        FlushAppraise();
        tooth->DrawAll(fShowGroup->checkedId());
        fInspecting = true;
        ShowContour();
        if (OnFindTooth)
            OnFindTooth(tooth);
    }
}

void TToothForm::ImageMouseMove(QPoint Pixel)
{
    fHover = Pixel;
    Guarded(this, [&] {
        if (LeftButtonPressed) {
            // Every superpixel on the way since the last position, however fast the pointer moved.
            PaintLine(fHaveLastPaint ? fLastPaint : Pixel, Pixel);
            fLastPaint = Pixel;
            fHaveLastPaint = true;
        }
        Highlight(Pixel);
    });
}

void TToothForm::ImageMouseUp(Qt::MouseButton Button, QPoint)
{
    const bool painting = LeftButtonPressed;
    LeftButtonPressed = false;
    fHaveLastPaint = false;
    if (!tooth)
        return;
    if (painting) {
        FlushAppraise();
        if (fStrokeChanged)
            PushStep(new TPaintStep(tooth, OnStepApplied(), std::move(fStrokeBefore)));
        fStrokeChanged = false;
    }
    if (Button == Qt::RightButton)
        Guarded(this, [this] {
            tooth->DrawDirty();
            fInspecting = false;
            ShowContour();
            if (OnFindTooth)
                OnFindTooth(tooth);
        });
}

void TToothForm::PaintLine(QPoint From, QPoint To)
{
    // Bresenham's line: every pixel between the two positions, both ends included.
    const int dx = std::abs(To.x() - From.x()), dy = -std::abs(To.y() - From.y());
    const int sx = From.x() < To.x() ? 1 : -1, sy = From.y() < To.y() ? 1 : -1;
    int err = dx + dy, x = From.x(), y = From.y();
    int32_t last = -1;
    bool changed = false;
    for (;;) {
        const int32_t i = PixelIndex(x, y);
        if (i >= 0) {
            const int32_t sp = tooth->labels[size_t(i)];
            const TSuperPixel& s = tooth->SPList[size_t(sp)];
            if (sp != last && (s.Kind != ShapeIndex || !s.Fixed)) {
                tooth->SetSP(sp, ShapeIndex);
                changed = true;
            }
            last = sp;
        }
        if (x == To.x() && y == To.y())
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    if (changed) {
        fStrokeChanged = true;
        ScheduleAppraise();
    }
}

void TToothForm::ScheduleAppraise()
{
    // The moves that arrive within one pass of the event loop share one reclassification and one
    // save: the queued call runs after the input events already waiting.
    if (fAppraisePending)
        return;
    fAppraisePending = true;
    QMetaObject::invokeMethod(this, &TToothForm::FlushAppraise, Qt::QueuedConnection);
}

void TToothForm::FlushAppraise()
{
    if (!fAppraisePending || !tooth)
        return;
    fAppraisePending = false;
    Guarded(this, [this] {
        // Only hand classes changed: classes and outlines change only where the superpixels did.
        tooth->Evaluate(TTooth::TEvaluate::Classes);
        SaveLater();
        ShowStat();
        ShowContour();
        ChangedStat();
    });
    if (!fClosed)
        Highlight(fHover);
}

void TToothForm::Highlight(QPoint Pixel)
{
    const int32_t i = PixelIndex(Pixel.x(), Pixel.y());
    if (i < 0)
        return;
    const int32_t sp = tooth->labels[size_t(i)];
    const int32_t kind = tooth->Dirty[size_t(i)];
    const QRgb colour = 0xFF000000 | (kind >= 0 && kind <= 2 ? ClassColour[kind] : 0);
    if (fBoxes.size() != tooth->SPList.size())
        MeasureSuperpixels();
    // Only the superpixel's box is drawn, over the picture: the cost follows the superpixel, not
    // the photograph.
    const int32_t w = tooth->Image.Width();
    const QRect box = fBoxes[size_t(sp)];
    QImage overlay(box.size(), QImage::Format_ARGB32);
    overlay.fill(Qt::transparent);
    const int32_t* labels = tooth->labels.data();
    for (int32_t y = box.top(); y <= box.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(overlay.scanLine(y - box.top()));
        const int32_t* row = labels + size_t(y) * w;
        for (int32_t x = box.left(); x <= box.right(); ++x)
            if (row[x] == sp)
                line[x - box.left()] = colour;
    }
    Image->SetOverlay(overlay, box.topLeft());
    const TSuperPixel& s = tooth->SPList[size_t(sp)];
    SPNum->setText("# " + QString::number(sp));
    AreaLabel->setText("Area = " + QString::number(s.Area));
    Redlabel->setText("Red = " + QString::number(s.Red));
    GreenLabel->setText("Green = " + QString::number(s.Green));
    IntensityLabel->setText("Intensity = " + QString::number(s.Intensity()));
}

void TToothForm::MeasureSuperpixels()
{
    const int32_t w = tooth->Image.Width(), h = tooth->Image.Height();
    fBoxes.clear();
    for (const TRect& b : LabelBoxes(tooth->labels, w, h, int32_t(tooth->SPList.size())))
        fBoxes.push_back(QRect(QPoint(b.Left, b.Top), QPoint(b.Right - 1, b.Bottom - 1)));
}

void TToothForm::ShapeMouseUp()
{
    ShapeIndex = (ShapeIndex + 1) % 3;
    ShowShape();
}

void TToothForm::ShowShape()
{
    QPixmap square(16, 16);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::gray, 1));
    painter.setBrush(QColor::fromRgb(ClassColour[ShapeIndex]));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 4, 4);
    painter.end();
    Shape->setIcon(square);
    Shape->setIconSize(square.size());
    static const char* const names[] = {"background", "clean (green)", "stained (red)"};
    Shape->setAccessibleName(QString("Paints %1").arg(names[ShapeIndex]));
}

void TToothForm::StepApplied()
{
    Guarded(this, [this] {
        const double bg = tooth->BGThreshold;
        DisableMask->setChecked(tooth->DisableMask);
        ShowTransPars(tooth->TransPars);
        fBoxes.clear();
        ShowParams();
        // ShowParams rounds the thresholds to the sliders; the step's own values are restored.
        tooth->BGThreshold = bg;
        tooth->Evaluate(); // classifies, redraws, measures and (below) saves, as the change itself did
        SaveLater();
        ShowStat();
        ShowContour();
        ShowQuality();
        ChangedStat();
    });
}

void TToothForm::PushStep(QUndoCommand* Step)
{
    if (const auto* mask = dynamic_cast<const TSetMaskStep*>(Step))
        fMaskShared = mask->After();
    fSteps->push(Step); // may merge Step into the last step and delete it
}

int TToothForm::DragOf(const QScrollBar* Slider) const
{
    // A slider dragged or held down makes one step, not one per position.
    return Slider->isSliderDown() ? fDrag : -1;
}

bool TToothForm::Undo()
{
    if (!fSteps->canUndo() || !tooth)
        return false;
    FlushAppraise();
    fSteps->undo();
    return true;
}

bool TToothForm::Redo()
{
    if (!fSteps->canRedo() || !tooth)
        return false;
    fSteps->redo();
    return true;
}

void TToothForm::ClearUndo()
{
    fSteps->clear();
    fMaskShared.reset();
    EnableUndo();
}

void TToothForm::EnableUndo()
{
    UndoBtn->setEnabled(fSteps->canUndo());
    RedoBtn->setEnabled(fSteps->canRedo());
}
