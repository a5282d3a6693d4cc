/*
 * Draws lines of measurements over time points in a QChart, on two value axes that the constructor
 * makes once and every rebuild reuses. SetLines replaces all series, keeps the data's titles and a
 * copy of the lines in fShown, then FitAxes derives the axis ranges from fShown and ApplyOptions
 * lays the user's TChartOptions over them. SetOptions repeats only those last two steps, so
 * options change without new data. The options dialog edits a copy of fOptions and keeps only what
 * differs from what is shown. Images go out as PNG or SVG by extension, or as a pixmap to the
 * clipboard.
 */
#include "TChartView.h"

#include "DefaultIniFile.h"
#include "UiErrors.h"

#include <QApplication>
#include <QAreaSeries>
#include <QCursor>
#include <QLocale>
#include <QToolTip>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPainter>
#include <QSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSvgGenerator>
#include <QValueAxis>
#include <cmath>

namespace {

constexpr double DefaultMarkerSize = 7;

// The wide range lets any axis value fit the box; three decimals is the precision at which a fixed
// range is entered.
QDoubleSpinBox* RangeBox(double value)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(-1e9, 1e9);
    box->setDecimals(3);
    box->setValue(value);
    return box;
}

} // namespace

TChartView::TChartView(QWidget* parent) : QChartView(parent)
{
    setObjectName("Chart");
    setRenderHint(QPainter::Antialiasing);
    // Markers reach beyond their series' bounds: partial updates left pieces of removed lines.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    QChart* c = chart();
    // In object bounding mode (0,1) is the bottom and (0,0) the top of the chart, so it fades from
    // grey below to white above at any chart size.
    QLinearGradient background(0, 1, 0, 0);
    background.setCoordinateMode(QGradient::ObjectBoundingMode);
    background.setColorAt(0, QColor(234, 234, 234));
    background.setColorAt(1, Qt::white);
    c->setBackgroundBrush(background);
    c->setBackgroundRoundness(0);
    c->legend()->setVisible(true);
    c->legend()->setAlignment(Qt::AlignRight);
    fAxisX = new QValueAxis;
    fAxisY = new QValueAxis;
    for (QValueAxis* axis : {fAxisX, fAxisY}) {
        axis->setLinePen(QPen(QColor(64, 64, 64)));
        axis->setGridLinePen(QPen(QColor(169, 169, 169)));
        axis->setLabelsColor(QColor(64, 64, 64));
    }
    // Time points are whole numbers.
    fAxisX->setLabelFormat("%d");
    // Dynamic ticks anchored at 0 with interval 1 put a tick on each whole time point; FitAxes
    // widens the interval for many points.
    fAxisX->setTickType(QValueAxis::TicksDynamic);
    fAxisX->setTickAnchor(0);
    fAxisX->setTickInterval(1);
    fAxisX->setRange(0, 1);
    fAxisY->setRange(0, 1);
    c->addAxis(fAxisX, Qt::AlignBottom);
    c->addAxis(fAxisY, Qt::AlignLeft);
}

void TChartView::SetLines(const std::optional<QString>& Title, const QString& XTitle, const QString& YTitle,
                          const std::vector<TChartLine>& Lines, bool YFromZero)
{
    QChart* c = chart();
    // removeAllSeries also deletes the spread bands and their edge series, and the hover
    // connections go with the deleted series.
    c->removeAllSeries();
    if (Title)
        fDataTitle = *Title;
    fDataXTitle = XTitle;
    fDataYTitle = YTitle;
    fYFromZero = YFromZero;
    // FitAxes reads the SDs from this copy; Lines() reads the chart itself instead.
    fShown = Lines;
    for (const TChartLine& line : Lines) {
        // The band is added before its line.
        if (!line.SD.empty())
            AddSpread(line);
        auto* series = new QLineSeries;
        series->setName(line.Title);
        series->setPointsVisible(true);
        // The average is drawn dark, in the colour of its band and of no tooth.
        series->setColor(line.Tooth >= 0 ? ToothColour(line.Tooth) : QColor(40, 40, 40));
        for (const TChartPoint& p : line.Points)
            series->append(p.X, p.Y);
        c->addSeries(series);
        series->attachAxis(fAxisX);
        series->attachAxis(fAxisY);
        // The line is captured by value, so the tooltip still has its SD and n after SetLines
        // returns and after Lines is gone.
        connect(series, &QLineSeries::hovered, this, [this, line](const QPointF& point, bool state) {
            ShowPointTip(line, point, state);
        });
    }
    // Fitting comes first, so a fixed range in the options replaces the fitted one.
    FitAxes(YFromZero);
    ApplyOptions();
    // Markers of removed lines reach past the plot area, where the scene is not redrawn by itself.
    viewport()->update();
}

