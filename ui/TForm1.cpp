// The main window: creation, layout, geometry and the default-parameter edits.
#include "TForm1.h"

#include "DefaultIniFile.h"
#include "TChartView.h"
#include "TMeasurementModel.h"
#include "TOverviewModel.h"
#include "TParameterEdit.h"
#include "TResultWriter.h"
#include "TStatusPanel.h"
#include "UiErrors.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <climits>
#include <map>

namespace {

// Design sizes of the window and its three panels.
constexpr int DesignWidth = 1128, DesignHeight = 747;
// Sizes the panels start at when the settings hold none; RestoreGeometry uses them as the
// splitters' defaults.
constexpr int DesignDirViewWidth = 225, DesignPanel4Height = 264, DesignPanel3Width = 272;

// Puts a label in column 0 and the edit in column 1 of the given grid row and returns the edit.
// The name is both the label's text and the key of the help text.
TParameterEdit* ParameterEdit(QGridLayout* grid, int row, const QString& name, TParameterEdit::TParse parse,
                              const char* range)
{
    auto* label = new QLabel(name);
    auto* edit = new TParameterEdit(name, std::move(parse), range);
    edit->setMinimumWidth(50);
    label->setBuddy(edit);
    static const std::map<QString, QString> tips = {
        {"SPNumber", "Number of superpixels for new calculations"},
        {"Compactness", "Compactness of the superpixels for new calculations"},
        {"BGThreshold", "Intensity below which a superpixel is background, 0 to 1"},
        {"RGThreshold", "Red-green balance above which a superpixel counts as red, -1 to 1"}};
    // A name missing from the map gets empty help instead of the exception at() would throw.
    edit->SetHelp(tips.count(name) ? tips.at(name) : QString());
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

QPushButton* Button(const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    // A caption is never cut: the panel grows to fit its buttons instead.
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return b;
}

QCheckBox* CheckBox(const QString& name, const QString& caption)
{
    auto* c = new QCheckBox(caption);
    c->setObjectName(name);
    return c;
}

// Adds the widgets left to right with no stretch; they belong to whatever widget the row is later
// placed in.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets)
        row->addWidget(w);
    return row;
}

} // namespace

// The order matters: the document exists before the models that point into it, widgets exist
// before the menus and connections that use them, and the splitters exist before RestoreGeometry
// sizes them.
TForm1::TForm1(const QString& StudyDir, int32_t NumberOfThreads, QWidget* parent)
    : QMainWindow(parent), fStartDir(StudyDir)
{
    fDocument = std::make_unique<TStudyDocument>(NumberOfThreads);
    // Teeth points into the document's study and is valid only while fDocument lives.
    Teeth = &fDocument->Study();
    fWriter = new TResultWriter(this);
    // An editor reports those of its own photograph.
    connect(fWriter, &TResultWriter::WriteFailed, this, [this](TTooth* Tooth, const QString& Message) {
        // A failure with no tooth, or for a tooth whose editor is not open, is shown here; an open
        // editor reports its own.
        if (!Tooth || !FindToothForm(Tooth))
            ShowProblems(Message, {});
    });
    setWindowTitle("Orvix");
    BuildLayout();
    BuildMenus();
    ConnectControls();
    ConnectDocument();
    ConnectEditorHosting();
    QStringList settingsProblems;
    Guarded(this, [&] { settingsProblems = LoadDefaultParams(); });
    // Runs after loading, so the edits show the values as loaded, including any replaced by
    // built-in ones.
    ShowDefaults();
    if (!settingsProblems.isEmpty())
        ShowProblems("Default parameters out of range were replaced by the built-in ones.", settingsProblems);
    RestoreGeometry();
    ShowAnimal();
    // Until a study is open, the status bar says how to open one.
    StatusBar->SetNote("Open a study: File > Open Study... (Ctrl+O), or double-click a folder in the tree");
    SelectHomeFolder();
    SetExportDefaults();
}

