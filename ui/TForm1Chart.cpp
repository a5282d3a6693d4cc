// The main window: the parameter chart.
#include "TForm1.h"

#include "TChartView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>

void TForm1::ParamBoxChange(int) { UpdateChart(); }
void TForm1::AverageClick() { UpdateChart(); }
void TForm1::toothlistClickCheck() { UpdateChart(); }

void TForm1::CheckALLClick(bool checked)
{
    {
        const QSignalBlocker quiet(toothlist);
        for (int i = 0; i < toothlist->count(); ++i)
            toothlist->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    UpdateChart();
}

void TForm1::UpdateChart()
{
    const int32_t k = ParamBox->currentIndex();
    // The areas are shares of the whole photograph; the percentage is of the tooth's area.
    static const char* const units[] = {" (% of image)", " (% of image)", " (% of image)", "", " (% of tooth area)"};
    const QString yTitle = ParamBox->currentText() + (k >= 0 && k < 5 ? units[k] : "");
    // The ratio may sit anywhere; areas and percentages are read from 0.
    const bool fromZero = k != 3;
    // The document's copy: the study itself may be in the hands of workers.
    const TStudySnapshot& study = fDocument->Snapshot();
    if (study.Count() == 0) {
        // No study, or one being taken in: nothing of the study before stays on show.
        Chart->SetLines(QString(), "Time Point", yTitle, {}, fromZero);
        return;
    }
    std::vector<bool> checked;
    for (int i = 0; i < toothlist->count(); ++i)
        checked.push_back(toothlist->item(i)->checkState() == Qt::Checked);
    Chart->SetLines(study.Name, "Time Point", yTitle,
                    Average->isChecked() ? std::vector<TChartLine>{AverageLine(study, checked, k)}
                                         : ToothLines(study, checked, k),
                    fromZero);
}