std::vector<TChartLine> TChartView::Lines() const
{
    std::vector<TChartLine> lines;
    for (QAbstractSeries* s : chart()->series()) {
        // The spread's band is not a line.
        auto* series = qobject_cast<QLineSeries*>(s);
        if (!series)
            continue;
        // Tooth is -1 and SD and N stay empty: only the title and the points can be read back from
        // a series.
        TChartLine line{series->name(), {}, -1, {}, {}};
        for (const QPointF& p : series->points())
            line.Points.push_back({p.x(), p.y()});
        lines.push_back(std::move(line));
    }
    return lines;
}

void TChartView::FitAxes(bool YFromZero)
{
    // xMax starts at 1, so an empty chart or a lone time point 0 still spans -0.1 to 1.1; with
    // YFromZero, yMin starts at 0 so the axis includes 0 even when every value is above it.
    double xMax = 1, yMin = YFromZero ? 0 : INFINITY, yMax = -INFINITY;
    for (const TChartLine& line : fShown)
        for (size_t i = 0; i < line.Points.size(); ++i) {
            const TChartPoint& p = line.Points[i];
            // Each point's SD widens the range both ways, so the whole band fits; lines without
            // SDs count only their points.
            const double sd = i < line.SD.size() ? line.SD[i] : 0;
            xMax = std::max(xMax, p.X);
            yMin = std::min(yMin, p.Y - sd);
            yMax = std::max(yMax, p.Y + sd);
        }
    // No points at all leaves the infinities in place; the axis then shows 0 to 1.
    if (!std::isfinite(yMin) || !std::isfinite(yMax)) {
        yMin = 0;
        yMax = 1;
    }
    // A flat line, e.g. every value 3, would give an empty range; it becomes 3 to 4.
    if (yMax <= yMin)
        yMax = yMin + 1;
    // A little room on both sides, so the first and the last markers are drawn whole.
    fAxisX->setRange(-0.1 * xMax, 1.1 * xMax);
    // About ten whole-number ticks, however many time points there are.
    fAxisX->setTickInterval(std::max(1.0, std::ceil(xMax / 10)));
    // Fixed ticks let applyNiceNumbers round both the range and the tick count; the ticks are then
    // re-anchored so the added room does not move them.
    fAxisY->setTickType(QValueAxis::TicksFixed);
    fAxisY->setRange(yMin, yMax);
    fAxisY->applyNiceNumbers();
    // Nice numbers can round a minimum of 0 down below 0; with YFromZero the axis is put back at
    // 0.
    if (YFromZero && fAxisY->min() < 0)
        fAxisY->setMin(0);
    // The ticks stay on the nice numbers while a little room below the lowest and above the highest
    // lets a marker there (a baseline of 0 above all) be drawn whole.
    const double low = fAxisY->min(), high = fAxisY->max();
    fAxisY->setTickType(QValueAxis::TicksDynamic);
    fAxisY->setTickAnchor(low);
    // Example: nice range 0 to 2 with 5 ticks gives an interval of 0.5 and room of 0.1, so the
    // axis spans -0.1 to 2.1 with ticks at 0, 0.5 … 2. The max(1, …) keeps a single tick from
    // dividing by 0.
    fAxisY->setTickInterval((high - low) / std::max(1, fAxisY->tickCount() - 1));
    const double room = 0.05 * (high - low);
    fAxisY->setRange(low - room, high + room);
}

