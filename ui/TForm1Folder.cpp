// The main window: choosing the study folder, what it says when the study is loaded, and the
// species of the study.
#include "TForm1.h"

#include "AnimalPictures.h"
#include "DefaultIniFile.h"
#include "TChartView.h"
#include "TOverviewModel.h"
#include "TStatusPanel.h"
#include "UiErrors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListWidget>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>

void TForm1::SelectHomeFolder()
{
    // Shows where the user's files are; choosing a study stays the user's first act.
    fSelectingQuietly = true;
    SelectFolderInTree(QDir::homePath());
    DirView->expand(DirView->currentIndex());
    fSelectingQuietly = false;
}

void TForm1::SelectFolderInTree(const QString& Folder)
{
    const QModelIndex index = fDirModel->index(QDir::cleanPath(Folder));
    if (!index.isValid())
        return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        DirView->expand(up);
    DirView->setCurrentIndex(index);
    DirView->scrollTo(index);
}

void TForm1::RestoreLastDir()
{
    QString folder = fStartDir;
    if (folder.isEmpty())
        Guarded(this, [&] { folder = SettingsFile().ReadString(SettingsSection, "LastDir", {}); });
    if (folder.isEmpty())
        return;
    if (!QFileInfo(folder).isDir()) {
        // A folder named on the command line is the user's request: say why nothing opened.
        // A last study gone since is simply not reopened.
        if (!fStartDir.isEmpty()) {
            const QString message =
                QString("The study folder %1 does not exist.").arg(QDir::toNativeSeparators(fStartDir));
            StatusBar->SetNote(message);
            ShowProblems(message, {});
        }
        return;
    }
    OpenFolder(QFileInfo(folder).absoluteFilePath());
    CellSizeChange(CellSize->value());
}

void TForm1::DirViewChange(const QModelIndex& current)
{
    if (fSelectingQuietly || !current.isValid())
        return;
    const QString folder = fDirModel->filePath(current);
    if (!folder.isEmpty())
        OpenFolder(folder);
}

void TForm1::OpenFolder(const QString& Folder)
{
    if (Busy())
        return;
    const QString path = QDir::cleanPath(Folder);
    // The tree shows the study being opened, whoever chose it.
    if (DirView->currentIndex() != fDirModel->index(path)) {
        fSelectingQuietly = true;
        SelectFolderInTree(path);
        fSelectingQuietly = false;
    }
    StatusBar->SetText(QDir::toNativeSeparators(path));
    StatusBar->SetNote({});
    if (!Guarded(this, [&] {
            SettingsFile().WriteString(SettingsSection, "LastDir", path);
            RememberRecent(path);
        }))
        return;
    Guarded(this, [this] { SaveStudyView(); });
    // The editors let go of the photographs before the study is rebuilt (the table lets go when
    // the document says the intake started).
    CloseToothForms();
    // "I am sure" was said of the study the user looked at, not of this one.
    iamsure->setChecked(false);
    fDocument->StartLoading(path);
}

void TForm1::FolderLoaded(const std::vector<TFailure>& Failures)
{
    Chart->ResetOptions();
    ShowAnimal();
    ShowToothNames();
    CellSizeChange(CellSize->value());
    Guarded(this, [this] { RestoreStudyView(); });
    UpdateChart();
    const int32_t count = Teeth->PhotographCount();
    StatusBar->SetNote(fDocument->Stopped() ? QString("Loading stopped: %1 photographs read").arg(count)
                                            : QString("%1 photographs of %2 teeth").arg(count).arg(Teeth->Count()));
    QStringList lines;
    for (const TFailure& f : Failures)
        lines << FailureLine(f);
    lines << Teeth->IntakeNotes();
    if (lines.isEmpty())
        return;
    QString summary;
    if (Failures.size() == 1)
        summary = "1 photograph could not be read; the others were loaded. ";
    else if (!Failures.empty())
        summary = QString("%1 photographs could not be read; the others were loaded. ").arg(Failures.size());
    if (!Teeth->IntakeNotes().isEmpty())
        summary += "Some photographs share a tooth and time point, or their results will be recalculated.";
    ShowProblems(summary.trimmed(), lines);
}

void TForm1::animalClick()
{
    if (Busy())
        return;
    SaveEdits();
    Guarded(this, [this] { SetAnimal(!Teeth->K9); });
    ShowAnimal();
}

