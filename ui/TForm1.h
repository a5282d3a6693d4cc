// The main window: the folder tree, the overview table, the command panel with the default
// parameters and the batch commands, the chart area and the status bar. It holds the study
// document; the table, the chart, the tooth list and the status bar follow the document's signals.
// While the document is busy, nothing here reads the study: the chart and the tooth list read the
// document's snapshot, and the commands that need the study itself are held back.
//
// Split by concern: TForm1.cpp creation, layout, geometry and the parameter edits;
// TForm1Folder.cpp folder loading and the species; TForm1Batch.cpp the batch commands and progress;
// TForm1Editors.cpp the tooth editors it opens and serves; TForm1Menus.cpp the menu bar, recent
// studies and the help.
#pragma once

#include "TStudyDocument.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QComboBox;
class QFileSystemModel;
class QToolButton;
class QLineEdit;
class QListWidget;

class QModelIndex;
class QPushButton;
class QScrollBar;
class QSplitter;
class QTableView;
class QTimer;
class QTreeView;
class TChartView;
class TExportJob;
class TOverviewModel;
class TMeasurementModel;
class TMeasurementTable;
class TParameterEdit;
class TResultWriter;
class QSortFilterProxyModel;
class QTabWidget;
class TStatusPanel;
class TToothForm;
struct TThumb;
enum class TNextTooth;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // StudyDir, when not empty, is opened instead of the last study folder once the window shows.
    // NumberOfThreads 0: one worker per logical processor.
    explicit TForm1(const QString& StudyDir = {}, int32_t NumberOfThreads = 0, QWidget* parent = nullptr);
    ~TForm1() override;

    // For the window's tests and benchmarks: what the user sees and holds.
    TStudyDocument& Document() { return *fDocument; }
    TTeeth& Study() { return *Teeth; }
    TOverviewModel* OverviewModel() const { return fModel; }
    TChartView* ChartView() const { return Chart; }
    TMeasurementModel* MeasurementModel() const { return fMeasurements; }
    bool Loading() const { return fDocument->Loading(); }
    bool Busy() const { return fDocument->Busy(); }
    // Opens Folder as the study, as selecting it in the tree does.
    void OpenFolder(const QString& Folder);
    QMessageBox* ProblemsBox() const { return fProblems; }
    int32_t LastCol = -1, LastRow = -1;

    // The export's questions and the desktop hand-off, replaceable by tests. AskExportFile returns
    // the chosen file or nothing; AskOpenElsewhere returns true to export to a new file instead;
    // OpenDocument returns false when no program could show the file.
    std::function<QString(const QString& Suggested)> AskExportFile;
    std::function<bool(const QString& File)> AskOpenElsewhere;
    std::function<bool(const QString& File)> OpenDocument;
    // Asks for a study folder ("Open Study..."): the chosen folder or nothing. Replaceable by tests.
    std::function<QString()> AskStudyFolder;
    // The study folders opened last, newest first.
    QStringList RecentStudies() const;
    // The window's size at the first start on a screen whose free area is Available.
    static QSize FirstSize(const QRect& Available);
    // Where an editor of Size (with its frame) opens: beside Main, else over its far side, and
    // always wholly inside Available.
    static QPoint EditorPlace(const QRect& Main, QSize Size, const QRect& Available);
    // The workbook of the open study's exports in this run; empty until its first one.
    QString ExportFile() const;
    // An export is being written (on the export job's thread).
    bool Exporting() const;
    // Tooth editors (TForm1Editors.cpp). The open editor of Tooth, or nullptr.
    TToothForm* FindToothForm(const TTooth* Tooth) const;

signals:
    // The teeth were renamed (species switch); open editors retitle themselves. Queued.
    void ToothRenamed();
    // Tooth's mask was copied to the other photographs of its tooth; editors on those reclassify.
    // Queued.
    void ToothMaskSet(TTooth* Tooth);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Folder and species (TForm1Folder.cpp).
    void DirViewChange(const QModelIndex& current);
    void RestoreLastDir();
    void animalClick();
    // Parameters and table (TForm1.cpp).
    void CellSizeChange(int position);
    void SPNumberChange(double Value);
    void CompactnessChange(double Value);
    void BGThresholdChange(double Value);
    void RGThresholdChange(double Value);
    // Batch (TForm1Batch.cpp).
    void CalcAllBtnClick();
    void AlignBtnClick();
    void RecalculateALLClick();
    void RealignClick();
    void iamsureClick(bool checked);
    void StopBTNClick();
    // Chart (TForm1Chart.cpp).
    void ParamBoxChange(int index);
    void AverageClick();
    void toothlistClickCheck();
    void CheckALLClick(bool checked);
    // Export (TForm1Export.cpp).
    void ExportBtnClick();
    void ExportToBtnClick();
    // Menus (TForm1Menus.cpp).
    void OpenStudyClick();
    void ShowShortcuts();
    void ShowAbout();

