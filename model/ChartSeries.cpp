/*
 * Copies a study's tooth names and per-photograph measurements into a TStudySnapshot, and turns a
 * snapshot into chart lines. A chart is either one line per checked tooth, or an average line with
 * one point per time point that also carries the sample SD and count. The TTeeth overloads build a
 * new snapshot on each call, so they read the live study. Update and Rename refresh parts of an
 * existing snapshot and rely on it keeping the study's tooth and photograph order.
 */
#include "ChartSeries.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// A negative i wraps to a huge size_t, so it counts as unchecked just like an index past the end.
bool IsChecked(const std::vector<bool>& Checked, int32_t i)
{
    return size_t(i) < Checked.size() && Checked[size_t(i)];
}

TStudySnapshot::TPhotograph Values(const TTooth& Tooth)
{
    TStudySnapshot::TPhotograph p;
    p.TimePoint = Tooth.TimePoint;
    p.File = QFileInfo(Tooth.fname).fileName();
    p.Done = Tooth.Done();
    p.SPnumber = Tooth.SPnumber;
    p.Compactness = Tooth.Compactness;
    p.BGThreshold = Tooth.BGThreshold;
    p.RGThreshold = Tooth.RGThreshold;
    p.Masked = !Tooth.DisableMask && Tooth.HasMask();
    p.HandSet = Tooth.HandSet();
    for (size_t k = 0; k < p.Params.size(); ++k)
        p.Params[k] = Tooth.GetParam(int32_t(k));
    return p;
}

} // namespace

TStudySnapshot TStudySnapshot::Of(const TTeeth& Teeth)
{
    TStudySnapshot s;
    s.Name = Teeth.psina;
    for (const auto& series : Teeth) {
        TSeries row{series->Name(), {}};
        for (const auto& tooth : *series)
            row.Photographs.push_back(Values(*tooth));
        s.Teeth.push_back(std::move(row));
    }
    return s;
}

void TStudySnapshot::Update(const TTeeth& Teeth, const TTooth& Tooth)
{
    // Positions in the snapshot are taken to match the study's. A tooth not in the study, or
    // beyond the snapshot's last tooth, leaves the snapshot unchanged.
    const int32_t i = Teeth.GetToothIndex(&Tooth);
    if (i < 0 || i >= Count())
        return;
    const TToothInTime& series = *Teeth[i];
    std::vector<TPhotograph>& photographs = this->Teeth[size_t(i)].Photographs;
    // Photographs are matched by pointer, and the loop is bounded by both lengths so that a
    // snapshot older than the study is not overrun.
    for (int32_t j = 0; j < series.Count() && size_t(j) < photographs.size(); ++j)
        if (series[j] == &Tooth)
            photographs[size_t(j)] = Values(Tooth);
}

void TStudySnapshot::Rename(const TTeeth& Teeth)
{
    for (int32_t i = 0; i < std::min(Count(), Teeth.Count()); ++i)
        this->Teeth[size_t(i)].Name = Teeth[i]->Name();
}

int32_t TStudySnapshot::LastTimePoint() const
{
    int32_t last = -1;
    for (const TSeries& series : Teeth)
        for (const TPhotograph& p : series.Photographs)
            last = std::max(last, p.TimePoint);
    return last;
}

std::vector<TChartLine> ToothLines(const TStudySnapshot& Study, const std::vector<bool>& Checked, int32_t Param)
{
    std::vector<TChartLine> lines;
    for (int32_t i = 0; i < Study.Count(); ++i) {
        if (!IsChecked(Checked, i))
            continue;
        const TStudySnapshot::TSeries& series = Study.Teeth[size_t(i)];
        TChartLine line{series.Name, {}, i, {}, {}};
        for (const auto& p : series.Photographs)
            line.Points.push_back({double(p.TimePoint), p.Param(Param)});
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<TChartLine> ToothLines(const TTeeth& Teeth, const std::vector<bool>& Checked, int32_t Param)
{
    return ToothLines(TStudySnapshot::Of(Teeth), Checked, Param);
}

TChartLine AverageLine(const TStudySnapshot& Study, const std::vector<bool>& Checked, int32_t Param)
{
    // Every time point from 0 to the latest has its slot, as in the table and the export.
    const size_t timeCount = size_t(Study.LastTimePoint() + 1);
    std::vector<double> red(timeCount, 0), green(timeCount, 0);
    std::vector<int32_t> count(timeCount, 0);
    std::vector<double> sum(timeCount, 0), squares(timeCount, 0);
    for (int32_t i = 0; i < Study.Count(); ++i) {
        if (!IsChecked(Checked, i))
            continue;
        for (const auto& p : Study.Teeth[size_t(i)].Photographs) {
            if (p.TimePoint < 0)
                continue;
            const size_t t = size_t(p.TimePoint);
            red[t] += p.Params[1];
            green[t] += p.Params[2];
            ++count[t];
            const double v = p.Param(Param);
            sum[t] += v;
            squares[t] += v * v;
        }
    }
    TChartLine line{"Average", {}, -1, {}, {}};
    for (size_t t = 0; t < timeCount; ++t) {
        const double r = red[t], g = green[t], c = count[t];
        double v = 0;
        switch (Param) {
        case 0: v = c > 0 ? (r + g) / c : 0; break;
        case 1: v = c > 0 ? r / c : 0; break;
        case 2: v = c > 0 ? g / c : 0; break;
        // Example: red 30 and 10 with green 10 and 30 at one time point give 40/40 = 1, whereas
        // the mean of the own ratios would be (3 + 0.33)/2. A Param outside 0..4 leaves every
        // point at 0.
        case 3: v = g > 0 ? r / g : 100; break;
        case 4: v = r + g > 0 ? 100 * r / (r + g) : 0; break;
        default: break;
        }
        line.Points.push_back({double(t), v});
        const double n = count[t];
        // Sample deviation; rounding may leave a tiny negative variance.
        line.SD.push_back(n > 1 ? std::sqrt(std::max(0.0, (squares[t] - sum[t] * sum[t] / n) / (n - 1))) : 0);
        line.N.push_back(count[t]);
    }
    return line;
}

TChartLine AverageLine(const TTeeth& Teeth, const std::vector<bool>& Checked, int32_t Param)
{
    return AverageLine(TStudySnapshot::Of(Teeth), Checked, Param);
}