QColor TChartView::ToothColour(int32_t Tooth)
{
    // Twelve colours told apart easily on the grey background, also in print.
    static const QColor colours[] = {
        QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44), QColor(214, 39, 40),
        QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
        QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128), QColor(128, 0, 0)};
    // Tooth numbers wrap every twelve: tooth 12 gets the colour of tooth 0, tooth 13 that of tooth
    // 1.
    return colours[size_t(Tooth) % std::size(colours)];
}

void TChartView::AddSpread(const TChartLine& Line)
{
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    // Points and SDs pair up by index; the band stops at the shorter of the two vectors.
    for (size_t i = 0; i < Line.Points.size() && i < Line.SD.size(); ++i) {
        upper->append(Line.Points[i].X, Line.Points[i].Y + Line.SD[i]);
        lower->append(Line.Points[i].X, Line.Points[i].Y - Line.SD[i]);
    }
    auto* band = new QAreaSeries(upper, lower);
    // Giving the edge series to the band means they are deleted with it when the chart deletes its
    // series.
    upper->setParent(band);
    lower->setParent(band);
    band->setName("\u00b1 SD");
    band->setObjectName("Spread");
    band->setColor(QColor(64, 64, 64, 50));
    band->setBorderColor(QColor(64, 64, 64, 110));
    chart()->addSeries(band);
    band->attachAxis(fAxisX);
    band->attachAxis(fAxisY);
}

// X is rounded to a whole time point, Y shown in the system locale with six significant digits and
// SD with four. SD and n are added only where their vectors reach Index, so a tooth's line shows
// its value alone. Index must be below Points.size().
QString TChartView::PointText(const TChartLine& Line, size_t Index)
{
    const QLocale locale = QLocale::system();
    const TChartPoint& p = Line.Points[Index];
    QString text = QString("%1, time point %2: %3")
                       .arg(Line.Title)
                       .arg(int64_t(std::nearbyint(p.X)))
                       .arg(locale.toString(p.Y, 'g', 6));
    if (Index < Line.SD.size())
        text += QString(" \u00b1 %1 (SD)").arg(locale.toString(Line.SD[Index], 'g', 4));
    if (Index < Line.N.size())
        text += QString(", n = %1").arg(Line.N[Index]);
    return text;
}

void TChartView::ShowPointTip(const TChartLine& Line, const QPointF& Point, bool State)
{
    // State is false when the cursor leaves the line; that hides the tip.
    if (!State || Line.Points.empty()) {
        QToolTip::hideText();
        return;
    }
    // The hovered point can lie anywhere on a segment; the data point with the nearest X is taken,
    // and on a tie the earlier one.
    size_t nearest = 0;
    for (size_t i = 1; i < Line.Points.size(); ++i)
        if (std::abs(Line.Points[i].X - Point.x()) < std::abs(Line.Points[nearest].X - Point.x()))
            nearest = i;
    QToolTip::showText(QCursor::pos(), PointText(Line, nearest), this);
}

void TChartView::SetOptions(const TChartOptions& Options)
{
    fOptions = Options;
    // Refitting first means that an axis whose fixed range was just cleared returns to the fitted
    // range.
    FitAxes(fYFromZero);
    ApplyOptions();
}

void TChartView::ApplyOptions()
{
    QChart* c = chart();
    // An unset option falls back to the title the data gave.
    c->setTitle(fOptions.Title.value_or(fDataTitle));
    fAxisX->setTitleText(fOptions.XTitle.value_or(fDataXTitle));
    fAxisY->setTitleText(fOptions.YTitle.value_or(fDataYTitle));
    if (fOptions.XRange)
        fAxisX->setRange(fOptions.XRange->x(), fOptions.XRange->y());
    if (fOptions.YRange)
        fAxisY->setRange(fOptions.YRange->x(), fOptions.YRange->y());
    c->legend()->setVisible(fOptions.Legend.value_or(true));
    // Only QLineSeries get markers; the band is a QAreaSeries and is skipped.
    for (QAbstractSeries* s : c->series())
        if (auto* line = qobject_cast<QLineSeries*>(s))
            line->setMarkerSize(fOptions.MarkerSize.value_or(DefaultMarkerSize));
}