void TForm1::SetAnimal(bool Dog)
{
    // The marker file follows the species; a failure to write it leaves the names as they were.
    // The names follow through the document's Renamed.
    fDocument->SetSpecies(Dog);
}

void TForm1::ShowAnimal()
{
    Animal->setIcon(QIcon(QPixmap::fromImage(AnimalPicture(Teeth->K9))));
    Animal->setToolTip(Teeth->K9 ? "A dog study: click to make it a cat study"
                                 : "A cat study: click to make it a dog study");
}

void TForm1::ShowToothNames()
{
    // The table follows the document itself.
    SyncToothList();
}

void TForm1::SyncToothList()
{
    // Filling the list is not the user checking teeth: the chart waits for its own triggers.
    const QSignalBlocker quiet(toothlist);
    const TStudySnapshot& study = fDocument->Snapshot();
    const int32_t count = study.Count();
    if (count == 0) {
        toothlist->clear();
        return;
    }
    if (toothlist->count() == count) {
        for (int32_t i = 0; i < count; ++i)
            toothlist->item(i)->setText(study.Teeth[size_t(i)].Name);
        return;
    }
    // The check marks stay with their positions.
    std::vector<Qt::CheckState> marks;
    for (int i = 0; i < toothlist->count(); ++i)
        marks.push_back(toothlist->item(i)->checkState());
    toothlist->clear();
    for (int32_t i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(study.Teeth[size_t(i)].Name, toothlist);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(size_t(i) < marks.size() ? marks[size_t(i)] : Qt::Unchecked);
    }
}

void TForm1::ConnectDocument()
{
    connect(fDocument.get(), &TStudyDocument::Progress, this, &TForm1::SetProgress);
    connect(fDocument.get(), &TStudyDocument::BusyChanged, this, &TForm1::HoldCommands);
    connect(fDocument.get(), &TStudyDocument::Loaded, this, &TForm1::FolderLoaded);
    connect(fDocument.get(), &TStudyDocument::LoadingStarted, this, &TForm1::UpdateChart);
    connect(fDocument.get(), &TStudyDocument::RunFinished, this, &TForm1::BatchTerminated);
    connect(fDocument.get(), &TStudyDocument::Renamed, this, [this] {
        ShowToothNames();
        emit ToothRenamed();
    });
}

namespace {

// The settings section of a study's view: named by a hash of its folder, which may hold any
// character.
QString StudySection(const QString& Folder)
{
    return "Study " + QString::fromLatin1(
                          QCryptographicHash::hash(Folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

void TForm1::SaveStudyView()
{
    // The study shown: the document's folder once its intake ended, and only while it is idle.
    if (Busy() || fDocument->Folder().isEmpty() || Teeth->Count() == 0)
        return;
    const QString section = StudySection(fDocument->Folder());
    QStringList checked;
    for (int i = 0; i < toothlist->count(); ++i)
        if (toothlist->item(i)->checkState() == Qt::Checked)
            checked << QString::number(i);
    TDefaultIniFile& ini = SettingsFile();
    ini.WriteInteger(section, "CellSize", CellSize->value());
    ini.WriteInteger(section, "Measurement", ParamBox->currentIndex());
    ini.WriteString(section, "Checked", checked.join(','));
}

void TForm1::RestoreStudyView()
{
    const TDefaultIniFile& ini = SettingsFile();
    const QString section = StudySection(fDocument->Folder());
    const int32_t cellSize = ini.ReadInteger(section, "CellSize", -1);
    if (cellSize < 0)
        return; // a study never shown here: the view stays as it is
    CellSize->setValue(cellSize);
    const int32_t measurement = ini.ReadInteger(section, "Measurement", ParamBox->currentIndex());
    if (measurement >= 0 && measurement < ParamBox->count())
        ParamBox->setCurrentIndex(measurement);
    std::vector<bool> checked(size_t(toothlist->count()), false);
    for (const QString& i : ini.ReadString(section, "Checked", {}).split(',', Qt::SkipEmptyParts))
        if (const int k = i.toInt(); k >= 0 && size_t(k) < checked.size())
            checked[size_t(k)] = true;
    {
        const QSignalBlocker quiet(toothlist);
        for (int i = 0; i < toothlist->count(); ++i)
            toothlist->item(i)->setCheckState(checked[size_t(i)] ? Qt::Checked : Qt::Unchecked);
    }
    UpdateChart();
}