TForm1::~TForm1()
{
    // Editors go first; then both models are detached before the document is destroyed, so neither
    // keeps a pointer to it.
    DeleteToothForms();
    // Waits for the photographs in hand only; its threads never touch the windows.
    fModel->SetDocument(nullptr);
    fMeasurements->SetDocument(nullptr);
    fDocument.reset();
}

void TForm1::BuildLayout()
{
    DirView = new QTreeView;
    DirView->setObjectName("DirView");
    fDirModel = new QFileSystemModel(this);
    // Only folders and drives are listed, without files and without "." and "..".
    fDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    fDirModel->setRootPath("/");
    DirView->setModel(fDirModel);
    // Column 0 holds the names; size, type and date columns are hidden.
    for (int c = 1; c < fDirModel->columnCount(); ++c)
        DirView->hideColumn(c);
    DirView->setHeaderHidden(true);
    DirView->setRootIsDecorated(false);
    DirView->setToolTip("Folders: double-click one, or choose it and press Enter, to open it as the study");

    fModel = new TOverviewModel(this);
    fModel->SetDocument(fDocument.get());
    Table = new QTableView;
    Table->setObjectName("Table");
    Table->setModel(fModel);
    Table->setItemDelegate(new TThumbnailDelegate(Table));
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A selection is always one rectangle of cells.
    Table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    Table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    Table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QHeaderView* h : {Table->horizontalHeader(), Table->verticalHeader()}) {
        // Fixed sections let CellSizeChange set every row and column to the same size.
        h->setSectionResizeMode(QHeaderView::Fixed);
        h->setMinimumSectionSize(1);
    }
    Table->horizontalHeader()->setFixedHeight(24);
    Table->verticalHeader()->setFixedWidth(32);
    Table->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Presses in the table's cells pass through eventFilter, which records the clicked cell.
    Table->viewport()->installEventFilter(this);
    Panel4 = new QWidget;
    Panel4->setObjectName("Panel4");
    auto* panel4Layout = new QVBoxLayout(Panel4);
    panel4Layout->setContentsMargins(0, 0, 0, 0);
    Views = new QTabWidget;
    Views->setObjectName("Views");
    Views->setDocumentMode(true);
    Views->addTab(Table, "Thumbnails");
    Views->setTabToolTip(0, "One column per tooth, one row per time point; double click opens the editor");
    Views->addTab(BuildMeasurementPage(), "Measurements");
    Views->setTabToolTip(1, "Every measurement of every photograph: sort, filter, copy with Ctrl+C");
    panel4Layout->addWidget(Views);

    Panel3 = BuildCommandPanel();
    Chart = new TChartView;

    Splitter3 = new QSplitter(Qt::Horizontal);
    Splitter3->setObjectName("Splitter3");
    Splitter3->addWidget(Panel3);
    Splitter3->addWidget(Chart);
    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName("Splitter2");
    Splitter2->addWidget(Panel4);
    Splitter2->addWidget(Splitter3);
    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName("Splitter1");
    Splitter1->addWidget(DirView);
    Splitter1->addWidget(Splitter2);
    // Extra width goes to the table and the chart, extra height to the thumbnail table: the tree
    // and the command panel stay as they were.
    for (QSplitter* s : {Splitter1, Splitter2, Splitter3}) {
        // Splitter2 is vertical with Panel4 first, so its extra height goes to the thumbnails; in
        // the two horizontal splitters the second part, Splitter2 and Chart, gets the extra width.
        s->setStretchFactor(0, s == Splitter2 ? 1 : 0);
        s->setStretchFactor(1, s == Splitter2 ? 0 : 1);
        s->setChildrenCollapsible(false);
    }
    setCentralWidget(Splitter1);

    StatusBar = new TStatusPanel;
    // Stretch 1 lets the panel take the whole status bar.
    statusBar()->addWidget(StatusBar, 1);
}

