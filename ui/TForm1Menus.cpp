// The main window: the menu bar (File, Study, Help), the recent studies and the help windows.
#include "TForm1.h"

#include "CommandLine.h"
#include "DefaultIniFile.h"
#include "ThumbnailCache.h"
#include "UiErrors.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The number of numbered "Recent" settings keys that are read and written. RememberRecent writes
// all of them on every call, so entries beyond the list are overwritten with empty strings.
constexpr int MaxRecent = 8;

// Keys are numbered from one: index 0 gives "Recent1" and index 7 gives "Recent8".
QString RecentKey(int i) { return QString("Recent%1").arg(i + 1); }

// The tip is used both as the status-bar text and as the tool tip. The default empty key sequence
// leaves the action without a shortcut.
QAction* Command(QMenu* menu, const QString& text, const QString& tip, const QKeySequence& keys = {})
{
    QAction* a = menu->addAction(text);
    a->setStatusTip(tip);
    a->setToolTip(tip);
    if (!keys.isEmpty())
        a->setShortcut(keys);
    return a;
}

} // namespace

void TForm1::BuildMenus()
{
    // The dialog starts in the folder of the current study, or in the home folder when no study is
    // loaded.
    AskStudyFolder = [this] {
        const QString start = fDocument->Folder().isEmpty() ? QDir::homePath() : fDocument->Folder();
        return QFileDialog::getExistingDirectory(this, "Open Study", start);
    };
    QMenu* file = menuBar()->addMenu("&File");
    file->setToolTipsVisible(true);
    QAction* open = Command(file, "&Open Study...", "Opens a study folder", QKeySequence("Ctrl+O"));
    open->setObjectName("OpenStudyAction");
    connect(open, &QAction::triggered, this, &TForm1::OpenStudyClick);
    fRecentMenu = file->addMenu("&Recent Studies");
    fRecentMenu->setObjectName("RecentStudies");
    fRecentMenu->setToolTipsVisible(true);
    // The menu is rebuilt each time it is about to open, so the existence of each folder and the
    // Busy state are checked at that moment. The fill below gives the menu its entries before it
    // is first shown.
    connect(fRecentMenu, &QMenu::aboutToShow, this, &TForm1::FillRecentMenu);
    FillRecentMenu();
    file->addSeparator();
    QAction* exportAction =
        Command(file, "&Export", "Adds a block with every measurement of the study to the spreadsheet file");
    // The action clicks the button, so the menu runs exactly what the button runs.
    connect(exportAction, &QAction::triggered, ExportBtn, &QPushButton::click);
    // SyncActions copies each button's enabled state onto its paired action.
    fButtonActions.push_back({exportAction, ExportBtn});
    QAction* exportTo = Command(file, "Export &to...", "Chooses a spreadsheet file and exports the study to it");
    connect(exportTo, &QAction::triggered, ExportToBtn, &QPushButton::click);
    fButtonActions.push_back({exportTo, ExportToBtn});
    file->addSeparator();
    connect(Command(file, "&Quit", "Closes the program", QKeySequence("Ctrl+Q")), &QAction::triggered, this,
            &QWidget::close);

    QMenu* study = menuBar()->addMenu("&Study");
    study->setToolTipsVisible(true);
    // The Study menu takes its text and tool tips from five buttons as they are at build time.
    // Separators before RecalculateALL and StopBTN split the menu into three groups.
    for (QPushButton* b : {CalcAllBtn, AlignBtn, RecalculateALL, Realign, StopBTN}) {
        if (b == RecalculateALL || b == StopBTN)
            study->addSeparator();
        QAction* a = Command(study, b->text(), b->toolTip());
        // For example, a button named "AlignBtn" gives an action named "AlignBtnAction".
        a->setObjectName(b->objectName() + "Action");
        connect(a, &QAction::triggered, b, &QPushButton::click);
        fButtonActions.push_back({a, b});
    }

    QMenu* help = menuBar()->addMenu("&Help");
    help->setToolTipsVisible(true);
    connect(Command(help, "&Keyboard Shortcuts", "Lists the keys of the windows", QKeySequence(Qt::Key_F1)),
            &QAction::triggered, this, &TForm1::ShowShortcuts);
    connect(Command(help, "&About Orvix", "The version, and where the settings and the cache are"),
            &QAction::triggered, this, &TForm1::ShowAbout);
    // Without this call, the new actions would start enabled even where their buttons are
    // disabled.
    SyncActions();
}

