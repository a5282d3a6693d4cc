// The tooth editor: the transform sliders, automatic alignment, the mask, navigation, Compare and
// the messages from the main window.
#include "TToothForm.h"

#include <cmath>

#include "TImageView.h"
#include "TTeeth.h"
#include "UiErrors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <cmath>

namespace {

// A transform shown on a slider: the end of its range when it lies beyond.
int32_t SliderPosition(const QAbstractSlider* slider, double position)
{
    // The value is clamped to the slider's own range before RoundEven, so a transform beyond
    // either end sits at that end; for example, an angle of 200 on the -180..180 bar shows 180.
    return RoundEven(std::clamp(position, double(slider->minimum()), double(slider->maximum())));
}

} // namespace

// DisableUpdate is raised while ShowTransPars moves the bars, so a programmatic setValue returns
// here without changing the tooth. The angle bar passes its position to SetAngle unchanged, in
// degrees.
void TToothForm::AngleSliderChange(int position)
{
    if (DisableUpdate || !tooth)
        return;
    TTransPars p = tooth->TransPars;
    p.SetAngle(position);
    TransformChanged(p, AngleSlider);
}

void TToothForm::ShiftxSliderChange(int position)
{
    if (DisableUpdate || !tooth)
        return;
    TTransPars p = tooth->TransPars;
    // Full travel is half the image width, with the sign reversed: at position 100 of a maximum of
    // 100 on a 640-wide image, Shiftx is -320. ShowTransPars applies the inverse mapping.
    p.Shiftx = tooth->Image.Width() * -0.5 * position / ShiftxSlider->maximum();
    TransformChanged(p, ShiftxSlider);
}

void TToothForm::ShiftySliderChange(int position)
{
    if (DisableUpdate || !tooth)
        return;
    TTransPars p = tooth->TransPars;
    // Same scale as the x shift but without the sign change: position 50 of 100 on a 480-high
    // image gives Shifty = 120.
    p.Shifty = tooth->Image.Height() * 0.5 * position / ShiftySlider->maximum();
    TransformChanged(p, ShiftySlider);
}

void TToothForm::ScaleXSliderChange(int position)
{
    if (DisableUpdate || !tooth)
        return;
    TTransPars p = tooth->TransPars;
    // Position 0 gives 1, 100 gives 0.5 and -100 gives 1.5; moving right shrinks, the reverse of
    // the y bar.
    p.Scalex = 1 - position * 0.5 / ScaleXSlider->maximum();
    TransformChanged(p, ScaleXSlider);
}

void TToothForm::ScaleYSliderChange(int position)
{
    if (DisableUpdate || !tooth)
        return;
    TTransPars p = tooth->TransPars;
    // Position 0 gives 1, 100 gives 1.5 and -100 gives 0.5.
    p.Scaley = position * 0.5 / ScaleYSlider->maximum() + 1;
    TransformChanged(p, ScaleYSlider);
}

// Only the first change of a drag takes the before-state, because fTransformBefore stays set until
// CommitTransform moves it out. If the user keeps the hand-set superpixels, the bars are put back
// to the tooth's transform, which is still unchanged.
void TToothForm::TransformChanged(const TTransPars& Pars, const QAbstractSlider* Slider)
{
    // Pending painting is saved before anything is compared or snapshotted.
    FlushAppraise();
    if (!fTransformBefore) {
        if (!MayDiscardHandSet()) {
            ShowTransPars(tooth->TransPars);
            return;
        }
        fTransformBefore = std::make_unique<TSegmentStep::TState>(TSegmentStep::StateOf(*tooth));
    }
    tooth->TransPars = Pars;
    Guarded(this, [this] { ApplyTransform(); });
    // While a bar is dragged the picture follows; the photograph is segmented and measured again
    // once it is let go, so that what the windows show is always what was measured.
    if (!Slider->isSliderDown())
        CommitTransform();
}

// Reached from a bar's release and from TransformChanged for changes made without dragging. The
// snapshot is moved out before Resegment, so it is cleared even if Resegment throws, and the next
// change takes a fresh one. A release with no value change finds no snapshot and does nothing.
void TToothForm::CommitTransform()
{
    if (!fTransformBefore || !tooth)
        return;
    std::unique_ptr<TSegmentStep::TState> before = std::move(fTransformBefore);
    Guarded(this, [&] { Resegment("Transform", std::move(*before)); });
}

