// The main window: the spreadsheet export. Each study of this run has its workbook: "Export" adds
// the study's block below the blocks already there, "Export to..." picks another workbook for it;
// the desktop's spreadsheet program then shows the file.
// The cells are taken from the study here; the file is read and written by an export job.
#include "TForm1.h"

#include "DefaultIniFile.h"
#include "ExportJob.h"
#include "TStatusPanel.h"
#include "UiErrors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// The lock files that LibreOffice and Excel keep beside a document they have open. Excel shortens
// long names by their first two characters.
bool OpenElsewhere(const QString& File)
{
    const QFileInfo info(File);
    const QDir dir = info.absoluteDir();
    const QString name = info.fileName();
    return QFile::exists(dir.filePath(".~lock." + name + "#")) || QFile::exists(dir.filePath("~$" + name)) ||
           (name.size() > 2 && QFile::exists(dir.filePath("~$" + name.mid(2))));
}

} // namespace

void TForm1::SetExportDefaults()
{
    fExportJob = new TExportJob(this);
    AskExportFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, "Export to a spreadsheet", suggested,
                                            "Excel workbook (*.xlsx);;CSV text (*.csv)");
    };
    AskOpenElsewhere = [this](const QString& file) {
        QMessageBox box(QMessageBox::Question, "Export",
                        QString("%1 is open in a spreadsheet program, which would overwrite the new block "
                                "when it saves the file.\nClose it there first, or export to a new file.")
                            .arg(QDir::toNativeSeparators(file)),
                        QMessageBox::Cancel, this);
        QAbstractButton* other = box.addButton("Export to a new file...", QMessageBox::AcceptRole);
        box.exec();
        return box.clickedButton() == other;
    };
    OpenDocument = [](const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
}

QString TForm1::ChooseExportFile()
{
    const QString folder =
        SettingsFile().ReadString(SettingsSection, "LastExportDir", QDir::homePath());
    const QString name = Teeth->psina.isEmpty() ? QString("orvix") : Teeth->psina;
    const QString file = AskExportFile ? AskExportFile(QDir(folder).filePath(name + ".xlsx")) : QString();
    if (!file.isEmpty())
        SettingsFile().WriteString(SettingsSection, "LastExportDir", QFileInfo(file).absolutePath());
    return file;
}

bool TForm1::Exporting() const
{
    return fExportJob->Running();
}

QString TForm1::ExportFile() const
{
    const auto it = fExportFiles.find(fDocument->Folder());
    return it == fExportFiles.end() ? QString() : it->second;
}

void TForm1::ExportBtnClick() { Export(false); }
void TForm1::ExportToBtnClick() { Export(true); }

void TForm1::Export(bool Elsewhere)
{
    if (Busy() || Exporting() || Teeth->PhotographCount() == 0)
        return;
    // The workbook describes the result files as the editors left them.
    SaveEdits();
    Guarded(this, [&] {
        // A file removed or renamed since the last export is simply written anew from row 1.
        QString file = Elsewhere || ExportFile().isEmpty() ? ChooseExportFile() : ExportFile();
        if (file.isEmpty())
            return;
        // Never rewrite a file that a spreadsheet program holds: its next save would drop the block.
        while (OpenElsewhere(file)) {
            if (!AskOpenElsewhere || !AskOpenElsewhere(file))
                return;
            file = ChooseExportFile();
            if (file.isEmpty())
                return;
        }
        // Waiting longer for another export would leave the user wondering.
        fExportJob->Start(CaptureExport(*Teeth, file), file, 5000,
                          [this, file, folder = fDocument->Folder()](int32_t row, const QString& error) {
            ExportDone(folder, file, row, error);
        });
        StatusBar->SetNote(QString("Exporting to %1...").arg(QDir::toNativeSeparators(file)));
    });
}

void TForm1::ExportDone(const QString& Study, const QString& File, int32_t Row, const QString& Error)
{
    if (!Error.isEmpty()) {
        StatusBar->SetNote({});
        ShowProblems(Error, {});
        return;
    }
    fExportFiles[Study] = File;
    QString note = QString("Exported to %1 from row %2").arg(QDir::toNativeSeparators(File)).arg(Row);
    if (!OpenDocument || !OpenDocument(File))
        note += " (no spreadsheet program could open it)";
    StatusBar->SetNote(note);
}