private:
    // Creation (TForm1.cpp).
    void BuildLayout();
    QWidget* BuildMeasurementPage();
    QWidget* BuildCommandPanel();
    void ConnectControls();
    void RestoreGeometry();
    void SaveGeometry();
    void ShowDefaults();
    // Folder and species (TForm1Folder.cpp).
    void SelectHomeFolder();
    void SelectFolderInTree(const QString& Folder);
    void ConnectDocument();
    void FolderLoaded(const std::vector<TFailure>& Failures);
    void SetAnimal(bool Dog);
    void ShowAnimal();
    void ShowToothNames();
    void SyncToothList();
    // Cell size, check marks and measurement of the study shown, kept in the settings by its folder
    // and brought back when it is opened again.
    void SaveStudyView();
    void RestoreStudyView();
    // Chart (TForm1Chart.cpp): rebuilt from the document's snapshot, the checked teeth and the chosen
    // measurement.
    void UpdateChart();
    // Export (TForm1Export.cpp).
    QString ChooseExportFile();
    // Elsewhere: the user picks the workbook even when the study has one.
    void Export(bool Elsewhere);
    void SetExportDefaults();
    void ExportDone(const QString& Study, const QString& File, int32_t Row, const QString& Error);
    // Batch (TForm1Batch.cpp).
    void StartBatch(bool OnlyNew, bool Align);
    void BatchTerminated(bool Success);
    void SetProgress(double Value);
    // Commands that rebuild the study or run on it wait while it is loading or running.
    void HoldCommands(bool Hold);
    void ShowProblems(const QString& Summary, const QStringList& Lines);
    // Menus (TForm1Menus.cpp).
    void BuildMenus();
    void RememberRecent(const QString& Folder);
    void FillRecentMenu();
    // "k of n photographs" and the time left while a run goes on.
    QString RunNote() const;
    void SyncActions();
    // Tooth editors (TForm1Editors.cpp).
    void ConnectEditorHosting();
    void TableDblClick();
    void MeasurementDblClick(const QModelIndex& Index);
    void OpenToothForm(TTooth* p);
    void PlaceEditor(TToothForm* Form);
    // Closes every editor, last opened first; before the study is rebuilt and before a batch.
    void CloseToothForms();
    // Puts every editor's latest state on disk, before the study is rewritten or read from its
    // files; false, after reporting it, when a write failed.
    bool SaveEdits();
    void DeleteToothForms();
    TTooth* NextTooth(TNextTooth Dir, TTooth* Tooth, bool Test);
    void MaskSet(TTooth* Sender);
    void ToothEdited(TTooth* Tooth);
    void RefreshEdited();
    void RefreshCell(TTooth* Tooth);

    std::unique_ptr<TStudyDocument> fDocument;
    // Saves the editors' steps in the background; shared by them, and outlives them.
    TResultWriter* fWriter = nullptr;
    TTeeth* Teeth = nullptr; // the document's study, for the commands that run while it is idle
    double fProgress = 0;
    QString fStartDir;
    bool fGeometrySaved = false;
    bool fQuitRefused = false; // a failed save kept the program open once
    bool fShownOnce = false;
    bool fSelectingQuietly = false; // a selection made by the window itself, not a folder choice
    std::map<QString, QString> fExportFiles; // study folder -> its workbook
    TExportJob* fExportJob = nullptr; // a child: it stops and waits for its export when deleted
    QPointer<QMessageBox> fProblems;
    // Photographs an editor changed whose cells and chart wait for the next refresh.
    std::vector<TTooth*> fEdited;
    QTimer* fEditedTimer = nullptr;
    QElapsedTimer fRunClock;
    bool fRunning = false; // from a batch start to its end signal
    QMenu* fRecentMenu = nullptr;
    // Menu commands that do what a button does, enabled as it is.
    std::vector<std::pair<QAction*, QPushButton*>> fButtonActions;

    // Controls, named as the user knows them.
    QSplitter* Splitter1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QSplitter* Splitter3 = nullptr;
    QTreeView* DirView = nullptr;
    QFileSystemModel* fDirModel = nullptr;
    QWidget* Panel4 = nullptr;
    QTableView* Table = nullptr;
    TOverviewModel* fModel = nullptr;
    QTabWidget* Views = nullptr; // the thumbnails and the measurements
    TMeasurementTable* Measurements = nullptr;
    TMeasurementModel* fMeasurements = nullptr;
    QSortFilterProxyModel* fMeasurementFilter = nullptr;
    QLineEdit* MeasurementFilter = nullptr;
    QWidget* Panel3 = nullptr;
    QScrollBar* CellSize = nullptr;
    QToolButton* Animal = nullptr;
    TParameterEdit* SPNumber = nullptr;
    TParameterEdit* Compactness = nullptr;
    TParameterEdit* BGThreshold = nullptr;
    TParameterEdit* RGThreshold = nullptr;
    QPushButton* StopBTN = nullptr;
    QPushButton* CalcAllBtn = nullptr;
    QPushButton* AlignBtn = nullptr;
    QCheckBox* Deformation = nullptr;
    QPushButton* RecalculateALL = nullptr;
    QPushButton* Realign = nullptr;
    QCheckBox* iamsure = nullptr;
    QCheckBox* CheckALL = nullptr;
    QCheckBox* Average = nullptr;
    QComboBox* ParamBox = nullptr;
    QPushButton* ExportBtn = nullptr;
    QPushButton* ExportToBtn = nullptr;
    QListWidget* toothlist = nullptr;
    TChartView* Chart = nullptr;
    TStatusPanel* StatusBar = nullptr;
};
