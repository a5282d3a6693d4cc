// The lines of the parameter chart: one measurement (GetParam index) over the time points, per
// checked tooth or as the average of the checked teeth.
#pragma once

#include "TTeeth.h"

#include <QString>
#include <array>
#include <vector>

// What the chart and the tooth list show of a study: its folder's name, the tooth names and the
// measurements (GetParam 0..4) of every photograph, copied out of the study. Whoever copies chooses
// moments when no worker holds the photographs read (see TStudyDocument), so that the windows may
// read the copy at any time.
struct TStudySnapshot {
    struct TPhotograph {
        int32_t TimePoint = 0;
        std::array<double, 5> Params{};
        // For the measurements table: the photograph's file name, whether it has results, the
        // parameters of its segmentation and whether a tooth mask limits its measurement.
        QString File;
        bool Done = false;
        int32_t SPnumber = 0;
        double Compactness = 0, BGThreshold = 0, RGThreshold = 0;
        bool Masked = false;
        int32_t HandSet = 0; // superpixels whose class was set by hand
        // As GetParam: 0 for an index out of range.
        double Param(int32_t i) const { return i >= 0 && size_t(i) < Params.size() ? Params[size_t(i)] : 0; }
    };
    struct TSeries {
        QString Name;
        std::vector<TPhotograph> Photographs; // as the tooth lists them (time order)
    };
    QString Name;
    std::vector<TSeries> Teeth; // study order

    static TStudySnapshot Of(const TTeeth& Teeth);
    // Copies again the measurements of one photograph of Teeth, the study this was made of (with
    // the same teeth and photographs); reads nothing of the others. A photograph not found is
    // passed over.
    void Update(const TTeeth& Teeth, const TTooth& Tooth);
    // Copies the tooth names again (after a species switch).
    void Rename(const TTeeth& Teeth);
    int32_t Count() const { return int32_t(Teeth.size()); }
    // The latest time point, -1 when there are no photographs.
    int32_t LastTimePoint() const;
};

struct TChartPoint {
    double X = 0, Y = 0;
    friend bool operator==(const TChartPoint&, const TChartPoint&) = default;
};

struct TChartLine {
    QString Title;
    std::vector<TChartPoint> Points;
    // The tooth's place in the study, so that it keeps its colour whichever others are shown;
    // -1 for the average.
    int32_t Tooth = -1;
    // The average only, one per point: the standard deviation of the photographs' own values
    // (0 below two photographs) and how many photographs the point stands for.
    std::vector<double> SD;
    std::vector<int32_t> N;
};

// For every tooth i (study order) with Checked[i]: a line titled with its name through
// (TimePoint, GetParam(Param)) of its photographs in time order. Missing entries of Checked count
// as unchecked.
std::vector<TChartLine> ToothLines(const TStudySnapshot& Study, const std::vector<bool>& Checked, int32_t Param);
// The same straight from a study: reads measurements, so not while workers measure it.
std::vector<TChartLine> ToothLines(const TTeeth& Teeth, const std::vector<bool>& Checked, int32_t Param);

// The "Average" line over the time points 0 to the study's latest, one point each. Areas are the
// means over the checked teeth's photographs at that time point (0 where there are none); the ratio
// and the percentage are formed from the summed red and green areas (ratio 100 where no green,
// percentage 0 where no area), not averaged over the photographs' own ratios. The spread (SD, N)
// is that of the photographs' own values of Param.
TChartLine AverageLine(const TStudySnapshot& Study, const std::vector<bool>& Checked, int32_t Param);
TChartLine AverageLine(const TTeeth& Teeth, const std::vector<bool>& Checked, int32_t Param);
