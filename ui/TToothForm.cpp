// The tooth editor: showing a photograph, the parameters, the thresholds and the statistics.
#include "TToothForm.h"

#include "DefaultIniFile.h"
#include "TImageView.h"
#include "TParameterEdit.h"
#include "TResultWriter.h"
#include "TTeeth.h"
#include "UiErrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>

namespace {

QString FormatReal(double v) { return SettingsFile().FormatFloat(v); }
bool ParseReal(const QString& text, double& v) { return SettingsFile().ParseFloat(text, v); }

} // namespace

void TToothForm::ShowTooth(TTooth* t)
{
    if (!t)
        return;
    TTooth* first = t->Reference();
    // Taken before anything changes: a photograph that cannot be read any more leaves the window as it was.
    TPixelLease lease = t->Lease();
    TPixelLease referenceLease = first && first != t ? first->Lease() : TPixelLease();
    FlushAppraise();
    // What was done to the photograph shown is on disk before another is shown.
    if (tooth && t != tooth)
        SettleWrites(this);
    if (t != tooth) {
        CommitTransform();
        ClearUndo();
    }
    tooth = t;
    fLease = std::move(lease);
    fReferenceLease = std::move(referenceLease);
    fBoxes.clear();
    LeftButtonPressed = false;
    fHover = {-1, -1};
    ShowCaption();
    ShowTransPars(t->TransPars);
    DisableMask->setChecked(t->DisableMask);
    Compare->setEnabled(first && first != t);
    FitWindowToPicture();
    Guarded(this, [&] {
        if (t->Done()) {
            ShowContour();
            ShowParams();
            ShowStat();
            RecalculateBtn->setEnabled(false);
        } else {
            DefaultParClick();
            RecalculateBtnClick();
            ClearUndo(); // nothing before the first segmentation to go back to
        }
    });
    ShowQuality();
    EnableArrows();
    Image->setFocus();
}

void TToothForm::ShowCaption()
{
    if (tooth)
        setWindowTitle(tooth->tname + " Time=" + QString::number(tooth->TimePoint));
}

void TToothForm::FitWindowToPicture()
{
    // The window takes the photograph's own size when the screen has room; a larger photograph
    // is fitted to the window instead, and the user zooms in where the detail matters.
    const QSize picture(tooth->Contour.Width(), tooth->Contour.Height());
    const QScreen* where = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect screen = where->availableGeometry();
    if (!isVisible())
        move(screen.topLeft());
    show();
    // The margins around the picture as the layout gives them now.
    layout()->activate();
    delx = width() - Image->maximumViewportSize().width();
    dely = height() - Image->maximumViewportSize().height();
    const QSize room(screen.width() - 16, screen.height() - 48);
    const QSize wanted(picture.width() + delx, picture.height() + dely);
    const QSize size = wanted.boundedTo(room).expandedTo(minimumSizeHint());
    resize(size);
    layout()->activate();
    if (wanted.width() <= size.width() && wanted.height() <= size.height())
        Image->SetZoom(1);
    else
        Image->FitToWindow();
}

void TToothForm::ShowParams()
{
    DisableUpdate = true;
    const bool own = tooth->SPnumber != 0;
    SPNumber->ShowValue(QString::number(own ? tooth->SPnumber : DefaultSPNumber.load()));
    Compactness->ShowValue(FormatReal(own ? tooth->Compactness : DefaultCompactness.load()));
    const double bg = own ? tooth->BGThreshold : DefaultBGThreshold.load();
    const double rg = own ? tooth->RGThreshold : DefaultRGThreshold.load();
    BGSlider->setValue(RoundEven(BGSlider->maximum() * bg));
    RGSlider->setValue(RoundEven(RGSlider->maximum() * rg));
    // The texts follow the sliders also when a position did not change.
    BGThreshold->ShowValue(FormatReal(double(BGSlider->value()) / BGSlider->maximum()));
    RGThreshold->ShowValue(FormatReal(double(RGSlider->value()) / RGSlider->maximum()));
    DisableUpdate = false;
}