QWidget* TForm1::BuildMeasurementPage()
{
    fMeasurements = new TMeasurementModel(this);
    fMeasurements->setObjectName("MeasurementModel");
    fMeasurements->SetDocument(fDocument.get());
    fMeasurementFilter = new QSortFilterProxyModel(this);
    fMeasurementFilter->setSourceModel(fMeasurements);
    // Rows sort by the model's sort role, the filter looks at every column, and column -1 leaves
    // rows in the model's order until a header is clicked.
    fMeasurementFilter->setSortRole(TMeasurementModel::SortRole);
    fMeasurementFilter->setFilterKeyColumn(-1);
    fMeasurementFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    Measurements = new TMeasurementTable;
    Measurements->setObjectName("Measurements");
    Measurements->setModel(fMeasurementFilter);
    Measurements->sortByColumn(-1, Qt::AscendingOrder);
    MeasurementFilter = new QLineEdit;
    MeasurementFilter->setObjectName("MeasurementFilter");
    MeasurementFilter->setPlaceholderText("Filter: tooth, photograph, state...");
    MeasurementFilter->setToolTip("Shows only the rows that contain this text in any column");
    MeasurementFilter->setClearButtonEnabled(true);
    connect(MeasurementFilter, &QLineEdit::textChanged, fMeasurementFilter,
            &QSortFilterProxyModel::setFilterFixedString);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(MeasurementFilter);
    layout->addWidget(Measurements, 1);
    return page;
}

QWidget* TForm1::BuildCommandPanel()
{
    auto* panel = new QWidget;
    panel->setObjectName("Panel3");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    CellSize = new QScrollBar(Qt::Horizontal);
    CellSize->setObjectName("CellSize");
    // Cell width runs from 32 to 512 pixels, 128 at first; its signal is connected later, so this
    // value sets no sizes yet.
    CellSize->setRange(32, 512);
    CellSize->setValue(128);
    CellSize->setToolTip("Thumbnail size");
    layout->addWidget(CellSize);

    Animal = new QToolButton;
    Animal->setObjectName("Animal");
    Animal->setIconSize({64, 64});
    Animal->setFixedSize(68, 68);
    Animal->setAutoRaise(true);
    Animal->setToolTip("Species of the study: click to switch between dog and cat");
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    // Each edit gets a parser with its own validity check and a text describing its range.
    SPNumber = ParameterEdit(grid, 0, "SPNumber", TParameterEdit::Integer(ValidSPNumber), SPNumberRange);
    Compactness = ParameterEdit(grid, 1, "Compactness", TParameterEdit::Real(ValidCompactness), CompactnessRange);
    BGThreshold = ParameterEdit(grid, 2, "BGThreshold", TParameterEdit::Real(ValidBGThreshold), BGThresholdRange);
    RGThreshold = ParameterEdit(grid, 3, "RGThreshold", TParameterEdit::Real(ValidRGThreshold), RGThresholdRange);
    StopBTN = Button("StopBTN", "Stop");
    // The Stop button grows to the height of the four parameter rows beside it and starts
    // disabled.
    StopBTN->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    StopBTN->setToolTip("Stops the loading or the run after the photographs in hand");
    StopBTN->setEnabled(false);
    auto* params = new QHBoxLayout;
    params->addWidget(Animal, 0, Qt::AlignTop);
    params->addLayout(grid, 1);
    params->addWidget(StopBTN);
    layout->addLayout(params);

    CalcAllBtn = Button("CalcAllBtn", "Calculate NEW");
    AlignBtn = Button("AlignBtn", "Align NEW");
    Deformation = CheckBox("Deformation", "Deformation");
    Deformation->setToolTip("If checked allows stretching/shrinking of the image");
    CalcAllBtn->setToolTip("Calculates the photographs that have no results yet");
    AlignBtn->setToolTip("Aligns and calculates the later photographs that have no results yet");
    layout->addLayout(Row({CalcAllBtn, AlignBtn, Deformation}));
    RecalculateALL = Button("RecalculateALL", "Recalculate ALL");
    Realign = Button("Realign", "Realign ALL");
    // The two commands that replace every result start disabled.
    RecalculateALL->setEnabled(false);
    Realign->setEnabled(false);
    RecalculateALL->setToolTip("Calculates every photograph again with the default parameters");
    Realign->setToolTip("Aligns every later photograph again and calculates every photograph");
    iamsure = CheckBox("iamsure", "I am sure");
    iamsure->setToolTip("Enables the two commands that replace every result of the study");
    layout->addLayout(Row({RecalculateALL, Realign, iamsure}));
    CheckALL = CheckBox("CheckALL", "Check ALL");
    CheckALL->setToolTip("Checks or unchecks every tooth of the chart");
    Average = CheckBox("Average", "Average");
    Average->setToolTip("Shows the mean of the checked teeth with its spread instead of one line per tooth");
    layout->addLayout(Row({CheckALL, Average}));
    ParamBox = new QComboBox;
    ParamBox->setObjectName("ParamBox");
    ParamBox->addItems({"Total Area", "Red Area", "Green Area", "R/G Ratio", "Red %"});
    // Set before ConnectControls, so choosing the first measurement triggers no ParamBoxChange.
    ParamBox->setCurrentText("R/G Ratio");
    ParamBox->setToolTip("The measurement the chart shows");
    ExportBtn = Button("ExportBtn", "Export");
    ExportBtn->setToolTip("Adds a block with every measurement of the study to the study's spreadsheet file");
    ExportToBtn = Button("ExportToBtn", "Export to...");
    ExportToBtn->setToolTip("Adds the study's block to another spreadsheet file, used for the study from then on");
    layout->addLayout(Row({ParamBox, ExportBtn, ExportToBtn}));
    toothlist = new QListWidget;
    toothlist->setObjectName("toothlist");
    toothlist->setToolTip("The teeth the chart shows");
    // Stretch 1 gives the tooth list every pixel of height the panel has left.
    layout->addWidget(toothlist, 1);
    return panel;
}