bool TChartView::SaveImage(const QString& FileName)
{
    // The extension decides, in any letter case; every other name is written as PNG whatever its
    // extension.
    if (QFileInfo(FileName).suffix().compare("svg", Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setFileName(FileName);
        // The drawing gets the widget's own size in pixels, since vector output needs no other.
        svg.setSize(size());
        svg.setViewBox(rect());
        svg.setTitle(chart()->title());
        QPainter painter;
        if (!painter.begin(&svg))
            return false;
        render(&painter);
        // end() flushes the file, so its result reports whether the write worked.
        return painter.end();
    }
    // grab() takes the chart as it is on the screen, at screen resolution.
    return grab().save(FileName, "PNG");
}

QSize TChartView::PrintSize(QSize Screen, int32_t Dpi, double WidthCm)
{
    // Example: 16 cm at 300 dpi is 16 / 2.54 × 300 ≈ 1889.8, so 1890 pixels; a screen chart of 800
    // × 500 then gives 1890 × 500 / 800 ≈ 1181 pixels high. A screen width of 0 counts as 1.
    const int32_t width = std::max(1, int32_t(std::nearbyint(WidthCm / 2.54 * Dpi)));
    const int32_t height =
        std::max(1, int32_t(std::nearbyint(double(width) * Screen.height() / std::max(1, Screen.width()))));
    return {width, height};
}

bool TChartView::SaveImage(const QString& FileName, int32_t Dpi, double WidthCm)
{
    // Writing !(WidthCm > 0) also turns away a width that is NaN.
    if (Dpi <= 0 || !(WidthCm > 0))
        return false;
    if (QFileInfo(FileName).suffix().compare("svg", Qt::CaseInsensitive) == 0)
        return SaveImage(FileName); // a drawing has no resolution
    const QSize size = PrintSize(this->size(), Dpi, WidthCm);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The file says its resolution, so that a word processor places it at the chosen width.
    const int32_t dotsPerMeter = int32_t(std::nearbyint(Dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The scene is drawn anew at the larger size: lines and text stay sharp.
    render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), rect());
    painter.end();
    return image.save(FileName, "PNG");
}

void TChartView::CopyImage()
{
    // Copies at screen resolution; the print settings of the dialog do not apply.
    QApplication::clipboard()->setPixmap(grab());
}

void TChartView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class handles the click first, then the dialog opens.
    QChartView::mouseDoubleClickEvent(event);
    ShowOptions();
}