QString TToothForm::StatText(double Value)
{
    constexpr int width = 7;
    const QString separator = QLocale::system().decimalPoint();
    QString text = FormatReal(Value);
    if (text.size() <= width)
        return text;
    qsizetype e = text.indexOf(u'E');
    if (e < 0) {
        const qsizetype integerDigits = text.contains(separator) ? text.indexOf(separator) : text.size();
        if (integerDigits <= width) {
            text.truncate(width);
            if (text.endsWith(separator))
                text.chop(separator.size());
            return text;
        }
        // Cutting the digits of a large number would show another number: use an exponent.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitLeadingZeroInExponent);
        text = c.toString(Value, 'E', 14).replace(u'.', separator);
        e = text.indexOf(u'E');
    }
    // The exponent is kept whole: the mantissa gives up its last digits instead.
    const QString exponent = text.mid(e);
    QString mantissa = text.left(std::max<qsizetype>(1, width - exponent.size()));
    if (mantissa.contains(separator))
        while (mantissa.endsWith(u'0'))
            mantissa.chop(1);
    if (mantissa.endsWith(separator))
        mantissa.chop(separator.size());
    return mantissa + exponent;
}

void TToothForm::ShowStat()
{
    for (int32_t row = 0; row < 5; ++row)
        Table->setItem(row, 1, new QTableWidgetItem(StatText(tooth->GetParam(row))));
}

void TToothForm::ShowContour()
{
    if (Compare->isChecked() && Compare->isEnabled()) {
        QImage composed;
        Composed().GetBitmap(composed);
        Image->SetImage(composed);
    } else {
        // Drawn from the photograph's arrays as they stand when the screen is painted.
        Image->SetSource(QSize(tooth->Contour.Width(), tooth->Contour.Height()),
                         [this](std::span<const int32_t> Columns, std::span<const int32_t> Rows, QImage& Screen) {
                             DrawPicture(Columns, Rows, Screen);
                         });
    }
    Image->SetOverlay({}, {});
}

void TToothForm::DrawPicture(std::span<const int32_t> Columns, std::span<const int32_t> Rows, QImage& Screen) const
{
    const TIntImage* contour = tooth ? &tooth->Contour : nullptr;
    const int32_t w = contour ? contour->Width() : 0, h = contour ? contour->Height() : 0;
    const size_t size = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    // The arrays may have changed size since the picture was shown (another segmentation, the
    // pixel data let go): nothing is read outside them.
    if (!contour || Columns.empty() || Rows.empty() || contour->img.size() < size || Columns.back() >= w || Rows.back() >= h) {
        Screen.fill(Qt::black);
        return;
    }
    const bool fill = !fInspecting && tooth->Dirty.size() == size && tooth->labels.size() == size;
    const int alpha = FillOpacity->value() * 256 / 100;
    const auto mix = [](QRgb p, QRgb c, int a) {
        const auto channel = [&](int shift) {
            const int from = (p >> shift) & 0xFF, to = (c >> shift) & 0xFF;
            return (from + (((to - from) * a) >> 8)) << shift;
        };
        return QRgb(0xFF000000 | channel(16) | channel(8) | channel(0));
    };
    const TSPVector& superpixels = tooth->SPList;
    for (size_t r = 0; r < Rows.size(); ++r) {
        const int32_t y = Rows[r];
        const size_t row = size_t(y) * size_t(w);
        const int32_t* picture = contour->img.data() + row;
        auto* line = reinterpret_cast<QRgb*>(Screen.scanLine(int(r)));
        if (!fill) {
            for (size_t c = 0; c < Columns.size(); ++c)
                line[c] = QRgb(picture[Columns[c]]) | 0xFF000000;
            continue;
        }
        const int32_t* kinds = tooth->Dirty.data() + row;
        const int32_t* labels = tooth->labels.data() + row;
        for (size_t c = 0; c < Columns.size(); ++c) {
            const int32_t x = Columns[c], kind = kinds[x], sp = labels[x];
            QRgb p = QRgb(picture[x]) | 0xFF000000;
            // Diagonal hatching, four pixels apart, over what was set by hand.
            if (((x + y) & 3) == 0 && sp >= 0 && size_t(sp) < superpixels.size() && superpixels[size_t(sp)].Fixed)
                p = kind == kRed ? 0xFFFF8080 : kind == kGreen ? 0xFF80FF80 : 0xFFC0C0C0;
            else if (alpha > 0 && (kind == kRed || kind == kGreen))
                p = mix(p, kind == kRed ? 0xFFFF0000 : 0xFF00FF00, alpha);
            line[c] = p;
        }
    }
}

void TToothForm::EnableArrows()
{
    if (!OnNext)
        return;
    BUp->setEnabled(OnNext(TNextTooth::ntUP, tooth, true) != nullptr);
    BDown->setEnabled(OnNext(TNextTooth::ntDown, tooth, true) != nullptr);
    BLeft->setEnabled(OnNext(TNextTooth::ntLeft, tooth, true) != nullptr);
    BRight->setEnabled(OnNext(TNextTooth::ntRight, tooth, true) != nullptr);
}

