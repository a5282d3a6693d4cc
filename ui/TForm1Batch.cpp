// The main window: the four batch commands, Stop, and what the status bar says of a run.
#include "TForm1.h"

#include "TOverviewModel.h"
#include "TStatusPanel.h"
#include "UiErrors.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <cmath>

// The four buttons are the four pairs of StartBatch's flags; the last two take every photograph
// again and are enabled only while iamsure is checked.
void TForm1::CalcAllBtnClick() { StartBatch(true, false); }
void TForm1::AlignBtnClick() { StartBatch(true, true); }
void TForm1::RecalculateALLClick() { StartBatch(false, false); }
void TForm1::RealignClick() { StartBatch(false, true); }

void TForm1::iamsureClick(bool checked)
{
    // Busy wins over the check: during a load or run the check only arms these buttons, and
    // HoldCommands(false) enables them later.
    RecalculateALL->setEnabled(checked && !Busy());
    Realign->setEnabled(checked && !Busy());
    SyncActions();
}

void TForm1::StopBTNClick()
{
    fDocument->Stop(); // ends a folder loading too
}

void TForm1::StartBatch(bool OnlyNew, bool Align)
{
    if (Busy())
        return;
    CloseToothForms();
    StatusBar->SetNote({});
    SetProgress(0);
    // The clock starts before the run so RunNote's time estimate counts from its start.
    fRunClock.start();
    // False when the document starts nothing, and the note then says why from the study's count.
    fRunning = fDocument->StartBatch(OnlyNew, Align, Deformation->isChecked());
    if (fRunning)
        StatusBar->SetNote(RunNote());
    else
        StatusBar->SetNote(Teeth->Count() == 0 ? "No photographs to work on"
                                               : "Nothing to do: every photograph is already done");
}

void TForm1::BatchTerminated(bool)
{
    // Cleared first, so a late SetProgress no longer writes the run note over the final note
    // below.
    fRunning = false;
    // The table has marked the failures already; the study is idle again. Another run of all
    // photographs is asked for again.
    iamsure->setChecked(false);
    const std::vector<TFailure> failures = Teeth->Failures();
    QStringList lines;
    for (const TFailure& f : failures)
        lines << FailureLine(f);
    const int32_t done = Teeth->CalcCount.load(), total = Teeth->CalcTotal;
    QString note = fDocument->Stopped() ? QString("Stopped: %1 of %2 photographs done").arg(done).arg(total)
                                        : QString("Done: %1 photographs").arg(total);
    if (!failures.empty())
        note += QString(", %1 failed").arg(failures.size());
    StatusBar->SetNote(note);
    Table->viewport()->update();
    UpdateChart();
    if (!failures.empty())
        ShowProblems(QString("%1 photographs could not be processed.").arg(failures.size()), lines);
}

void TForm1::SetProgress(double Value)
{
    fProgress = Value;
    if (fRunning)
        StatusBar->SetNote(RunNote());
    StatusBar->SetProgress(Value);
}

QString TForm1::RunNote() const
{
    // CalcTotal is set before the workers start; CalcCount is counted by them.
    const int32_t done = Teeth->CalcCount.load(), total = Teeth->CalcTotal;
    QString note = QString("%1 of %2 photographs").arg(done).arg(total);
    if (done > 0 && done < total && fRunClock.isValid()) {
        // The rate so far is projected over the rest: after 30 s with 10 of 40 done, left is
        // 30*30/10 = 90 s, shown as (90+59)/60 = 2 min. The done > 0 guard keeps the division away
        // from zero.
        const double left = fRunClock.elapsed() / 1000.0 * (total - done) / done;
        const int64_t seconds = int64_t(std::ceil(left));
        note += seconds < 60 ? QString(", about %1 s left").arg(seconds)
                             : QString(", about %1 min left").arg((seconds + 59) / 60);
    }
    return note;
}

void TForm1::HoldCommands(bool Hold)
{
    DirView->setEnabled(!Hold);
    Animal->setEnabled(!Hold);
    CalcAllBtn->setEnabled(!Hold);
    AlignBtn->setEnabled(!Hold);
    ExportBtn->setEnabled(!Hold);
    ExportToBtn->setEnabled(!Hold);
    // Both the idle study and the iamsure check are needed here. Stop is the one command enabled
    // only while held.
    RecalculateALL->setEnabled(!Hold && iamsure->isChecked());
    Realign->setEnabled(!Hold && iamsure->isChecked());
    StopBTN->setEnabled(Hold);
    SyncActions();
}