void TChartView::ShowOptions()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName("ChartOptions");
    dialog->setWindowTitle("Chart options");
    // The dialog and every widget placed in it are deleted once it closes, so the lambdas below
    // only run while their widgets exist.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout;
    auto* title = new QLineEdit(chart()->title());
    auto* xTitle = new QLineEdit(fAxisX->titleText());
    auto* yTitle = new QLineEdit(fAxisY->titleText());
    form->addRow("Chart title", title);
    form->addRow("Time axis title", xTitle);
    form->addRow("Value axis title", yTitle);
    auto* automatic = new QCheckBox("Automatic axis ranges");
    // Automatic stays checked only while neither range is fixed; unchecking it and pressing OK
    // fixes both axes to the four boxes.
    automatic->setChecked(!fOptions.XRange && !fOptions.YRange);
    // The boxes start from the axes as shown, whether those ranges were fitted or fixed.
    QDoubleSpinBox* xMin = RangeBox(fAxisX->min());
    QDoubleSpinBox* xMax = RangeBox(fAxisX->max());
    QDoubleSpinBox* yMin = RangeBox(fAxisY->min());
    QDoubleSpinBox* yMax = RangeBox(fAxisY->max());
    auto* xRow = new QHBoxLayout;
    xRow->addWidget(xMin);
    xRow->addWidget(xMax);
    auto* yRow = new QHBoxLayout;
    yRow->addWidget(yMin);
    yRow->addWidget(yMax);
    form->addRow(automatic);
    form->addRow("Time axis from, to", xRow);
    form->addRow("Value axis from, to", yRow);
    auto enableRanges = [=](bool autoRanges) {
        for (QWidget* w : {xMin, xMax, yMin, yMax})
            w->setEnabled(!autoRanges);
    };
    enableRanges(automatic->isChecked());
    // The dialog is the context, so the connection ends when the dialog is deleted.
    connect(automatic, &QCheckBox::toggled, dialog, enableRanges);
    auto* legend = new QCheckBox("Show legend");
    legend->setChecked(chart()->legend()->isVisible());
    form->addRow(legend);
    auto* marker = new QDoubleSpinBox;
    marker->setRange(1, 40);
    marker->setValue(fOptions.MarkerSize.value_or(DefaultMarkerSize));
    form->addRow("Marker size", marker);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* save = buttons->addButton("Save image...", QDialogButtonBox::ActionRole);
    QPushButton* copy = buttons->addButton("Copy", QDialogButtonBox::ActionRole);
    auto* dpi = new QSpinBox;
    dpi->setObjectName("ImageDpi");
    dpi->setRange(72, 1200);
    // Resolution and width start at 300 dpi and 16 cm each time the dialog opens; they are not
    // remembered.
    dpi->setValue(300);
    dpi->setSuffix(" dpi");
    dpi->setToolTip("Resolution of a saved PNG image");
    auto* widthCm = new QDoubleSpinBox;
    widthCm->setObjectName("ImageWidth");
    widthCm->setRange(2, 100);
    widthCm->setDecimals(1);
    widthCm->setValue(16);
    widthCm->setSuffix(" cm");
    widthCm->setToolTip("Printed width of a saved PNG image; the height keeps the chart's proportions");
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(widthCm);
    imageRow->addWidget(dpi);
    form->addRow("Saved image width, resolution", imageRow);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, dpi, widthCm] {
        QString folder;
        // The last folder a chart was saved to is offered, or the home folder when the settings
        // have none.
        Guarded(dialog, [&] { folder = SettingsFile().ReadString(SettingsSection, "LastChartDir", QDir::homePath()); });
        const QString name = QFileDialog::getSaveFileName(dialog, "Save chart image",
                                                          QDir(folder).filePath(chart()->title() + ".png"),
                                                          "PNG image (*.png);;SVG drawing (*.svg)");
        if (name.isEmpty())
            return;
        Guarded(dialog, [&] {
            // The chosen file's folder becomes the one offered next time.
            SettingsFile().WriteString(SettingsSection, "LastChartDir", QFileInfo(name).absolutePath());
        });
        // For an SVG the resolution and width are ignored by SaveImage.
        if (!SaveImage(name, dpi->value(), widthCm->value()))
            QMessageBox::warning(dialog, "Chart options", "The image could not be written to " + name);
    });
    connect(copy, &QPushButton::clicked, this, &TChartView::CopyImage);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The widget pointers are captured by copy; they stay valid because the dialog is still open
    // when OK is pressed.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [=, this] {
        // Only what the user changed is kept: the rest goes on following the data.
        TChartOptions o = fOptions;
        // Each field is compared with what is shown: a title the user left alone stays unset and
        // keeps following the next SetLines. Typing exactly the shown text also counts as no
        // change.
        if (title->text() != chart()->title())
            o.Title = title->text();
        if (xTitle->text() != fAxisX->titleText())
            o.XTitle = xTitle->text();
        if (yTitle->text() != fAxisY->titleText())
            o.YTitle = yTitle->text();
        if (automatic->isChecked()) {
            o.XRange.reset();
            o.YRange.reset();
        } else {
            o.XRange = QPointF(xMin->value(), xMax->value());
            o.YRange = QPointF(yMin->value(), yMax->value());
        }
        if (legend->isChecked() != chart()->legend()->isVisible())
            o.Legend = legend->isChecked();
        // The marker size is kept only when it differs from the one in use, fixed or default.
        if (marker->value() != fOptions.MarkerSize.value_or(DefaultMarkerSize))
            o.MarkerSize = marker->value();
        // SetOptions refits and applies; accept() then closes the dialog, which deletes it.
        SetOptions(o);
        dialog->accept();
    });
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // open() shows the dialog window-modal and returns at once, so results arrive only through the
    // connections above.
    dialog->open();
}