int32_t TToothForm::PixelIndex(int32_t x, int32_t y) const
{
    if (!tooth || !tooth->Done())
        return -1;
    if (x < 0 || y < 0 || x >= tooth->Image.Width() || y >= tooth->Image.Height())
        return -1;
    return x + y * tooth->Image.Width();
}

void TToothForm::ChangedStat()
{
    if (OnChangeStat)
        OnChangeStat(tooth);
}

void TToothForm::SPNumberChange() { RecalculateBtn->setEnabled(true); }
void TToothForm::CompactnessChange() { RecalculateBtn->setEnabled(true); }

void TToothForm::BGThresholdChange(double Value)
{
    BGSlider->setValue(RoundEven(BGSlider->maximum() * Value));
    // The slider's step is what is used: the edit shows it also when the position did not change.
    BGThreshold->ShowValue(FormatReal(double(BGSlider->value()) / BGSlider->maximum()));
}

void TToothForm::RGThresholdChange(double Value)
{
    RGSlider->setValue(RoundEven(RGSlider->maximum() * Value));
    RGThreshold->ShowValue(FormatReal(double(RGSlider->value()) / RGSlider->maximum()));
}

void TToothForm::BGSliderChange(int position)
{
    if (!tooth)
        return;
    const bool byUser = !DisableUpdate;
    const double before = tooth->BGThreshold;
    // Also while the program sets the slider: a shown photograph has the slider's threshold.
    tooth->BGThreshold = double(position) / BGSlider->maximum();
    BGThreshold->ShowValue(FormatReal(tooth->BGThreshold));
    if (!byUser)
        return;
    Guarded(this, [&] {
        // Only the threshold moved: classes and outlines change only where the superpixels did.
        tooth->Evaluate(TTooth::TEvaluate::Classes);
        SaveLater();
        ShowStat();
        ShowContour();
        ChangedStat();
        PushStep(new TThresholdStep(tooth, OnStepApplied(), siBGThreshold, before, DragOf(BGSlider)));
    });
}

void TToothForm::RGSliderChange(int position)
{
    const double v = double(position) / RGSlider->maximum();
    RGThreshold->ShowValue(FormatReal(v));
    if (DisableUpdate || !tooth)
        return;
    Guarded(this, [&] {
        const double before = tooth->RGThreshold;
        tooth->RGThreshold = v;
        tooth->Evaluate(TTooth::TEvaluate::Classes);
        SaveLater();
        ShowStat();
        ShowContour();
        ChangedStat();
        PushStep(new TThresholdStep(tooth, OnStepApplied(), siRGThreshold, before, DragOf(RGSlider)));
    });
}

void TToothForm::RecalculateBtnClick()
{
    bool declined = false;
    Guarded(this, [&] { declined = !Recalculate(); });
    // Hand-set superpixels kept: the edits still differ from what is in use.
    RecalculateBtn->setEnabled(declined);
}

bool TToothForm::Recalculate()
{
    if (!tooth)
        return true;
    // Read in this order; the photograph takes them only when all three are numbers, so that its
    // stored parameters always describe its segmentation.
    bool ok = false;
    const int32_t spNumber = SPNumber->text().toInt(&ok);
    double compactness, bgThreshold;
    if (!ok || !ParseReal(Compactness->text(), compactness) || !ParseReal(BGThreshold->text(), bgThreshold) ||
        !ValidSPNumber(spNumber) || !ValidCompactness(compactness) || !ValidBGThreshold(bgThreshold))
        return true;
    if (!MayDiscardHandSet())
        return false;
    TSegmentStep::TState before = TSegmentStep::StateOf(*tooth);
    tooth->SPnumber = spNumber;
    tooth->Compactness = compactness;
    tooth->BGThreshold = bgThreshold;
    tooth->RGThreshold = double(RGSlider->value()) / RGSlider->maximum();
    Resegment("Recalculate", std::move(before));
    return true;
}