void TForm1::ConnectControls()
{
    // Browsing the tree loads nothing: a folder opens on double click or Enter.
    connect(DirView, &QTreeView::activated, this, &TForm1::DirViewChange);
    connect(Animal, &QToolButton::clicked, this, &TForm1::animalClick);
    connect(CellSize, &QScrollBar::valueChanged, this, &TForm1::CellSizeChange);
    connect(SPNumber, &TParameterEdit::Committed, this, &TForm1::SPNumberChange);
    connect(Compactness, &TParameterEdit::Committed, this, &TForm1::CompactnessChange);
    connect(BGThreshold, &TParameterEdit::Committed, this, &TForm1::BGThresholdChange);
    connect(RGThreshold, &TParameterEdit::Committed, this, &TForm1::RGThresholdChange);
    connect(CalcAllBtn, &QPushButton::clicked, this, &TForm1::CalcAllBtnClick);
    connect(AlignBtn, &QPushButton::clicked, this, &TForm1::AlignBtnClick);
    connect(RecalculateALL, &QPushButton::clicked, this, &TForm1::RecalculateALLClick);
    connect(Realign, &QPushButton::clicked, this, &TForm1::RealignClick);
    connect(iamsure, &QCheckBox::toggled, this, &TForm1::iamsureClick);
    connect(StopBTN, &QPushButton::clicked, this, &TForm1::StopBTNClick);
    // The average and check-all boxes use clicked, which only the user triggers, whereas iamsure
    // uses toggled and also reacts to setChecked from code.
    connect(ParamBox, &QComboBox::currentIndexChanged, this, &TForm1::ParamBoxChange);
    connect(Average, &QCheckBox::clicked, this, &TForm1::AverageClick);
    connect(CheckALL, &QCheckBox::clicked, this, &TForm1::CheckALLClick);
    // itemChanged fires on any change of an item, text as well as check state, from code as well
    // as from the user.
    connect(toothlist, &QListWidget::itemChanged, this, &TForm1::toothlistClickCheck);
    connect(ExportBtn, &QPushButton::clicked, this, &TForm1::ExportBtnClick);
    connect(ExportToBtn, &QPushButton::clicked, this, &TForm1::ExportToBtnClick);
}