void TForm1::SyncActions()
{
    // The actions follow their buttons only when this method runs.
    for (auto& [action, button] : fButtonActions)
        action->setEnabled(button->isEnabled());
}

QStringList TForm1::RecentStudies() const
{
    QStringList folders;
    for (int i = 0; i < MaxRecent; ++i) {
        const QString f = SettingsFile().ReadString(SettingsSection, RecentKey(i), {});
        // Empty keys are skipped, which closes any gaps. For example, Recent1="a", Recent2="" and
        // Recent3="b" give {a, b}.
        if (!f.isEmpty())
            folders << f;
    }
    return folders;
}

void TForm1::RememberRecent(const QString& Folder)
{
    QStringList folders = RecentStudies();
    // A folder already in the list moves to the front. For example, {b, a, c} becomes {a, b, c}
    // when a is opened. value(i) returns an empty string past the end, which clears stale keys; a
    // ninth entry is dropped.
    folders.removeAll(Folder);
    folders.prepend(Folder);
    for (int i = 0; i < MaxRecent; ++i)
        SettingsFile().WriteString(SettingsSection, RecentKey(i), folders.value(i));
}

void TForm1::FillRecentMenu()
{
    fRecentMenu->clear();
    QStringList folders;
    // If the read fails, the list stays empty and the menu shows "(none)".
    Guarded(this, [&] { folders = RecentStudies(); });
    for (const QString& folder : folders) {
        QAction* a = fRecentMenu->addAction(QDir::toNativeSeparators(folder));
        a->setToolTip("Opens this study");
        // A study moved or deleted since stays listed but cannot be chosen.
        a->setEnabled(QFileInfo(folder).isDir() && !Busy());
        // The folder is captured by value because the menu and its actions are cleared on the next
        // refill.
        connect(a, &QAction::triggered, this, [this, folder] { OpenFolder(folder); });
    }
    if (folders.isEmpty()) {
        QAction* none = fRecentMenu->addAction("(none)");
        none->setToolTip("No study has been opened yet");
        none->setEnabled(false);
    }
}

void TForm1::OpenStudyClick()
{
    // The dialog is not shown while busy. An unset AskStudyFolder opens nothing.
    if (Busy())
        return;
    const QString folder = AskStudyFolder ? AskStudyFolder() : QString();
    if (!folder.isEmpty())
        OpenFolder(folder);
}

void TForm1::ShowShortcuts()
{
    QMessageBox::information(this, "Keyboard Shortcuts",
                             "<table>"
                             "<tr><td><b>Ctrl+O</b></td><td>Open a study folder</td></tr>"
                             "<tr><td><b>Enter</b>, double click</td><td>Open the folder chosen in the tree; "
                             "open the editor of the photograph chosen in a table</td></tr>"
                             "<tr><td><b>Ctrl+C</b></td><td>Copy the chosen rows of the measurements</td></tr>"
                             "<tr><td><b>Ctrl+Q</b></td><td>Quit</td></tr>"
                             "<tr><td><b>F1</b></td><td>This list</td></tr>"
                             "<tr><td colspan=2><br><i>In the editor</i></td></tr>"
                             "<tr><td><b>Esc</b>, <b>Ctrl+W</b></td><td>Close the editor</td></tr>"
                             "</table>");
}

void TForm1::ShowAbout()
{
    // An empty cache folder is shown as "none". If the settings file name cannot be read, that
    // line stays empty. Both paths are HTML-escaped because the box shows rich text.
    QString settings, cache = TThumbnailCache::DefaultFolder();
    Guarded(this, [&] { settings = SettingsFile().FileName(); });
    QMessageBox::about(this, "About Orvix",
                       QString("<b>Orvix %1</b><p>Plaque measurement on fluorescence photographs of teeth.</p>"
                               "<p>Settings: %2<br>Thumbnail cache: %3</p>")
                           .arg(OrvixVersion(), QDir::toNativeSeparators(settings).toHtmlEscaped(),
                                cache.isEmpty() ? QString("none") : QDir::toNativeSeparators(cache).toHtmlEscaped()));
}
