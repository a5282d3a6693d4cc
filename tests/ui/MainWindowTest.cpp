// The main window as a user drives it: offscreen, through its widgets, with studies on disk.
#include "ChartSeries.h"
#include "CommandLine.h"
#include "Export.h"
#include "Nomenclature.h"
#include "StudyFixture.h"
#include "TChartView.h"
#include "TForm1.h"
#include "WindowTestSupport.h"
#include "TMeasurementModel.h"
#include "TOverviewModel.h"
#include "TToothForm.h"
#include "TStatusPanel.h"

#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QLineSeries>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QCheckBox>
#include <QComboBox>
#include <QValueAxis>
#include <QDirIterator>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

// Collects the header texts of one side of the model. It uses columnCount for the horizontal
// header and rowCount for the vertical one, and reads DisplayRole, so the strings are the ones the
// views show.
QStringList Header(const TOverviewModel& model, Qt::Orientation o)
{
    QStringList names;
    const int n = o == Qt::Horizontal ? model.columnCount() : model.rowCount();
    for (int i = 0; i < n; ++i)
        names << model.headerData(i, o, Qt::DisplayRole).toString();
    return names;
}

} // namespace

// Qt Test runs each private slot as a test, and init and cleanup wrap every one of them, so each
// test gets its own TFreshUser and its own study folders.
class MainWindowTest : public QObject {
    Q_OBJECT
private:
    // Created before each test and destroyed after it. Study() dereferences it, so Study() can
    // only be called between init and cleanup.
    std::unique_ptr<TFreshUser> fUser;
    // Every study path in these tests is built here, so the studies of different tests never share
    // a folder.
    QString Study(const QString& name) const { return fUser->Path(name); }

private slots:
    void init() { fUser = std::make_unique<TFreshUser>(); }
    void cleanup() { fUser.reset(); }

    void FirstStartShowsDefaultsAndLoadsNothing()
    {
        TForm1 form;
        form.show();
        // Gives the window time to show and store its defaults before the settings are read back
        // below.
        QTest::qWait(200);
        QCOMPARE(Control<QLineEdit>(form, "SPNumber")->text(), QString("400"));
        QCOMPARE(Control<QLineEdit>(form, "Compactness")->text(), QString("20"));
        // Compared with the system locale's rendering of 0.5, so the check holds whether the
        // decimal separator is a point or a comma.
        QCOMPARE(Control<QLineEdit>(form, "BGThreshold")->text(), QLocale::system().toString(0.5));
        QCOMPARE(Control<QLineEdit>(form, "RGThreshold")->text(), QString("0"));
        QCOMPARE(form.size(), TForm1::FirstSize(form.screen()->availableGeometry()));
        QCOMPARE(form.windowTitle(), QString("Orvix"));
        QCOMPARE(form.Study().Count(), 0);
        // With no study loaded, the overview still has four rows.
        QCOMPARE(form.OverviewModel()->rowCount(), 4);
        // No study has been opened, so LastDir has not been written.
        QCOMPARE(Setting("LastDir"), QString("<missing>"));
        // Showing the defaults stored them, so the file now holds what the user saw.
        QCOMPARE(Setting("DefaultSPNumber"), QString("400"));
    }