// With no hand-set superpixels there is nothing to lose and no question is asked.
// AskDiscardHandSet, when set, answers in place of the message box. Only the Discard button counts
// as yes.
bool TToothForm::MayDiscardHandSet()
{
    const int32_t handSet = HandSetCount(*tooth);
    if (handSet == 0)
        return true;
    if (AskDiscardHandSet)
        return AskDiscardHandSet(handSet);
    return QMessageBox::question(this, "Orvix",
                                 QString("%1 superpixels were classified by hand. Discard them?").arg(handSet),
                                 QMessageBox::Discard | QMessageBox::Cancel) == QMessageBox::Discard;
}

// Renders Image from Raw with the current TransPars and redraws; it does not segment again. It
// does nothing while the bars are being set.
void TToothForm::ApplyTransform()
{
    if (DisableUpdate)
        return;
    tooth->Raw.Transform(tooth->TransPars, tooth->Image);
    tooth->DrawDirty();
    ShowContour();
    ShowQuality();
}

// Inverts the slider mappings: Shiftx = -160 on a width of 640 with a maximum of 100 gives
// -2*100*-160/640 = 50, and Scalex = 0.75 gives 0.25*2*100 = 50.
void TToothForm::ShowTransPars(const TTransPars& pars)
{
    const double w = tooth->Image.Width(), h = tooth->Image.Height();
    DisableUpdate = true;
    AngleSlider->setValue(SliderPosition(AngleSlider, pars.fAngle));
    ShiftxSlider->setValue(SliderPosition(ShiftxSlider, -2 * ShiftxSlider->maximum() * pars.Shiftx / w));
    ShiftySlider->setValue(SliderPosition(ShiftySlider, 2 * ShiftySlider->maximum() * pars.Shifty / h));
    ScaleXSlider->setValue(SliderPosition(ScaleXSlider, (1 - pars.Scalex) * 2 * ScaleXSlider->maximum()));
    ScaleYSlider->setValue(SliderPosition(ScaleYSlider, (pars.Scaley - 1) * 2 * ScaleYSlider->maximum()));
    DisableUpdate = false;
}

// The before-state is taken ahead of the identity so that undo can return to the old transform.
void TToothForm::ResetTransformClick()
{
    if (!tooth)
        return;
    FlushAppraise();
    if (!MayDiscardHandSet())
        return;
    TSegmentStep::TState before = TSegmentStep::StateOf(*tooth);
    Guarded(this, [&] {
        tooth->TransPars = TTransPars::Identity();
        ShowTransPars(tooth->TransPars);
        ApplyTransform();
        Resegment("Reset transform", std::move(before));
    });
}

void TToothForm::NelmparsClick() { Align(false); }
void TToothForm::RealignbtnClick() { Align(true); }

// Align and Realign differ only in that Realign clears NelmDone before the fit. The old flag is
// kept in aligned so that a failure can restore it.
void TToothForm::Align(bool Realign)
{
    if (!tooth)
        return;
    FlushAppraise();
    if (!MayDiscardHandSet())
        return;
    TSegmentStep::TState before = TSegmentStep::StateOf(*tooth);
    const bool aligned = tooth->NelmDone;
    Guarded(this, [&] {
        if (Realign)
            tooth->NelmDone = false;
        try {
            tooth->Superpose(Deformation->isChecked(), {});
        } catch (...) {
            // A failed fit changes nothing: the photograph keeps its transform and its state.
            tooth->NelmDone = aligned;
            // Rethrown so the failure reaches Guarded after the flag is restored.
            throw;
        }
        ShowTransPars(tooth->TransPars);
        ApplyTransform();
        Resegment(Realign ? "Realign" : "Align", std::move(before));
    });
}