QSize TForm1::FirstSize(const QRect& Available)
{
    // Four fifths of the screen, but never smaller than the design size unless the screen is.
    auto side = [](int design, int available) {
        // Example: a 1920-pixel-wide screen gives min(1128, 1824) = 1128 against 1536, so 1536; a
        // 1024-pixel screen gives min(1128, 972) = 972 against 819, so 972.
        return std::max(std::min(design, available * 95 / 100), available * 4 / 5);
    };
    return {side(DesignWidth, Available.width()), side(DesignHeight, Available.height())};
}

void TForm1::RestoreGeometry()
{
    // Falls back to the primary screen, and to the design size when there is no screen at all.
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = where ? where->availableGeometry() : QRect(0, 0, DesignWidth, DesignHeight);
    const QSize first = FirstSize(available);
    resize(first);
    const TDefaultIniFile& ini = SettingsFile();
    // A key that is missing leaves the window where the window system puts it.
    const int32_t top = ini.ReadInteger(SettingsSection, "Top", INT_MIN);
    const int32_t left = ini.ReadInteger(SettingsSection, "Left", INT_MIN);
    const int32_t width = ini.ReadInteger(SettingsSection, "Width", first.width());
    const int32_t height = ini.ReadInteger(SettingsSection, "Height", first.height());
    if (top != INT_MIN && left != INT_MIN)
        setGeometry(left, top, width, height);
    else {
        resize(width, height);
        // Moves the window so its centre is the centre of the screen's free area.
        move(available.center() - rect().center());
    }
    // A window that starts minimised looks like a program that did not start: open it normal.
    if (ini.ReadInteger(SettingsSection, "WindowState", 0) == 2)
        setWindowState(Qt::WindowMaximized);
    const int32_t dirWidth = ini.ReadInteger(SettingsSection, "Splitter1", DesignDirViewWidth);
    // The thumbnails take the larger part of a tall window at first.
    const int32_t panel4Height =
        ini.ReadInteger(SettingsSection, "Splitter2", std::max(DesignPanel4Height, height * 11 / 20));
    const int32_t panel3Width = ini.ReadInteger(SettingsSection, "Splitter3",
                                                std::max(DesignPanel3Width, Panel3->minimumSizeHint().width()));
    // Each second part gets what is left of the window, at least 1 pixel; e.g. a width of 1536
    // with 225 and 272 leaves 1039 for the chart.
    Splitter1->setSizes({dirWidth, std::max(1, width - dirWidth)});
    Splitter2->setSizes({panel4Height, std::max(1, height - panel4Height)});
    Splitter3->setSizes({panel3Width, std::max(1, width - dirWidth - panel3Width)});
}