    void EveryCommandAndEditSaysWhatItDoes()
    {
        TForm1 form;
        QStringList silent;
        // Every named button, line edit, combo box, scroll bar and list must carry a tooltip.
        // Names starting with "qt_" belong to Qt's own child widgets, and widgets whose parent is
        // a tab bar belong to the tab bar itself, so both kinds are skipped.
        for (QWidget* w : form.findChildren<QWidget*>())
            if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                 qobject_cast<QScrollBar*>(w) || qobject_cast<QListWidget*>(w)) &&
                !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") &&
                !qobject_cast<QTabBar*>(w->parentWidget()) && w->toolTip().isEmpty())
                silent << w->objectName();
        // A QAction with no tooltip of its own reports its text with the ampersands removed. An
        // action whose tooltip equals that text therefore says nothing more. Actions that open a
        // submenu are skipped.
        for (QAction* a : form.findChildren<QAction*>())
            if (!a->text().isEmpty() && !a->menu() && a->toolTip() == QString(a->text()).remove('&'))
                silent << a->text();
        // On failure, the message lists every silent control by name.
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(", ")));
        // The status bar's first note points the user at the open-study shortcut.
        QVERIFY(form.findChild<TStatusPanel*>("StatusBar")->Note().contains("Ctrl+O"));
    }

    void LoadsStudyIntoTableAndToothList_data()
    {
        // One row per species. The "cat" row puts a feline marker file into the study before it is
        // opened.
        QTest::addColumn<bool>("cat");
        QTest::newRow("dog") << false;
        QTest::newRow("cat") << true;
    }
    void LoadsStudyIntoTableAndToothList()
    {
        QFETCH(bool, cat);
        const QString study = Study("s");
        // Three teeth at time points 0 to 2 give a 3 x 3 table. A file is P, then the tooth
        // number, then the time point in three digits, so P12001 is tooth 12 at time 1.
        WriteStudy(study, {11, 12, 21}, {0, 1, 2});
        QFile::remove(QDir(study).filePath("visit1/P12001.bmp")); // an empty cell
        if (cat)
            QFile(QDir(study).filePath("feline")).open(QIODevice::WriteOnly);
        TForm1 form;
        QVERIFY(Open(form, study));
        const TOverviewModel& model = *form.OverviewModel();
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(Header(model, Qt::Vertical), (QStringList{"0", "1", "2"}));
        QStringList expected;
        for (int id : {11, 12, 21})
            expected << ToothName(!cat, id);
        QCOMPARE(Header(model, Qt::Horizontal), expected);
        auto* list = Control<QListWidget>(form, "toothlist");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), expected[2]);
        // Row 1 is time point 1 and column 1 is tooth 12, whose photograph was removed. That cell
        // has no tooth, while column 0 in the same row still has a thumbnail.
        QVERIFY(model.ToothAt(model.index(1, 1)) == nullptr);
        QVERIFY(!model.data(model.index(1, 0), TOverviewModel::ThumbRole).value<QImage>().isNull());
        // A successful open records the study as LastDir.
        QCOMPARE(Setting("LastDir"), study);
    }

    void RowsStartAtTimePointZero()
    {
        const QString study = Study("late");
        WriteStudy(study, {11}, {2, 3});
        TForm1 form;
        QVERIFY(Open(form, study));
        // With photographs only at time points 2 and 3, the rows still start at 0: there are four
        // rows, and row 3 holds the tooth's time point 3.
        QCOMPARE(form.OverviewModel()->rowCount(), 4);
        QVERIFY(form.OverviewModel()->ToothAt(form.OverviewModel()->index(3, 0)) != nullptr);
    }

    // While a study is taken in, photographs appear as they are read: a column per tooth number in
    // order, rows up to the latest time point, the first photograph of a cell kept; the study
    // itself replaces them.
    void TableFillsAsPhotographsAreRead()
    {
        // A bare model with no study, fed only through AddLoading.
        TOverviewModel model;
        // Each thumbnail is an 8 x 6 image of one colour, so its first pixel tells which call
        // supplied it.
        auto thumb = [](QRgb colour) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(colour);
            return TThumb{image, {80, 60}, {}, std::numeric_limits<double>::quiet_NaN()};
        };
        // Tooth 21 arrives before tooth 11, yet column 0 comes out as 11 and column 1 as 21.
        model.AddLoading(21, 1, thumb(0xff0000));
        model.AddLoading(11, 0, thumb(0x00ff00));
        model.AddLoading(21, 1, thumb(0x0000ff)); // a second photograph of the cell
        model.AddLoading(31, 2, thumb(0xffffff));
        // Teeth 11, 21 and 31 give three columns. The latest time point, 2, gives rows 0 to 2.
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("11"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("21"));
        const auto colour = [&](int row, int column) {
            const QImage image = model.data(model.index(row, column), TOverviewModel::ThumbRole).value<QImage>();
            // pixel() on a Format_RGB32 image reports an opaque alpha byte, so the mask leaves
            // only the colour. A cell with no image reads as 0.
            return image.isNull() ? QRgb(0) : image.pixel(0, 0) & 0xffffff;
        };
        // Cell (1,1) is tooth 21 at time 1 and is still red, so the second, blue photograph of
        // that cell was dropped.
        QCOMPARE(colour(1, 1), QRgb(0xff0000));
        QCOMPARE(colour(0, 0), QRgb(0x00ff00));
        QCOMPARE(colour(2, 2), QRgb(0xffffff));
        // Tooth 21 has nothing at time 0.
        QCOMPARE(colour(0, 1), QRgb(0));
        // Cells added while loading carry no tooth.
        QVERIFY(model.ToothAt(model.index(1, 1)) == nullptr);

        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TTeeth teeth(1);
        teeth.LoadFolder(study);
        // SetStudy discards the loading cells. The one-tooth, one-time-point study shrinks the
        // table to 1 x 1, and the green thumbnail that was in cell (0,0) is gone.
        model.SetStudy(&teeth, {});
        QCOMPARE(model.columnCount(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(colour(0, 0), QRgb(0));
    }

    void SpeciesToggleRenamesAndKeepsCheckMarks()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0});
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        auto* list = Control<QListWidget>(form, "toothlist");
        // Only the second tooth is checked, so the marks below show whether the toggle keeps them
        // per position.
        list->item(1)->setCheckState(Qt::Checked);
        // Counts the renames over both toggles.
        QSignalSpy renamed(&form, &TForm1::ToothRenamed);
        const QString feline = QDir(study).filePath("feline");

        // Clicking Animal creates the feline marker in the study folder and renames the entries in
        // both the list and the table headers.
        Click(form, "Animal");
        QVERIFY(QFile::exists(feline));
        QCOMPARE(list->item(1)->text(), ToothName(false, 21));
        QCOMPARE(form.OverviewModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 ToothName(false, 21));
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        // The second click removes the marker and brings back the dog's names.
        Click(form, "Animal");
        QVERIFY(!QFile::exists(feline));
        QCOMPARE(list->item(1)->text(), ToothName(true, 21));
        QCOMPARE(renamed.count(), 2);

        // A study with more teeth keeps the marks of the positions both have.
        const QString bigger = Study("b");
        WriteStudy(bigger, {11, 21, 31}, {0});
        // Opening a bigger study in the same window keeps position 1 checked, as it was before,
        // while the new position 2 starts unchecked.
        QVERIFY(Open(form, bigger));
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        QCOMPARE(list->item(2)->checkState(), Qt::Unchecked);
    }

    // Typing is checked at every key and marked when invalid; only Enter or leaving the edit stores
    // a value, and invalid text then goes back to the value in use.
    // The cat's table has no names for teeth 31 and 41: they are shown by number everywhere.
    void TeethWithoutANameShowTheirNumber()
    {
        const QString study = Study("cat");
        WriteStudy(study, {31, 32}, {0});
        // The feline marker makes this a cat study, so K9 is false below.
        QFile(QDir(study).filePath("feline")).open(QIODevice::WriteOnly);
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        QVERIFY(!form.Study().K9);
        const TOverviewModel& model = *form.OverviewModel();
        // Column 0, tooth 31, shows its number. Tooth 32 in column 1 does get a name.
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("31"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("LmanI1"));
        auto* list = Control<QListWidget>(form, "toothlist");
        QCOMPARE(list->item(0)->text(), QString("31"));
        // Checking all teeth puts tooth 31 into the chart, where its line is titled by number too.
        Click(form, "CheckALL");
        QCOMPARE(form.ChartView()->Lines()[0].Title, QString("31"));
        TCells cells;
        // The export block also uses the number, at row 2, column 2 of the cells.
        BuildExportBlock(form.Study(), 1, cells);
        QVERIFY(std::any_of(cells.begin(), cells.end(), [](const TCell& c) {
            return c.Row == 2 && c.Column == 2 && std::holds_alternative<QString>(c.Value) &&
                   std::get<QString>(c.Value) == "31";
        }));
    }

    void ParameterEditsStoreOnlyWhatTheyShow_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("shown"); // after Enter
        // The decimal values are written in the system locale, as the edits read them, so the rows
        // hold whatever separator that locale uses.
        const QString quarter = QLocale::system().toString(0.25);
        // Each row types into one edit and names the setting key it stores to. Invalid rows expect
        // the edit to fall back to the value in use at start: 400, 0.5 or 20.
        QTest::newRow("12a") << "SPNumber" << "DefaultSPNumber" << "12a" << false << "400";
        QTest::newRow("150") << "SPNumber" << "DefaultSPNumber" << "150" << true << "150";
        // Zero is rejected for SPNumber just as text is. For BGThreshold, 5 is rejected though it
        // is a number, while 0.25 is accepted.
        QTest::newRow("0 superpixels") << "SPNumber" << "DefaultSPNumber" << "0" << false << "400";
        QTest::newRow("BG 5") << "BGThreshold" << "DefaultBGThreshold" << "5" << false << QLocale::system().toString(0.5);
        QTest::newRow("BG 0.25") << "BGThreshold" << "DefaultBGThreshold" << quarter << true << quarter;
        QTest::newRow("abc") << "Compactness" << "DefaultCompactness" << "abc" << false << "20";
        // A negative value is accepted for RGThreshold.
        QTest::newRow("RG -0.25") << "RGThreshold" << "DefaultRGThreshold" << "-" + quarter << true << "-" + quarter;
    }
    void ParameterEditsStoreOnlyWhatTheyShow()
    {
        QFETCH(QString, edit);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(QString, shown);
        TForm1 form;
        form.show();
        auto* e = Control<QLineEdit>(form, qPrintable(edit));
        // The stored value before typing. It must not move until Enter.
        const QString before = Setting(qPrintable(key));
        e->setFocus();
        // selectAll makes the typed text replace the whole content instead of being added to it.
        e->selectAll();
        QTest::keyClicks(e, typed);
        QCOMPARE(Setting(qPrintable(key)), before); // nothing stored while typing
        // Invalid text says why in the tooltip; valid text keeps the edit's own help.
        QCOMPARE(e->toolTip().startsWith("Not a number"), !valid);
        // Enter commits. Afterwards the edit shows the committed or restored value, and the
        // setting holds the same text.
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(e->text(), shown);
        QCOMPARE(Setting(qPrintable(key)), shown);
        QVERIFY(!e->toolTip().isEmpty() && !e->toolTip().startsWith("Not a number"));
        // An invalid entry is only marked in the edit; no problems box opens.
        QVERIFY(!form.findChild<QMessageBox*>("ProblemsBox"));
    }

    void CellSizeSetsThumbnailCells_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("height");
        // The row height is three quarters of the slider position: 32 gives 24, 256 gives 192 and
        // 512 gives 384. The column width equals the position.
        QTest::newRow("32") << 32 << 24;
        QTest::newRow("256") << 256 << 192;
        QTest::newRow("512") << 512 << 384;
    }
    void CellSizeSetsThumbnailCells()
    {
        QFETCH(int, position);
        QFETCH(int, height);
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0, 1});
        TForm1 form;
        QVERIFY(Open(form, study));
        // The window is never shown here; setValue alone resizes the cells.
        Control<QScrollBar>(form, "CellSize")->setValue(position);
        auto* table = Control<QTableView>(form, "Table");
        QCOMPARE(table->columnWidth(1), position);
        QCOMPARE(table->rowHeight(1), height);
        // The header sizes stay at 32 and 24 whatever the cell size.
        QCOMPARE(table->verticalHeader()->width(), 32);
        QCOMPARE(table->horizontalHeader()->height(), 24);
    }

    // "I am sure" arms the two commands on all photographs for one run on the study in view only.
    void IamSureEnablesTheAllButtonsOnce()
    {
        const QString first = Study("a"), second = Study("b");
        WriteStudy(first, {11}, {0});
        WriteStudy(second, {11}, {0});
        TForm1 form;
        form.show();
        auto* sure = Control<QCheckBox>(form, "iamsure");
        auto* all = Control<QPushButton>(form, "RecalculateALL");
        auto* realign = Control<QPushButton>(form, "Realign");
        // Both commands on all photographs start disabled, and they follow the check box in both
        // directions.
        QVERIFY(!all->isEnabled() && !realign->isEnabled());
        Click(form, "iamsure");
        QVERIFY(all->isEnabled() && realign->isEnabled());
        Click(form, "iamsure");
        QVERIFY(!all->isEnabled() && !realign->isEnabled());

        QVERIFY(Open(form, first));
        Click(form, "iamsure");
        // Opening another study clears the check and disables the commands again.
        QVERIFY(Open(form, second));
        QVERIFY(!sure->isChecked());
        QVERIFY(!all->isEnabled() && !realign->isEnabled());
        Click(form, "iamsure");
        // One run uses up the arming: after it, the box is unchecked and both buttons are
        // disabled.
        Click(form, "RecalculateALL");
        QVERIFY(WaitIdle(form));
        // The run on the second study measured its only photograph.
        QVERIFY(form.Study().GetTooth(0, 0)->Done());
        QVERIFY(!sure->isChecked());
        QVERIFY(!all->isEnabled() && !realign->isEnabled());
    }

    void BatchRefreshesCellsAndHoldsCommandsBack()
    {
        const QString study = Study("s");
        // Three teeth at two time points make six photographs, written at 320 x 240.
        WriteStudy(study, {11, 12, 21}, {0, 1}, 320, 240);
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        const TOverviewModel& model = *form.OverviewModel();
        // Attached before the run, so every refresh is counted.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QImage before = model.data(model.index(0, 0), TOverviewModel::ThumbRole).value<QImage>();

        Click(form, "CalcAllBtn");
        // The run is reported as running right after the click, so the states checked next are
        // those of a busy window.
        QVERIFY(form.Study().Running());
        for (const char* name : {"DirView", "CalcAllBtn", "AlignBtn", "Animal"})
            QVERIFY2(!Control<QWidget>(form, name)->isEnabled(), name);
        QVERIFY(Control<QWidget>(form, "StopBTN")->isEnabled());
        // Parameter edits stay enabled during a run.
        QVERIFY(Control<QWidget>(form, "SPNumber")->isEnabled());
        Click(form, "AlignBtn"); // held back: no second run
        QVERIFY(WaitIdle(form));

        QCOMPARE(changed.count(), 6); // one refresh per photograph, cell by cell
        // In each signal the top-left index equals the bottom-right one, so each refresh covers a
        // single cell and never a range.
        for (const QList<QVariant>& args : changed)
            QCOMPARE(args.at(0).toModelIndex(), args.at(1).toModelIndex());
        // The thumbnail after measuring differs from the one shown on loading.
        QVERIFY(model.data(model.index(0, 0), TOverviewModel::ThumbRole).value<QImage>() != before);
        QCOMPARE(form.findChild<TStatusPanel*>("StatusBar")->Progress(), 1.0);
        for (const char* name : {"DirView", "CalcAllBtn", "AlignBtn", "Animal"})
            QVERIFY2(Control<QWidget>(form, name)->isEnabled(), name);
        // RecalculateALL stays disabled because it was never armed.
        QVERIFY(!Control<QWidget>(form, "RecalculateALL")->isEnabled());
        for (const auto& series : form.Study())
            for (const auto& tooth : *series)
                QVERIFY(tooth->Done() && QFile::exists(tooth->StatFileName()));

        // Nothing left to do: nothing starts and the bar says so.
        Click(form, "CalcAllBtn");
        QVERIFY(!form.Study().Running());
        QCOMPARE(form.findChild<TStatusPanel*>("StatusBar")->Progress(), 0.0);
    }

    void StopEndsLoadingAndRun()
    {
        const QString study = Study("s");
        // Eight teeth at five time points give 40 photographs of 640 x 480.
        WriteStudy(study, {11, 12, 13, 14, 21, 22, 23, 24}, {0, 1, 2, 3, 4}, 640, 480);
        TForm1 form;
        // OpenFolder returns without waiting, so Stop arrives while the study is still being taken
        // in.
        form.OpenFolder(study);
        Click(form, "StopBTN");
        QVERIFY(WaitIdle(form));
        // Fewer than all 40 were taken in.
        QVERIFY(form.Study().PhotographCount() < 40);
        QVERIFY(form.findChild<TStatusPanel*>("StatusBar")->Note().startsWith("Loading stopped"));

        // The waited open reads all 40.
        QVERIFY(Open(form, study));
        QCOMPARE(form.Study().PhotographCount(), 40);
        Click(form, "CalcAllBtn");
        // Stop comes right after the run starts. The note then reports CalcCount, read after the
        // run has ended.
        Click(form, "StopBTN");
        QVERIFY(WaitIdle(form));
        int done = 0;
        for (const auto& series : form.Study())
            for (const auto& tooth : *series)
                done += tooth->Done();
        QVERIFY(done < 40);
        QCOMPARE(form.findChild<TStatusPanel*>("StatusBar")->Note(),
                 QString("Stopped: %1 of 40 photographs done").arg(form.Study().CalcCount.load()));
    }

    void ClosingDuringRunLeavesNoHalfWrittenFile()
    {
        const QString study = Study("s");
        // Four teeth at four time points give 16 photographs.
        WriteStudy(study, {11, 12, 21, 22}, {0, 1, 2, 3}, 640, 480);
        {
            TForm1 form;
            form.show();
            QVERIFY(Open(form, study));
            Click(form, "CalcAllBtn");
            form.close();
        }
        // Every result file that exists is whole: a fresh load takes it.
        QDirIterator it(study, {"*.sp"}, QDir::Files, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString sp = it.next();
            ++files;
            QString bmp = sp;
            // A result file lies beside its photograph under the same name, with .sp in place of
            // .bmp. A TTooth built from the photograph's path must report Done for every such
            // file.
            bmp.replace(".sp", ".bmp");
            TTooth t(bmp, 0);
            QVERIFY2(t.Done(), qPrintable(sp));
        }
        // Fewer than 16 result files exist, so the close ended the run before every photograph had
        // one.
        QVERIFY(files < 16);
    }

    void FailuresAndDoubtfulAlignmentsAreShown()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0});
        // Tooth 11 at time 1: the same scene turned; tooth 21 at time 1: black in its centre.
        TTransPars turned = TTransPars::Identity();
        // Tooth 11 at time 1 is its time-0 scene under a transform whose angle is set to 4.
        turned.SetAngle(4);
        WritePhotograph(study, "visit1", 11, 1, 160, 120, turned);
        WritePhotograph(study, "visit1", 21, 1, 160, 120, TTransPars::Identity(), 0);
        // Tooth 12: another tooth's scene at time 1, a fit that cannot be right.
        WritePhotograph(study, "visit0", 12, 0);
        QImage other(QDir(study).filePath("visit0/P11000.bmp"));
        // Tooth 12 at time 1 is tooth 11's time-0 photograph flipped on both axes.
        other.mirrored(true, true).save(QDir(study).filePath("visit1/P12001.bmp"), "BMP");
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        Click(form, "AlignBtn");
        QVERIFY(WaitIdle(form));

        const TOverviewModel& model = *form.OverviewModel();
        // The columns are teeth 11, 12 and 21, and row 1 is time point 1. So (1,2) is the black
        // photograph, (1,0) the turned one and (1,1) the mismatched one.
        const QModelIndex black = model.index(1, 2), good = model.index(1, 0), wrong = model.index(1, 1);
        // A failure shows both in FailureRole and in the tooltip.
        QVERIFY(model.data(black, TOverviewModel::FailureRole).toString().contains("black"));
        QVERIFY(model.data(black, Qt::ToolTipRole).toString().contains("black"));
        QVERIFY(model.data(good, TOverviewModel::FailureRole).toString().isEmpty());
        QVERIFY(!model.data(good, TOverviewModel::DoubtfulRole).toBool());
        QVERIFY(model.data(wrong, TOverviewModel::DoubtfulRole).toBool());
        // The tooltip says what the quality suggests: check the fit, or a wrong photograph.
        const double quality = model.data(wrong, TOverviewModel::QualityRole).toDouble();
        const QString tip = model.data(wrong, Qt::ToolTipRole).toString();
        // DoubtfulAlignNote turns the quality into the advice text, and the tooltip must contain
        // that text for this exact quality.
        QVERIFY2(tip.contains(DoubtfulAlignNote(quality)), qPrintable(tip));
        QVERIFY(form.ProblemsBox() && form.ProblemsBox()->isVisible());
        // The problems box names the failed photograph by its file.
        QVERIFY(form.ProblemsBox()->informativeText().contains("P21001.bmp"));
    }

    // A damaged photograph is named once in the message, and its cell keeps the mark after the
    // message is closed (where its tooth has a column).
    void UnreadablePhotographIsListedAndMarked_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("column"); // -1: its tooth has no readable photograph
        // Replacing P21001 still leaves tooth 21 its time-0 photograph, so its column 1 remains.
        // P31001 is an extra file and the only one of tooth 31, so no column appears for it.
        QTest::newRow("a time point of a tooth") << "visit1/P21001.bmp" << 1;
        QTest::newRow("a tooth of its own") << "visit1/P31001.bmp" << -1;
    }
    void UnreadablePhotographIsListedAndMarked()
    {
        QFETCH(QString, file);
        QFETCH(int, column);
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0, 1});
        const QString path = QDir(study).filePath(file);
        // Overwrites the file with text that is not a bitmap.
        QFile bad(path);
        QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write("not a bitmap");
        bad.close();
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        // Spoiling one of the four photographs leaves three; adding the extra file leaves all
        // four.
        QCOMPARE(form.Study().PhotographCount(), column < 0 ? 4 : 3);
        QVERIFY(form.ProblemsBox() && form.ProblemsBox()->isVisible());
        QVERIFY(form.ProblemsBox()->text().startsWith("1 photograph could not be read"));
        // The path appears once, in native separators.
        QCOMPARE(form.ProblemsBox()->informativeText().count(QDir::toNativeSeparators(path)), 1);
        QCOMPARE(form.OverviewModel()->columnCount(), 2);
        // The mark is checked after the box closes, so it has to be held by the model and not by
        // the box.
        form.ProblemsBox()->close();
        if (column < 0)
            return;
        const QModelIndex cell = form.OverviewModel()->index(1, column);
        QVERIFY(!cell.data(TOverviewModel::FailureRole).toString().isEmpty());
        QVERIFY(cell.data(Qt::ToolTipRole).toString().contains(path));
        // Only the damaged time point is marked; row 0 of the same tooth stays clean.
        QVERIFY(form.OverviewModel()->index(0, column).data(TOverviewModel::FailureRole).toString().isEmpty());
    }

    // Backup copies were taken as the photograph of their tooth and time point without a word.
    void BackupCopiesAreListedAfterLoading()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        // A copy with a suffix in the same folder counts as a second photograph of tooth 11 at
        // time 0.
        QVERIFY(QFile::copy(QDir(study).filePath("visit0/P11000.bmp"), QDir(study).filePath("visit0/P11000_old.bmp")));
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        QVERIFY(form.ProblemsBox() && form.ProblemsBox()->isVisible());
        QVERIFY(form.ProblemsBox()->informativeText().contains("tooth 11 at time point 0 has 2 photographs"));
    }

    void GeometryAndLastDirComeBack()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        {
            TForm1 form;
            form.show();
            QVERIFY(Open(form, study));
            // These geometry and splitter values are set before the close at the end of this
            // block; the Setting checks after the block find them stored.
            form.setGeometry(40, 50, 1000, 700);
            Control<QSplitter>(form, "Splitter1")->setSizes({300, 700});
            form.close();
        }
        // Setting returns text, hence the strings.
        QCOMPARE(Setting("Width"), QString("1000"));
        QCOMPARE(Setting("Splitter1"), QString("300"));
        TForm1 again;
        again.show();
        // The new window opens LastDir by itself. The wait ends once one tooth is loaded and the
        // window is idle, or after 30 seconds.
        QVERIFY(QTest::qWaitFor([&] { return again.Study().Count() == 1 && !again.Busy(); }, 30000));
        QCOMPARE(again.size(), QSize(1000, 700));
        QCOMPARE(Control<QSplitter>(again, "Splitter1")->sizes().value(0), 300);
        QCOMPARE(again.Study().path, study);
        // The tree's current folder follows the opened study.
        QCOMPARE(Control<QTreeView>(again, "DirView")->currentIndex().data().toString(), QString("s"));
    }

    void CellSizeCheckMarksAndMeasurementComeBackWithTheStudy()
    {
        const QString first = Study("a"), second = Study("b");
        WriteStudy(first, {11, 21}, {0});
        WriteStudy(second, {11, 21}, {0});
        {
            TForm1 form;
            form.show();
            QVERIFY(Open(form, first));
            // The first study gets a cell size of 200, tooth 1 checked and the Red Area
            // measurement.
            Control<QScrollBar>(form, "CellSize")->setValue(200);
            Control<QListWidget>(form, "toothlist")->item(1)->setCheckState(Qt::Checked);
            Control<QComboBox>(form, "ParamBox")->setCurrentText("Red Area");
            QVERIFY(Open(form, second)); // a study never shown keeps the view as it is
            QCOMPARE(Control<QScrollBar>(form, "CellSize")->value(), 200);
            Control<QScrollBar>(form, "CellSize")->setValue(64);
            // Only in the second study is tooth 0 checked as well. Tooth 1 is checked there too,
            // carried over from the view of the first study.
            Control<QListWidget>(form, "toothlist")->item(0)->setCheckState(Qt::Checked);
            form.close();
        }
        TForm1 again;
        again.show();
        // Each study comes back with its own cell size and its own mark on tooth 0. Both expect
        // Red Area, the measurement chosen before either window was closed.
        for (const auto& [folder, size, marks] :
             {std::tuple{first, 200, Qt::Unchecked}, std::tuple{second, 64, Qt::Checked}}) {
            QVERIFY(Open(again, folder));
            QCOMPARE(Control<QScrollBar>(again, "CellSize")->value(), size);
            QCOMPARE(Control<QListWidget>(again, "toothlist")->item(0)->checkState(), marks);
            QCOMPARE(Control<QListWidget>(again, "toothlist")->item(1)->checkState(), Qt::Checked);
            QCOMPARE(Control<QComboBox>(again, "ParamBox")->currentText(), QString("Red Area"));
            // One line per checked tooth: one for the first study and two for the second.
            QCOMPARE(int(again.ChartView()->Lines().size()), marks == Qt::Checked ? 2 : 1);
        }
    }

    void StudyOnTheCommandLineWinsOverLastDir()
    {
        const QString first = Study("a"), second = Study("b");
        WriteStudy(first, {11}, {0});
        WriteStudy(second, {11, 21}, {0});
        // LastDir is pointed at the first study before the window starts.
        SettingsFile().WriteString(SettingsSection, "LastDir", first);
        TForm1 form(second);
        form.show();
        // A count of 2 tells the second study, with two teeth, apart from the first, which has
        // one.
        QVERIFY(QTest::qWaitFor([&] { return !form.Busy() && form.Study().Count() == 2; }, 30000));
        QCOMPARE(Setting("LastDir"), second);
    }

    void ChartFollowsCheckedTeethMeasurementAndAverage()
    {
        const QString study = Study("chart");
        WriteStudy(study, {11, 21, 31}, {0, 1, 2});
        QFile::remove(QDir(study).filePath("visit1/P21001.bmp"));
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        TChartView& chart = *form.ChartView();
        // The chart's title is the study folder's name, both before and after a run.
        QCOMPARE(chart.chart()->title(), QString("chart"));
        Click(form, "CalcAllBtn");
        QVERIFY(WaitIdle(form));
        QCOMPARE(chart.chart()->title(), QString("chart"));
        // No tooth is checked yet, so the chart has no lines.
        QVERIFY(chart.Lines().empty());

        auto* list = Control<QListWidget>(form, "toothlist");
        list->item(0)->setCheckState(Qt::Checked);
        list->item(1)->setCheckState(Qt::Checked);
        Control<QComboBox>(form, "ParamBox")->setCurrentText("Red Area");
        // The axis titles take the measurement's name and its unit.
        QCOMPARE(chart.AxisY()->titleText(), QString("Red Area (% of image)"));
        QCOMPARE(chart.AxisX()->titleText(), QString("Time Point"));
        const auto lines = chart.Lines();
        QCOMPARE(int(lines.size()), 2);
        QCOMPARE(lines[1].Title, list->item(1)->text());
        // The second tooth is tooth 21, which has no photograph at time point 1.
        const TToothInTime& second = *form.Study()[1];
        QCOMPARE(int(lines[1].Points.size()), 2); // no photograph at time point 1
        // Its second point sits at X = 2, so the missing time point is skipped and not drawn as 0.
        QCOMPARE(lines[1].Points[1].X, 2.0);
        // With Red Area chosen, the Y value is GetParam(1) of the photograph.
        QCOMPARE(lines[1].Points[1].Y, second[1]->GetParam(1));
        QCOMPARE(chart.AxisY()->tickAnchor(), 0.0); // areas are read from 0
        // A tooth keeps its colour when the teeth before it are unchecked.
        auto colourOf = [&](const QString& name) {
            for (QAbstractSeries* s : chart.chart()->series())
                if (s->name() == name)
                    return qobject_cast<QLineSeries*>(s)->color();
            return QColor();
        };
        // ToothColour is indexed by the tooth's position in the list, so unchecking item 0 leaves
        // item 1 with the same colour.
        QCOMPARE(colourOf(list->item(1)->text()), TChartView::ToothColour(1));
        list->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(colourOf(list->item(1)->text()), TChartView::ToothColour(1));
        list->item(0)->setCheckState(Qt::Checked);

        // Average replaces the tooth lines with one line over the checked teeth, one point per
        // time point.
        Click(form, "Average");
        QCOMPARE(int(chart.Lines().size()), 1);
        QCOMPARE(chart.Lines()[0].Title, QString("Average"));
        QCOMPARE(int(chart.Lines()[0].Points.size()), 3);
        // The spread: a band of one sample SD either side of the mean, n in the tooltip.
        const double a = form.Study()[0]->operator[](0)->GetParam(1), b = second[0]->GetParam(1);
        // For two values a and b the sample SD is |a - b| / sqrt 2. The mean is (a + b) / 2, each
        // deviation is (a - b) / 2, the squares sum to (a - b)^2 / 2, and n - 1 is 1. For example,
        // a = 3 and b = 1 give a mean of 2 and an SD of about 1.414.
        const double sd0 = std::abs(a - b) / std::sqrt(2.0);
        auto* band = chart.chart()->findChild<QAreaSeries*>("Spread");
        QVERIFY(band);
        QVERIFY(std::abs(band->upperSeries()->at(0).y() - ((a + b) / 2 + sd0)) < 1e-9);
        QVERIFY(std::abs(band->lowerSeries()->at(0).y() - ((a + b) / 2 - sd0)) < 1e-9);
        // At time point 1 only tooth 11 has a value, so the band narrows to a single line.
        QCOMPARE(band->upperSeries()->at(1).y(), band->lowerSeries()->at(1).y()); // one photograph: no spread
        // The mask takes teeth 0 and 1 and leaves tooth 31 out. N counts the values at each time
        // point: 2, then 1 where tooth 21 is missing, then 2.
        const TChartLine average = AverageLine(form.Document().Snapshot(), {true, true, false}, 1);
        QCOMPARE(average.N, std::vector<int32_t>({2, 1, 2}));
        QVERIFY(TChartView::PointText(average, 0).endsWith(", n = 2"));
        // The point text carries the SD with four significant digits in the system locale.
        QVERIFY(TChartView::PointText(average, 0).contains(QLocale::system().toString(sd0, 'g', 4)));
        Click(form, "Average");
        // Turning Average off removes the band.
        QVERIFY(!chart.chart()->findChild<QAreaSeries*>("Spread"));

        // CheckALL checks all three teeth; the second click unchecks them all.
        Click(form, "CheckALL");
        QCOMPARE(int(chart.Lines().size()), 3);
        Click(form, "CheckALL");
        QVERIFY(chart.Lines().empty());
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    }

    void ChartOptionsSurviveRebuildsUntilTheStudyChanges()
    {
        const QString study = Study("opts");
        WriteStudy(study, {11}, {0, 1});
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        TChartView& chart = *form.ChartView();
        Click(form, "CheckALL");
        TChartOptions o;
        o.Title = "Plaque";
        o.YRange = QPointF(0, 50);
        o.MarkerSize = 12;
        // Sets the options by hand: a title, a Y range of 0 to 50 and a marker size of 12.
        chart.SetOptions(o);
        // Changing the measurement rebuilds the chart, and the title and Y range set above survive
        // it.
        Control<QComboBox>(form, "ParamBox")->setCurrentText("Red %");
        QCOMPARE(chart.chart()->title(), QString("Plaque"));
        QCOMPARE(chart.AxisY()->max(), 50.0);
        QCOMPARE(chart.AxisY()->titleText(), QString("Red % (% of tooth area)")); // untouched titles follow the data
        const QString png = Study("chart.png"), svg = Study("chart.svg");
        QVERIFY(chart.SaveImage(png) && chart.SaveImage(svg));
        // The PNG is written at the chart widget's pixel size.
        QCOMPARE(QImage(png).size(), chart.size());
        // The SVG must come out larger than 1000 bytes.
        QVERIFY(QFileInfo(svg).size() > 1000);
        // For print: 10 cm at 300 dpi, proportions kept, the resolution in the file.
        const QString print = Study("print.png");
        QVERIFY(chart.SaveImage(print, 300, 10));
        const QImage printed(print);
        // 10 cm is 10 / 2.54 = 3.937 inches; at 300 dpi that is 1181.1, so the width is 1181
        // pixels and the height follows the chart's proportions.
        QCOMPARE(printed.size(), TChartView::PrintSize(chart.size(), 300, 10));
        QCOMPARE(printed.width(), 1181);
        // 300 dpi is 300 / 0.0254 = 11811.02 dots per metre. The file stores a whole number, so a
        // slack of 1 is allowed.
        QVERIFY(std::abs(printed.dotsPerMeterX() - 11811) <= 1);
        // SaveImage fails with a resolution of 0.
        QVERIFY(!chart.SaveImage(Study("none.png"), 0, 10));

        // Reopening the study, even the same one, drops the options, so after the next rebuild the
        // title is the folder name again.
        QVERIFY(Open(form, study));
        Click(form, "Average");
        QCOMPARE(chart.chart()->title(), QString("opts"));
    }

    // Another study replaces the chart at once: its title and its lines, never the last study's.
    // Markers at time point 0 and at the value 0 lie inside the plot, drawn whole.
    void ChartFollowsTheStudyAndDrawsEdgeMarkersWhole()
    {
        const QString first = Study("first"), second = Study("second");
        WriteStudy(first, {11, 21}, {0, 1});
        WriteStudy(second, {31}, {0, 1, 2});
        TForm1 form;
        form.show();
        QVERIFY(Open(form, first));
        Click(form, "CheckALL");
        TChartView& chart = *form.ChartView();
        // Both teeth of the first study are charted before the switch.
        QCOMPARE(int(chart.Lines().size()), 2);
        QVERIFY(Open(form, second));
        // The title changes on opening, before the user rebuilds anything.
        QCOMPARE(chart.chart()->title(), QString("second"));
        Control<QComboBox>(form, "ParamBox")->setCurrentText("Red Area");
        const auto lines = chart.Lines();
        QCOMPARE(int(lines.size()), 1);
        // The line belongs to the second study's only tooth; none of the first study's lines
        // remain.
        QCOMPARE(lines[0].Title, form.Study()[0]->Name());
        QCOMPARE(int(lines[0].Points.size()), 3);
        // Not measured yet: every value is 0, on the axis's lowest tick.
        QCOMPARE(lines[0].Points[0].Y, 0.0);
        // A short wait lets the chart lay out its plot area before positions are mapped.
        QTest::qWait(50);
        const QRectF plot = chart.chart()->plotArea();
        const QPointF at = chart.chart()->mapToPosition(QPointF(0, 0));
        // Half of a marker size of 7: the room a whole marker needs from the plot's edges.
        const double radius = 7 / 2.0;
        // The point (0, 0) must lie at least one radius inside the plot's left and bottom edges.
        QVERIFY2(at.x() - plot.left() >= radius && plot.bottom() - at.y() >= radius,
                 qPrintable(QString("marker at %1,%2 in %3,%4").arg(at.x()).arg(at.y()).arg(plot.left()).arg(plot.bottom())));
        QCOMPARE(chart.AxisY()->tickAnchor(), 0.0);
    }

    // The chart's controls stay live while the study is rebuilt and while it is measured: the chart
    // and the tooth list read the document's copy, never photographs in the workers' hands (under
    // make tsan such a read is a reported race). Afterwards the chart shows what the run measured.
    void ChartControlsStayLiveWhileTheStudyIsBusy()
    {
        const QString study = Study("busy");
        WriteStudy(study, {11, 12, 21, 22}, {0, 1, 2}, 320, 240);
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        auto* list = Control<QListWidget>(form, "toothlist");
        auto* box = Control<QComboBox>(form, "ParamBox");
        int round = 0;
        // Works the chart controls in rounds until the window is idle. Each round changes the
        // measurement, Average, CheckALL and one tooth's mark. It returns the number of rounds, so
        // a result above 0 shows the controls were used while the window was busy.
        const auto fiddleWhileBusy = [&] {
            const int first = round;
            while (form.Busy()) {
                box->setCurrentIndex(round % box->count());
                Click(form, "Average");
                Click(form, "CheckALL");
                // The list may be empty while the study is being rebuilt.
                if (list->count() > 0)
                    list->item(round % list->count())->setCheckState(round % 3 ? Qt::Checked : Qt::Unchecked);
                ++round;
                QTest::qWait(2);
            }
            return round - first;
        };

        form.OpenFolder(study); // the same study again, rebuilt on the intake's threads
        // Loading is already true when OpenFolder returns, so the loop below starts during the
        // intake.
        QVERIFY(form.Loading());
        QVERIFY(fiddleWhileBusy() > 0);
        // Four teeth at three time points give 12 photographs.
        QCOMPARE(form.Study().PhotographCount(), 12);
        QCOMPARE(list->count(), 4);

        Click(form, "CalcAllBtn");
        QVERIFY(form.Study().Running());
        QVERIFY(fiddleWhileBusy() > 0);

        // After the run the controls are brought to a known state: Red Area, with Average and
        // CheckALL off, then CheckALL clicked on.
        box->setCurrentText("Red Area");
        if (Control<QCheckBox>(form, "Average")->isChecked())
            Click(form, "Average");
        if (Control<QCheckBox>(form, "CheckALL")->isChecked())
            Click(form, "CheckALL");
        Click(form, "CheckALL");
        const TTeeth& teeth = form.Study();
        const auto lines = form.ChartView()->Lines();
        QCOMPARE(int(lines.size()), 4);
        double red = 0;
        // Each of the 12 points must equal the measured value of its photograph.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                QCOMPARE(lines[size_t(i)].Points[size_t(j)].Y, (*teeth[i])[j]->GetParam(1));
                red += lines[size_t(i)].Points[size_t(j)].Y;
            }
        // A sum above 0 shows that the run measured something.
        QVERIFY(red > 0);
        Click(form, "Average");
        // The chart's average equals the one computed from the study with all four teeth.
        QCOMPARE(form.ChartView()->Lines()[0].Points, AverageLine(teeth, {true, true, true, true}, 1).Points);
    }

    void BrowsingTheTreeLoadsNothingUntilEnter()
    {
        const QString first = Study("a"), second = Study("b");
        WriteStudy(first, {11}, {0});
        WriteStudy(second, {11, 21}, {0});
        TForm1 form;
        form.show();
        QVERIFY(Open(form, first));
        auto* tree = Control<QTreeView>(form, "DirView");
        // The tree reads its folders through a QFileSystemModel, which fills in the background, so
        // the test waits until the target folder has an index and a visible rectangle.
        auto* files = qobject_cast<QFileSystemModel*>(tree->model());
        QModelIndex target;
        QVERIFY(QTest::qWaitFor([&] {
            target = files->index(second);
            return target.isValid() && !tree->visualRect(target).isEmpty();
        }));
        tree->scrollTo(target);
        // A single click only selects the folder.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(target).center());
        QCOMPARE(tree->currentIndex(), target);
        // A short wait for any load a click could start. None may start: the window stays idle,
        // and the first study stays open and recorded.
        QTest::qWait(100);
        QVERIFY(!form.Busy());
        QCOMPARE(form.Study().path, first);
        QCOMPARE(Setting("LastDir"), first);

        // Enter on the tree opens the selected folder.
        QTest::keyClick(tree, Qt::Key_Return);
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.Study().path, second);
        QCOMPARE(form.Study().Count(), 2);
    }

    void OpensStudiesFromTheMenuAndTheRecentList()
    {
        const QString first = Study("a"), second = Study("b");
        WriteStudy(first, {11}, {0});
        WriteStudy(second, {11, 21}, {0});
        TForm1 form;
        form.show();
        QString answer = first;
        // The open command gets its folder from AskStudyFolder, and here the test supplies the
        // answer.
        form.AskStudyFolder = [&] { return answer; };
        auto* open = Control<QAction>(form, "OpenStudyAction");
        QCOMPARE(open->shortcut(), QKeySequence("Ctrl+O"));
        open->trigger();
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.Study().path, first);
        answer = second;
        open->trigger();
        QVERIFY(WaitIdle(form));
        answer.clear(); // the dialog cancelled: nothing changes
        open->trigger();
        QVERIFY(!form.Busy());
        QCOMPARE(form.Study().path, second);
        // Recent studies are kept newest first.
        QCOMPARE(form.RecentStudies(), QStringList({second, first}));

        auto* recent = Control<QMenu>(form, "RecentStudies");
        // The recent menu gets its entries on aboutToShow, so emitting it builds them.
        emit recent->aboutToShow();
        QCOMPARE(recent->actions().size(), 2);
        QCOMPARE(recent->actions()[1]->text(), QDir::toNativeSeparators(first));
        // Choosing an entry opens that study and moves it to the front of the list.
        recent->actions()[1]->trigger();
        QVERIFY(WaitIdle(form));
        QCOMPARE(form.Study().path, first);
        QCOMPARE(form.RecentStudies(), QStringList({first, second}));

        // A study gone since stays listed but cannot be chosen.
        QDir(second).removeRecursively();
        // Rebuilds the entries after the second study's folder has been deleted.
        emit recent->aboutToShow();
        QVERIFY(recent->actions()[0]->isEnabled());
        QVERIFY(!recent->actions()[1]->isEnabled());
    }

    void MissingStudyOnTheCommandLineIsReported()
    {
        // The path is built but never created.
        const QString missing = Study("no-such-study");
        TForm1 form(missing);
        form.show();
        // The missing folder is reported in a problems box, waited for up to 5 seconds.
        QVERIFY(QTest::qWaitFor([&] { return form.ProblemsBox() != nullptr; }, 5000));
        QVERIFY(form.ProblemsBox()->text().contains("does not exist"));
        // The status note names the folder too, in native separators.
        QVERIFY(form.findChild<TStatusPanel*>("StatusBar")->Note().contains(QDir::toNativeSeparators(missing)));
        QCOMPARE(form.Study().Count(), 0);
    }

    void RunShowsCountAndStopOnlyWhileBusy()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 12, 21}, {0, 1}, 320, 240);
        TForm1 form;
        form.show();
        auto* stop = Control<QPushButton>(form, "StopBTN");
        auto* stopAction = Control<QAction>(form, "StopBTNAction");
        // Stop and its menu action are disabled while idle, and they stay so once a study is
        // loaded.
        QVERIFY(!stop->isEnabled() && !stopAction->isEnabled());
        QVERIFY(Open(form, study));
        QVERIFY(!stop->isEnabled());
        auto* bar = form.findChild<TStatusPanel*>("StatusBar");
        QStringList notes;
        // Records the bar's note at each progress signal of the run.
        connect(&form.Document(), &TStudyDocument::Progress, &form, [&] { notes << bar->Note(); });
        Click(form, "CalcAllBtn");
        QVERIFY(stop->isEnabled() && stopAction->isEnabled());
        // The click may let a small photograph finish before it returns: the count starts at 0.
        const QRegularExpression counted(R"(^[1-6] of 6 photographs(, about \d+ (s|min) left)?$)");
        // The pattern accepts 1 to 6 done of 6, optionally followed by an estimate in seconds or
        // minutes.
        QVERIFY2(bar->Note() == "0 of 6 photographs" || counted.match(bar->Note()).hasMatch(), qPrintable(bar->Note()));
        QVERIFY(WaitIdle(form));
        QVERIFY(!stop->isEnabled() && !stopAction->isEnabled());
        QVERIFY(!notes.isEmpty());
        // Every note but the last must be a count; the last one is left out of the check.
        for (const QString& note : notes.mid(0, notes.size() - 1))
            QVERIFY2(counted.match(note).hasMatch(), qPrintable(note));
        // When the run ends, the bar says how many photographs were done.
        QCOMPARE(bar->Note(), QString("Done: 6 photographs"));
    }

    void MeasurementsTableFollowsTheRunAndSortsAndCopies()
    {
        const QString study = Study("m");
        WriteStudy(study, {11, 21}, {0, 1}, 320, 240);
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        auto* table = Control<TMeasurementTable>(form, "Measurements");
        QAbstractItemModel* view = table->model();
        // Two teeth at two time points give four rows, each one not calculated yet and with an
        // empty area.
        QCOMPARE(view->rowCount(), 4);
        QCOMPARE(view->headerData(TMeasurementModel::cArea, Qt::Horizontal).toString(),
                 QString("Total area (% of image)"));
        for (int r = 0; r < 4; ++r) {
            QCOMPARE(view->index(r, TMeasurementModel::cState).data().toString(), QString("not calculated"));
            QVERIFY(view->index(r, TMeasurementModel::cArea).data().toString().isEmpty());
        }
        // Rows run tooth by tooth, then by time point, so row 3 is tooth 21 at time 1.
        QCOMPARE(view->index(3, TMeasurementModel::cFile).data().toString(), QString("P21001.bmp"));

        Click(form, "CalcAllBtn");
        QVERIFY(WaitIdle(form));
        const TStudySnapshot& snapshot = form.Document().Snapshot();
        for (int r = 0; r < 4; ++r) {
            // Row r is tooth r / 2 at time point r % 2. For example, r = 3 gives tooth index 1,
            // photograph 1.
            const auto& p = snapshot.Teeth[size_t(r / 2)].Photographs[size_t(r % 2)];
            QCOMPARE(view->index(r, TMeasurementModel::cTimePoint).data().toString(), QString::number(r % 2));
            // SortRole of the area column gives the raw Param(0) value.
            QCOMPARE(view->index(r, TMeasurementModel::cArea).data(TMeasurementModel::SortRole).toDouble(),
                     p.Param(0));
            // The red-percentage column shows Param(4) with six significant digits in the system
            // locale.
            QCOMPARE(view->index(r, TMeasurementModel::cRedPercent).data().toString(),
                     QLocale::system().toString(p.Param(4), 'g', 6));
            // A calculated photograph shows an empty state.
            QVERIFY(view->index(r, TMeasurementModel::cState).data().toString().isEmpty());
        }
        // A superpixel painted by hand shows in the state, and stays known once the pixels are gone.
        TTooth* painted = (*form.Document().Study()[0])[0];
        {
            // The lease is held only inside this block, where one superpixel is marked fixed and
            // the tooth is appraised again. The lease ends before the pixels are released.
            const TPixelLease lease = painted->Lease();
            painted->SPList[0].Fixed = true;
            painted->Appraise();
        }
        // ReleasePixels must succeed here. The state checked below must then come from what the
        // tooth kept after its pixels are gone.
        QVERIFY(painted->ReleasePixels());
        // Edited tells the document about the change, and QTRY_COMPARE polls until the table shows
        // it.
        form.Document().Edited(painted);
        QTRY_COMPARE(view->index(0, TMeasurementModel::cState).data().toString(), QString("set by hand"));

        table->sortByColumn(TMeasurementModel::cArea, Qt::DescendingOrder);
        // Going down the rows, SortRole values must never increase.
        for (int r = 1; r < 4; ++r)
            QVERIFY(view->index(r - 1, TMeasurementModel::cArea).data(TMeasurementModel::SortRole).toDouble() >=
                    view->index(r, TMeasurementModel::cArea).data(TMeasurementModel::SortRole).toDouble());
        Control<QLineEdit>(form, "MeasurementFilter")->setText("P21");
        // Filtering on P21 leaves two rows, tooth 21's two photographs.
        QCOMPARE(view->rowCount(), 2);

        table->setFocus();
        table->selectAll();
        // Copy puts the selection on the clipboard as tab-separated lines, with a header line
        // first. The header plus the two visible rows make three lines.
        QTest::keySequence(table, QKeySequence::Copy);
        const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // The header line holds every column, cColumns of them.
        QCOMPARE(lines[0].split('\t').size(), int(TMeasurementModel::cColumns));
        QVERIFY(lines[0].startsWith("Tooth\tPhotograph\tTime point\tTotal area (% of image)"));
        for (int r = 0; r < 2; ++r)
            QCOMPARE(lines[r + 1].split('\t').value(TMeasurementModel::cArea),
                     view->index(r, TMeasurementModel::cArea).data().toString());
    }

    void FirstSizeIsAShareOfTheScreen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("expected");
        // The available area starts 30 pixels down. For 1920 x 1050 the expected size, 1536 x 840,
        // is four fifths of each side.
        QTest::newRow("1920x1080") << QSize(1920, 1050) << QSize(1536, 840);
        QTest::newRow("1280x800") << QSize(1280, 770) << QSize(1128, 731);
        QTest::newRow("small") << QSize(800, 600) << QSize(760, 570);
    }
    void FirstSizeIsAShareOfTheScreen()
    {
        QFETCH(QSize, available);
        QTEST(TForm1::FirstSize(QRect(QPoint(0, 30), available)), "expected");
    }

    void EditorOpensBesideTheMainWindowOnScreen_data()
    {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QPoint>("expected");
        // A 1920 x 1050 screen below a 30-pixel panel; an editor 700 x 600 with its frame.
        QTest::newRow("room on the right") << QRect(0, 30, 1100, 800) << QPoint(1100, 30);
        // This window ends at 1900, where 700 more would pass 1920, so the editor goes to the
        // left: 900 - 700 = 200.
        QTest::newRow("room on the left") << QRect(900, 100, 1000, 700) << QPoint(200, 100);
        // Neither side has 700 pixels free, so the editor goes against the screen's right edge, at
        // 1920 - 700 = 1220, over the main window.
        QTest::newRow("no room: over the far side") << QRect(100, 30, 1700, 1000) << QPoint(1220, 30);
        // The editor goes beside the window at x 1000. A top of 700 would end at 1300, below the
        // screen's bottom of 30 + 1050 = 1080, so it is lifted to 1080 - 600 = 480.
        QTest::newRow("low main window") << QRect(0, 700, 1000, 300) << QPoint(1000, 480);
        // A top of -40 is above the screen, so the editor starts at the screen's top, 30.
        QTest::newRow("title bar above the screen") << QRect(0, -40, 1000, 700) << QPoint(1000, 30);
    }
    void EditorOpensBesideTheMainWindowOnScreen()
    {
        QFETCH(QRect, main);
        QTEST(TForm1::EditorPlace(main, QSize(700, 600), QRect(0, 30, 1920, 1050)), "expected");
    }

    void MeasurementRowOpensTheEditorAndEscapeClosesIt()
    {
        const QString study = Study("e");
        WriteStudy(study, {11, 21}, {0});
        TForm1 form;
        form.show();
        QVERIFY(Open(form, study));
        auto* table = Control<TMeasurementTable>(form, "Measurements");
        // Brings the measurements tab to the front so the table has a visible geometry for the
        // mouse.
        Control<QTabWidget>(form, "Views")->setCurrentWidget(table->parentWidget());
        const QModelIndex second = table->model()->index(1, TMeasurementModel::cFile);
        const QPoint at = table->visualRect(second).center();
        // The press and release select the row before the double click opens it.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        // Row 1 in the default order is tooth index 1 at time point 0, and FindToothForm looks up
        // the editor by that tooth.
        TToothForm* editor = form.FindToothForm(form.Study().GetTooth(1, 0));
        QVERIFY(editor);
        QVERIFY(editor->windowTitle().contains("Time=0"));
        // The editor's frame must lie wholly on the screen.
        QVERIFY(form.screen()->availableGeometry().contains(editor->frameGeometry()));
        editor->activateWindow();
        // The editor is made the active window so that the Escape key reaches it.
        QApplication::setActiveWindow(editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        // Escape closes the editor.
        QVERIFY(editor->Closed());
    }

    void CommandLineIsRead_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QString>("study");
        QTest::addColumn<bool>("error");
        QTest::newRow("nothing") << QStringList{} << false << false << "" << false;
        QTest::newRow("study") << QStringList{"/data/s"} << false << false << "/data/s" << false;
        QTest::newRow("help") << QStringList{"--help"} << true << false << "" << false;
        QTest::newRow("-h") << QStringList{"-h"} << true << false << "" << false;
        QTest::newRow("version") << QStringList{"--version"} << false << true << "" << false;
        // An unknown option sets both Help and an error.
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << true << false << "" << true;
        // A second folder is also an error; the first is kept as the study.
        QTest::newRow("two folders") << QStringList{"a", "b"} << true << false << "a" << true;
        // After "--", every argument counts as a folder, even one that looks like an option.
        QTest::newRow("dash folder") << QStringList{"--", "--help"} << false << false << "--help" << false;
    }
    void CommandLineIsRead()
    {
        QFETCH(QStringList, args);
        // The program name goes first, as in argv.
        const TCommandLine line = ParseCommandLine(QStringList{"orvix"} + args);
        QTEST(line.Help, "help");
        QTEST(line.Version, "version");
        QTEST(line.Study, "study");
        // Any error text at all counts as an error.
        QTEST(!line.Error.isEmpty(), "error");
    }

    void StatusBarLimeShare()
    {
        // Width times share, rounded to a whole number: 400 x 0.5 = 200. Then 5 x 0.5 = 2.5 gives
        // 2 and 7 x 0.5 = 3.5 gives 4, so a half goes to the even neighbour.
        QCOMPARE(TStatusPanel::LimeWidth(400, 0.5), 200);
        QCOMPARE(TStatusPanel::LimeWidth(5, 0.5), 2);
        QCOMPARE(TStatusPanel::LimeWidth(7, 0.5), 4);
    }
};

ORVIX_WINDOW_TEST_MAIN(MainWindowTest)

#include "MainWindowTest.moc"
