// The parameter chart: lines of one measurement over the time points, on a grey-to-white gradient,
// (the average with a band of ± one standard deviation), with its "Chart options" dialog (double click) for titles, axis ranges, legend, marker size and
// saving or copying the picture. Options the user set survive rebuilds until ResetOptions.
#pragma once

#include "ChartSeries.h"

#include <QChartView>
#include <QColor>
#include <optional>

class QLineSeries;
class QValueAxis;

// What the user changed in "Chart options"; unset fields follow the data.
struct TChartOptions {
    std::optional<QString> Title, XTitle, YTitle;
    std::optional<QPointF> XRange, YRange; // fixed (min, max); unset: automatic
    std::optional<bool> Legend;
    std::optional<double> MarkerSize;
};

class TChartView : public QChartView {
    Q_OBJECT
public:
    explicit TChartView(QWidget* parent = nullptr);

    // Replaces every line. XTitle and YTitle name the axes; Title is the chart's title, or
    // nothing to keep the one shown. YFromZero starts the value axis at 0.
    void SetLines(const std::optional<QString>& Title, const QString& XTitle, const QString& YTitle,
                  const std::vector<TChartLine>& Lines, bool YFromZero);
    // The lines as drawn, for tests: title and points of each series.
    std::vector<TChartLine> Lines() const;
    QValueAxis* AxisX() const { return fAxisX; }
    QValueAxis* AxisY() const { return fAxisY; }

    const TChartOptions& Options() const { return fOptions; }
    void SetOptions(const TChartOptions& Options);
    void ResetOptions() { fOptions = {}; }
    // The chart as a picture: PNG, or SVG by the file's extension. False when it cannot be written.
    bool SaveImage(const QString& FileName);
    // A PNG of WidthCm centimetres at Dpi dots per inch (the file says so), the chart drawn anew at
    // that size; SVG as above. False for a resolution or width not above 0.
    bool SaveImage(const QString& FileName, int32_t Dpi, double WidthCm);
    // Pixels of such a PNG for a chart of Screen pixels on the screen.
    static QSize PrintSize(QSize Screen, int32_t Dpi, double WidthCm);
    void CopyImage();
    // Opens "Chart options" (not modal for the caller: it returns at once).
    void ShowOptions();

    // A tooth's colour by its place in the study.
    static QColor ToothColour(int32_t Tooth);
    // What the tooltip says of point Index of Line: value, and for the average its SD and n.
    static QString PointText(const TChartLine& Line, size_t Index);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The average's ± SD band, drawn under its line.
    void AddSpread(const TChartLine& Line);
    void ShowPointTip(const TChartLine& Line, const QPointF& Point, bool State);
    std::vector<TChartLine> fShown;
    void ApplyOptions();
    void FitAxes(bool YFromZero);

    QValueAxis* fAxisX = nullptr;
    QValueAxis* fAxisY = nullptr;
    QString fDataTitle, fDataXTitle, fDataYTitle;
    bool fYFromZero = true;
    TChartOptions fOptions;
};