void TForm1::SaveGeometry()
{
    // The normal geometry, so that a maximised window comes back to the size the user gave it.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    int32_t state = 0;
    if (isMaximized())
        state = 2;
    else if (isMinimized())
        state = 1;
    TDefaultIniFile& ini = SettingsFile();
    ini.WriteInteger(SettingsSection, "Top", g.top());
    ini.WriteInteger(SettingsSection, "Left", g.left());
    ini.WriteInteger(SettingsSection, "Width", g.width());
    ini.WriteInteger(SettingsSection, "Height", g.height());
    // value(0) gives 0 if a splitter reports no sizes.
    ini.WriteInteger(SettingsSection, "Splitter1", Splitter1->sizes().value(0));
    ini.WriteInteger(SettingsSection, "Splitter2", Splitter2->sizes().value(0));
    ini.WriteInteger(SettingsSection, "Splitter3", Splitter3->sizes().value(0));
    ini.WriteInteger(SettingsSection, "WindowState", state);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The last study opens once the window is on the screen.
    if (!fShownOnce) {
        fShownOnce = true;
        // Queued, the study opens from the event loop after the show event has returned and the
        // window is drawn.
        QMetaObject::invokeMethod(this, &TForm1::RestoreLastDir, Qt::QueuedConnection);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Nothing is left half-written: loading stops after the photographs in hand, a run after the
    // photographs its workers hold (the study waits for them when it goes).
    // The editors' edits are on disk before the program goes; a failure keeps it open, once.
    if (!fQuitRefused && !SaveEdits()) {
        fQuitRefused = true;
        event->ignore();
        return;
    }
    // Waits for running work before anything is saved and the window goes.
    fDocument->StopAndWait();
    // Guards against writing the settings twice if a close arrives again.
    if (!fGeometrySaved) {
        fGeometrySaved = true;
        Guarded(this, [this] {
            SaveGeometry();
            SaveStudyView();
        });
    }
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses on the cells are watched; the position is in viewport coordinates.
    if (watched == Table->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = Table->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        // In the grid's numbering, where row and column 0 are the headers.
        LastCol = index.isValid() ? index.column() + 1 : -1;
        LastRow = index.isValid() ? index.row() + 1 : -1;
    }
    // The event is never consumed: the table still gets the press.
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::ShowDefaults()
{
    // Stored as shown, so that the settings file holds what the user sees.
    Guarded(this, [] {
        SetDefaultSPNumber(DefaultSPNumber.load());
        SetDefaultCompactness(DefaultCompactness.load());
        SetDefaultBGThreshold(DefaultBGThreshold.load());
        SetDefaultRGThreshold(DefaultRGThreshold.load());
    });
    const TDefaultIniFile& ini = SettingsFile();
    // The text comes from the stored values, formatted the way the settings file writes them.
    SPNumber->ShowValue(QString::number(DefaultSPNumber.load()));
    Compactness->ShowValue(ini.FormatFloat(DefaultCompactness.load()));
    BGThreshold->ShowValue(ini.FormatFloat(DefaultBGThreshold.load()));
    RGThreshold->ShowValue(ini.FormatFloat(DefaultRGThreshold.load()));
}

void TForm1::CellSizeChange(int position)
{
    // Cells keep the 415 : 311 proportions of the camera's photographs.
    const int32_t height = RoundEven(double(position * 311) / 415);
    QHeaderView* columns = Table->horizontalHeader();
    QHeaderView* rows = Table->verticalHeader();
    // The default sizes serve rows and columns added later; the loops resize those already there.
    columns->setDefaultSectionSize(position);
    rows->setDefaultSectionSize(height);
    for (int c = 0; c < columns->count(); ++c)
        columns->resizeSection(c, position);
    for (int r = 0; r < rows->count(); ++r)
        rows->resizeSection(r, height);
}

// The edits hand over only values in range, once editing has finished; each shows what was stored.
void TForm1::SPNumberChange(double Value)
{
    // The edit has already checked it is an integer, so the cast drops no fraction.
    Guarded(this, [Value] { SetDefaultSPNumber(int32_t(Value)); });
    // The edit then shows what was stored, not what was typed.
    ShowDefaults();
}

void TForm1::CompactnessChange(double Value)
{
    Guarded(this, [Value] { SetDefaultCompactness(Value); });
    ShowDefaults();
}

void TForm1::BGThresholdChange(double Value)
{
    Guarded(this, [Value] { SetDefaultBGThreshold(Value); });
    ShowDefaults();
}

void TForm1::RGThresholdChange(double Value)
{
    Guarded(this, [Value] { SetDefaultRGThreshold(Value); });
    ShowDefaults();
}

void TForm1::ShowProblems(const QString& Summary, const QStringList& Lines)
{
    // Only one problems window is open at a time: the last one is closed first.
    if (fProblems)
        fProblems->close();
    // The :: calls the free function, not this member, which would call itself.
    fProblems = ::ShowProblems(this, "Orvix", Summary, Lines);
}