void TToothForm::Resegment(const QString& Text, TSegmentStep::TState Before)
{
    if (tooth->SPnumber == 0) {
        // Never segmented: the default parameters, as the batch takes them.
        tooth->SPnumber = DefaultSPNumber.load();
        tooth->Compactness = DefaultCompactness.load();
        tooth->BGThreshold = DefaultBGThreshold.load();
        tooth->RGThreshold = DefaultRGThreshold.load();
    }
    SettleBeforeSave();
    tooth->DoSuperpixel(); // segments, classifies, redraws, measures, saves
    fBoxes.clear();
    ShowContour();
    ShowStat();
    ShowQuality();
    ChangedStat();
    PushStep(new TSegmentStep(tooth, OnStepApplied(), Text, std::move(Before)));
}

void TToothForm::DefaultParClick()
{
    DisableUpdate = true;
    SPNumber->ShowValue(QString::number(DefaultSPNumber.load()));
    Compactness->ShowValue(FormatReal(DefaultCompactness.load()));
    BGSlider->setValue(RoundEven(BGSlider->maximum() * DefaultBGThreshold.load()));
    RGSlider->setValue(RoundEven(RGSlider->maximum() * DefaultRGThreshold.load()));
    BGThreshold->ShowValue(FormatReal(double(BGSlider->value()) / BGSlider->maximum()));
    RGThreshold->ShowValue(FormatReal(double(RGSlider->value()) / RGSlider->maximum()));
    DisableUpdate = false;
}

void TToothForm::SetAsDefaultbtnClick()
{
    Guarded(this, [this] {
        bool ok = false;
        const int32_t spNumber = SPNumber->text().toInt(&ok);
        if (ok)
            SetDefaultSPNumber(spNumber);
        double value;
        if (ParseReal(Compactness->text(), value))
            SetDefaultCompactness(value);
        if (ParseReal(BGThreshold->text(), value))
            SetDefaultBGThreshold(value);
        const double rg = double(RGSlider->value()) / RGSlider->maximum();
        RGThreshold->ShowValue(FormatReal(rg));
        SetDefaultRGThreshold(rg);
    });
    if (OnChangeDefaults)
        OnChangeDefaults(this);
}

void TToothForm::OkBtnClick()
{
    FlushAppraise();
    // A save that fails keeps the window open, with the edits, over the report.
    if (tooth) {
        SettleBeforeSave();
        if (!Guarded(this, [this] { tooth->SaveStat(); }))
            return;
    }
    close();
}

void TToothForm::closeEvent(QCloseEvent* event)
{
    if (!fClosed) {
        fClosed = true;
        CommitTransform();
        // A stroke still waiting for its reclassification is saved before the window goes, and
        // the window waits for its writes: what it reports outlives it over the host.
        FlushAppraise();
        if (tooth)
            SettleWrites(parentWidget());
        if (OnToothClose)
            OnToothClose(this);
        // A transform moved by hand and not yet recalculated keeps the pixel data in memory anyway.
        fReferenceLease.reset();
        fLease.reset();
    }
    event->accept();
}

void TToothForm::UseWriter(TResultWriter* Writer)
{
    if (fWriter == Writer || !Writer)
        return;
    if (fWriter) {
        if (tooth)
            SettleWrites(this);
        disconnect(fWriter, nullptr, this, nullptr);
        if (fOwnWriter)
            delete fWriter;
    }
    fWriter = Writer;
    fOwnWriter = false;
    connect(fWriter, &TResultWriter::WriteFailed, this, &TToothForm::WriteFailed);
}

TResultWriter& TToothForm::Writer()
{
    if (!fWriter) {
        fWriter = new TResultWriter(this);
        fOwnWriter = true;
        connect(fWriter, &TResultWriter::WriteFailed, this, &TToothForm::WriteFailed);
    }
    return *fWriter;
}

void TToothForm::SaveLater()
{
    Writer().Post(*tooth);
}

bool TToothForm::SettleWrites(QWidget* Parent)
{
    try {
        Writer().Flush(*tooth);
        return true;
    } catch (const std::exception& e) {
        ShowProblems(Parent, "Orvix", QString::fromStdString(e.what()), {});
    }
    return false;
}

bool TToothForm::SaveNow()
{
    FlushAppraise();
    return !tooth || SettleWrites(this);
}

void TToothForm::WriteFailed(TTooth* Tooth, const QString& Message)
{
    // The host reports those of photographs no editor shows.
    if (fClosed || (Tooth != tooth && !fOwnWriter))
        return;
    ShowProblems(this, "Orvix", Message, {});
}

void TToothForm::ZoomChanged(double Zoom)
{
    ZoomLabel->setText(QString("%1 %").arg(RoundEven(Zoom * 100)));
}