// The new mask goes to the other photographs through OnMaskSet unless This Image Only is ticked.
// An undo step is pushed only once the tooth is Done.
void TToothForm::SetMaskClick()
{
    if (!tooth)
        return;
    FlushAppraise();
    SettleBeforeSave();
    Guarded(this, [this] {
        TSetMaskStep::TMask before = TSetMaskStep::Share(tooth->Mask, fMaskShared);
        tooth->SetMask(); // nothing on an unsegmented photograph
        if (!ThisImage->isChecked() && OnMaskSet)
            OnMaskSet(tooth);
        ChangedStat();
        ShowContour();
        if (tooth->Done())
            PushStep(new TSetMaskStep(tooth, OnStepApplied(), std::move(before)));
    });
}

// checked is the box's new state. Evaluation runs again at once and the save is deferred.
void TToothForm::DisableMaskClick(bool checked)
{
    if (!tooth)
        return;
    FlushAppraise();
    Guarded(this, [&] {
        tooth->DisableMask = checked;
        tooth->Evaluate();
        SaveLater();
        ChangedStat();
        ShowContour();
        ShowStat();
        if (tooth->Done())
            PushStep(new TDisableMaskStep(tooth, OnStepApplied()));
    });
}

void TToothForm::BUpClick() { Navigate(TNextTooth::ntUP); }
void TToothForm::BLeftClick() { Navigate(TNextTooth::ntLeft); }
void TToothForm::BDownClick() { Navigate(TNextTooth::ntDown); }
void TToothForm::BRightClick() { Navigate(TNextTooth::ntRight); }

void TToothForm::Navigate(TNextTooth Dir)
{
    if (!OnNext || !tooth)
        return;
    // What was painted is saved before the editor moves on.
    FlushAppraise();
    ShowTooth(OnNext(Dir, tooth, false));
}

// The editor's own tooth is skipped, since SetMaskClick already handled it, and so is a closed
// editor.
void TToothForm::ToothMaskSet(TTooth* Sender)
{
    if (!tooth || Sender == tooth || fClosed)
        return;
    // The mask was replaced from outside; older steps would bring back a mask the user did not set here.
    FlushAppraise();
    ClearUndo();
    Guarded(this, [this] {
        tooth->Evaluate();
        SaveLater();
        ChangedStat();
        ShowContour();
        ShowStat();
    });
}

void TToothForm::ToothRenamed() { ShowCaption(); }

// The mode box is usable only while Compare is down. This is also the slot for mode changes, so
// switching between Blend and Checkerboard redraws.
void TToothForm::CompareClick()
{
    CompareMode->setEnabled(Compare->isChecked());
    if (tooth)
        ShowContour();
}

// The reference is resized to the contour's size before composing. The checkerboard square is an
// eighth of the shorter side, at least 16: 640x480 gives 60, and 100x100 gives 16.
TIntImage TToothForm::Composed() const
{
    const TTooth* reference = tooth->Reference();
    const TIntImage& own = tooth->Contour;
    if (!reference || reference == tooth || reference->Image.Size() == 0)
        return own;
    TIntImage first = reference->Image;
    if (first.Width() != own.Width() || first.Height() != own.Height()) {
        QImage scaled;
        first.GetBitmap(scaled);
        first.Setbitmap(scaled.scaled(own.Width(), own.Height()));
    }
    if (CompareMode->currentIndex() == 1)
        return Checkerboard(own, first, std::max(16, std::min(own.Width(), own.Height()) / 8));
    return Blend(own, first);
}

void TToothForm::ShowQuality()
{
    // A dash is shown when there is no reference or the tooth is its own.
    const TTooth* reference = tooth ? tooth->Reference() : nullptr;
    QString text = QString(QChar(0x2014));
    if (reference && reference != tooth) {
        // Worked out once per alignment: at camera size it is a pass over both photographs.
        double quality = tooth->KnownQuality(*reference);
        // NaN from KnownQuality means no value is cached yet, so it is computed and stored.
        if (std::isnan(quality)) {
            quality = tooth->AlignmentQuality(*reference);
            tooth->KnowQuality(*reference, quality);
        }
        text = QLocale::system().toString(quality, 'f', 3);
    }
    auto* item = new QTableWidgetItem(text);
    item->setToolTip("Alignment quality against the tooth's first photograph: 1 is a perfect match");
    Table->setItem(QualityRow, 1, item);
}
