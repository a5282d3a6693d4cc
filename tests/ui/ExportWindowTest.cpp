// "Export" in the main window: the blocks and the "Parameters" sheet on disk as a spreadsheet
// reader sees them, appending, starting again, files held open by a spreadsheet program, and
// failures.
#include "Export.h"
#include "OpenpyxlReader.h"
#include "StudyFixture.h"
#include "TStatusPanel.h"
#include "WindowTestSupport.h"
#include "ZipBomb.h"

#include <QApplication>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

// Qt Test suite that drives a real TForm1 window; init swaps the file dialog, the "open elsewhere"
// question and opening the exported document for lambdas that only record their calls, so each
// test checks exactly what the window asked and opened.
class ExportWindowTest : public QObject {
    Q_OBJECT
private:
    // A new TFreshUser for each test; all study folders and workbooks live under its Path(), and
    // LastExportDir is read back from its settings.
    std::unique_ptr<TFreshUser> fUser;
    std::unique_ptr<TForm1> fForm;
    QStringList fAsked;     // the files the export dialog suggested
    QString fAnswer;        // what the user picks there
    // Counts calls to AskOpenElsewhere; the handler always answers false, so the user declines and
    // the export must stop without writing.
    int fOpenElsewhere = 0; // questions about a file held open elsewhere
    // Files handed to OpenDocument after a successful export; a failed or refused export must
    // leave this empty.
    QStringList fOpened;

    // A calculated study of teeth 11 and 21 at time points 0 to 2, tooth 21 missing time point 1.
    void OpenStudy()
    {
        // The folder name "two" is what lands in cell A1 of each block and in the suggested file
        // name "two.xlsx".
        const QString study = fUser->Path("two");
        WriteStudy(study, {11, 21}, {0, 1, 2});
        // Removing tooth 21's photo at time point 1 makes GetToothAt(1) return null for that
        // tooth, which the checks expect as an empty cell.
        QFile::remove(QDir(study).filePath("visit1/P21001.bmp"));
        QVERIFY(Open(*fForm, study));
        // The measurements must be calculated and the window idle before exporting, or GetParam
        // would not hold the values the export writes.
        Click(*fForm, "CalcAllBtn");
        QVERIFY(WaitIdle(*fForm));
    }
    // The status bar note is where the export reports the row it started at, e.g. "from row 7".
    QString Note() const { return fForm->findChild<TStatusPanel*>("StatusBar")->Note(); }
    // Clicks "Export" and waits until the export job has written the file (or failed).
    void Export()
    {
        Click(*fForm, "ExportBtn");
        // The export runs as a background job, so the test waits up to 60 s for Exporting() to
        // turn false before reading the file or the note.
        QVERIFY(QTest::qWaitFor([&] { return !fForm->Exporting(); }, 60000));
    }
    static QByteArray Contents(const QString& path)
    {
        QFile f(path);
        // Gives an empty array when the file cannot be opened, for example when it does not exist.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QVariant Cell(const TOpenpyxlBook& book, int row, int column)
    {
        // Linear scan of the read workbook; a cell that is not stored gives an invalid QVariant,
        // which the tests treat as "no value written".
        for (const TCell& c : book.Cells)
            if (c.Row == row && c.Column == column)
                return std::holds_alternative<QString>(c.Value) ? QVariant(std::get<QString>(c.Value))
                                                                 : QVariant(std::get<double>(c.Value));
        return {};
    }

private slots:
    // Qt Test calls this before every test function, so each test starts with a new user, a new
    // window and cleared records.
    void init()
    {
        fUser = std::make_unique<TFreshUser>();
        fForm = std::make_unique<TForm1>();
        fForm->show();
        fAsked.clear();
        // The default answer; the lock-file names in FileOpenElsewhereIsNeverRewritten_data are
        // built from "out.xlsx".
        fAnswer = fUser->Path("out.xlsx");
        fOpenElsewhere = 0;
        fOpened.clear();
        // Records each suggested path and returns fAnswer as the user's pick; an export that does
        // not ask leaves fAsked unchanged.
        fForm->AskExportFile = [this](const QString& suggested) {
            fAsked << suggested;
            return fAnswer;
        };
        fForm->AskOpenElsewhere = [this](const QString&) {
            ++fOpenElsewhere;
            return false;
        };
        // Returns true without starting any program, so only the request is recorded.
        fForm->OpenDocument = [this](const QString& file) {
            fOpened << file;
            return true;
        };
    }
    void cleanup()
    {
        // Teardown runs in reverse order of creation: the window goes first, then the user it was
        // created under.
        fForm.reset();
        fUser.reset();
    }

    void BlocksLandWhereTheSpreadsheetExpectsThem()
    {
        OpenStudy();
        Export();
        // On the first export with no remembered folder, the suggestion is the home folder plus
        // the study folder's name.
        QCOMPARE(fAsked, QStringList{QDir::home().filePath("two.xlsx")});
        QCOMPARE(fOpened, QStringList{fAnswer});
        QVERIFY(Note().contains("from row 1"));
        // Each block is 6 rows (name, tooth names, measurement names, three time points), so the
        // second export starts at 1 + 6 = 7.
        Export(); // appended below, without asking again
        QCOMPARE(fAsked.size(), 1);
        QVERIFY(Note().contains("from row 7"));

        TOpenpyxlBook book;
        QString error;
        QVERIFY2(ReadWithOpenpyxl(fAnswer, book, error), qPrintable(error));
        QVERIFY(book.Generator);
        // Same lookup as Cell, kept local to this test.
        auto cell = [&](int row, int column) -> QVariant {
            for (const TCell& c : book.Cells)
                if (c.Row == row && c.Column == column)
                    return std::holds_alternative<QString>(c.Value) ? QVariant(std::get<QString>(c.Value))
                                                                     : QVariant(std::get<double>(c.Value));
            return {};
        };
        const TTeeth& study = fForm->Study();
        // Offsets 0 and 6 cover the two appended blocks, rows 1 to 6 and 7 to 12.
        for (int block : {0, 6}) {
            QCOMPARE(cell(block + 1, 1).toString(), QString("two"));
            QCOMPARE(cell(block + 2, 1).toString(), QString("Time"));
            // Each of the two teeth takes five columns, one per measurement, after the label
            // column: tooth 1, measurement 3 gives column 5·1 + 3 + 2 = 10.
            for (int t = 0; t < 2; ++t)
                for (int p = 0; p < 5; ++p) {
                    const int column = 5 * t + p + 2;
                    QCOMPARE(cell(block + 2, column).toString(), study[t]->Name());
                    QCOMPARE(cell(block + 3, column).toString(), QString(MeasurementNames[size_t(p)]));
                    // Rows block+4 to block+6 hold time points 0, 1 and 2; tooth 21 at time point
                    // 1 has no photo and so no value.
                    for (int u = 0; u < 3; ++u) {
                        const TTooth* photo = study[t]->GetToothAt(u);
                        const QVariant v = cell(block + 4 + u, column);
                        if (photo)
                            QCOMPARE(v.toDouble(), photo->GetParam(p));
                        else
                            QVERIFY2(!v.isValid(), "no photograph, no value");
                    }
                }
            // Column 1 of the data rows holds the time point number itself.
            for (int u = 0; u < 3; ++u)
                QCOMPARE(cell(block + 4 + u, 1).toDouble(), double(u));
        }
        // The folder of the chosen file is remembered, which is why later suggestions in other
        // tests point under the user's path.
        QCOMPARE(Setting("LastExportDir"), fUser->Path(""));
    }

    // A workbook from before the "Parameters" sheet, then two exports of the aligned study: each
    // export's photographs go below the rows of the one before, under a single header.
    void ParametersOfEachExportGoBelowTheEarlierOnes()
    {
        OpenStudy();
        // Aligning fills each photo's TransPars and quality, which the "Parameters" sheet carries.
        Click(*fForm, "AlignBtn");
        QVERIFY(WaitIdle(*fForm));
        const TTeeth& study = fForm->Study();
        TCells older;
        // A block built at row 1 and written straight to disk stands for a workbook without a
        // "Parameters" sheet, so the window's exports land at rows 7 and 13.
        BuildExportBlock(study, 1, older);
        WriteExportFile(fAnswer, TExportFormat::Xlsx, older);
        Export();
        QVERIFY(Note().contains("from row 7"));
        Export();
        QVERIFY(Note().contains("from row 13"));

        TOpenpyxlBook book;
        QString error;
        QVERIFY2(ReadWithOpenpyxl(fAnswer, book, error), qPrintable(error));
        for (int block : {1, 7, 13})
            QCOMPARE(Cell(book, block, 1).toString(), QString("two"));
        QVERIFY2(ReadWithOpenpyxl(fAnswer, book, error, "Parameters"), qPrintable(error));
        // The main sheet comes first, named "Orvix", and "Parameters" is added after it.
        QCOMPARE(book.SheetNames, QStringList({"Orvix", "Parameters"}));
        for (int c = 0; c < int(ParameterNames.size()); ++c)
            QCOMPARE(Cell(book, 1, c + 1).toString(), QString(ParameterNames[size_t(c)]));
        // The photographs in the sheet's order: teeth, then time points.
        std::vector<const TTooth*> photos;
        // Tooth 11 gives three photos and tooth 21 two, so each export adds five parameter rows.
        for (int t = 0; t < 2; ++t)
            for (int u = 0; u < 3; ++u)
                if (const TTooth* photo = study[t]->GetToothAt(u))
                    photos.push_back(photo);
        // Row 1 is the header; the older block wrote no parameter rows, so the first export's rows
        // start at 2.
        int row = 2;
        for (int block : {7, 13})
            for (const TTooth* photo : photos) {
                auto at = [&](int column) { return Cell(book, row, column); };
                const int u = photo->TimePoint;
                QCOMPARE(at(1).toString(), QString("two"));
                // Column 2 holds the start row of the block on the main sheet that the photo
                // belongs to, 7 or 13 here.
                QCOMPARE(at(2).toDouble(), double(block));
                // Tooth 21 at time point 2, for example, gives "visit2/P21002.bmp".
                const QString file = QString("visit%1/P%2%3.bmp").arg(u).arg(photo->ID).arg(u, 3, 10, QChar('0'));
                QCOMPARE(at(3).toString(), file);
                QCOMPARE(at(4).toDouble(), double(photo->ID));
                QCOMPARE(at(5).toString(), photo->Parent->Name());
                QCOMPARE(at(6).toDouble(), double(u));
                QCOMPARE(QList<double>({at(7).toDouble(), at(8).toDouble(), at(9).toDouble(), at(10).toDouble()}),
                         QList<double>({400, 20, 0.5, 0}));
                QCOMPARE(at(11).toString(), QString("no"));
                // Time point 0 is the reference each later time point is aligned to.
                QCOMPARE(at(12).toString(), QString(u == 0 ? "reference" : "yes"));
                const TTransPars& p = photo->TransPars;
                const double transform[] = {p.fAngle, p.Shiftx, p.Shifty, p.Scalex, p.Scaley, p.Coeff};
                for (int k = 0; k < 6; ++k)
                    QVERIFY(qAbs(at(13 + k).toDouble() - transform[k]) <= 1e-14 * qMax(1.0, qAbs(transform[k])));
                if (u == 0)
                    QVERIFY2(!at(19).isValid(), "a reference has no quality");
                else
                    QVERIFY(qAbs(at(19).toDouble() - TTeeth::AlignQuality(*photo)) < 1e-14);
                ++row;
            }
        // Two exports of five photos fill rows 2 to 11, leaving row at 12.
        QCOMPARE(row, 12);
        QVERIFY2(!Cell(book, row, 1).isValid(), "nothing below the second export's rows");
    }

    void RemovedFileStartsAgainAtRowOne()
    {
        OpenStudy();
        Export();
        // With the file gone, the next export must not continue at the remembered row 7.
        QVERIFY(QFile::remove(fAnswer));
        Export();
        QVERIFY(Note().contains("from row 1"));
        QCOMPARE(ReadExportFile(fAnswer, TExportFormat::Xlsx).front().Row, 1);
    }

    // Each study appends to its own workbook; "Export to..." picks another one for the study, and
    // the name suggested is the study's.
    void EachStudyExportsToItsOwnWorkbook()
    {
        OpenStudy();
        // Kept so the first study can be reopened after the second one.
        const QString two = fForm->Document().Folder();
        Export();
        const QString three = fUser->Path("three");
        WriteStudy(three, {11}, {0});
        QVERIFY(Open(*fForm, three));
        const QString first = fAnswer;
        fAnswer = fUser->Path("other.xlsx");
        Export();
        // The second suggestion is under the user's path because the first export remembered that
        // folder.
        QCOMPARE(fAsked, (QStringList{QDir::home().filePath("two.xlsx"), fUser->Path("three.xlsx")}));
        QCOMPARE(ReadExportFile(fAnswer, TExportFormat::Xlsx).front().Row, 1);

        QVERIFY(Open(*fForm, two));
        // fAnswer now names other.xlsx, but study two keeps its own workbook and neither asks nor
        // writes there.
        Export(); // back to its own workbook, without a question
        QCOMPARE(fAsked.size(), 2);
        QCOMPARE(fForm->ExportFile(), first);
        QVERIFY(Note().contains("from row 7"));
        // other.xlsx still holds only study three's block.
        QCOMPARE(ExportBlockStarts(ReadExportFile(fAnswer, TExportFormat::Xlsx)).size(), size_t(1));

        fAnswer = fUser->Path("third.xlsx");
        // "Export to..." always asks, suggesting the study's name in the remembered folder, and
        // the pick becomes the study's workbook.
        Click(*fForm, "ExportToBtn");
        QVERIFY(QTest::qWaitFor([&] { return !fForm->Exporting(); }, 60000));
        QCOMPARE(fAsked.size(), 3);
        QCOMPARE(fAsked.last(), fUser->Path("two.xlsx"));
        QCOMPARE(fForm->ExportFile(), fAnswer);
        Export();
        QCOMPARE(fAsked.size(), 3);
        // third.xlsx got the block from "Export to..." and the one from the following plain
        // export.
        QCOMPARE(ExportBlockStarts(ReadExportFile(fAnswer, TExportFormat::Xlsx)).size(), size_t(2));
    }

    void FileOpenElsewhereIsNeverRewritten_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("LibreOffice") << ".~lock.out.xlsx#";
        QTest::newRow("Excel") << "~$out.xlsx";
        // A name made from "out.xlsx" by replacing its first two characters with "~$".
        QTest::newRow("Excel, long name") << "~$t.xlsx";
    }
    void FileOpenElsewhereIsNeverRewritten()
    {
        QFETCH(QString, lock);
        OpenStudy();
        Export();
        const QByteArray before = [&] {
            QFile f(fAnswer);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // An empty file with the lock's name next to the workbook is enough for the window to
        // treat the workbook as open in a spreadsheet program.
        QFile(fUser->Path(lock)).open(QIODevice::WriteOnly);
        Export();
        // Asked once, declined, and the workbook's bytes stay as they were after the first export.
        QCOMPARE(fOpenElsewhere, 1);
        QFile f(fAnswer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void EmptyStudyDoesNothing()
    {
        // The user's root folder holds no study, so the export asks for no file and writes
        // nothing.
        QVERIFY(Open(*fForm, fUser->Path("")));
        Export();
        QVERIFY(fAsked.isEmpty());
        QVERIFY(!QFile::exists(fAnswer));
    }

    void FailedExportIsReportedAndLeavesTheFile()
    {
        OpenStudy();
        // A CSV with the user's own text; exporting to it must fail, name the file, keep the text
        // and open nothing.
        fAnswer = fUser->Path("notes.csv");
        QFile notes(fAnswer);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my own notes\n");
        notes.close();
        Export();
        QVERIFY(QTest::qWaitFor([&] { return fForm->findChild<QMessageBox*>("ProblemsBox") != nullptr; }));
        QVERIFY(fForm->findChild<QMessageBox*>("ProblemsBox")->text().contains("notes.csv"));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my own notes\n"));
        QVERIFY(fOpened.isEmpty());
    }

    // The window read and rewrote the workbook on the UI thread: a large or hostile workbook, or
    // another export holding the file, froze it. Here the other export holds the lock for a while.
    void WorkbookIsWrittenOffTheUiThread()
    {
        OpenStudy();
        // Holds the lock the export waits for, with tryLock(0) returning at once; unlocking later
        // lets the export go on.
        QLockFile other(fAnswer + ".lock");
        QVERIFY(other.tryLock(0));
        Click(*fForm, "ExportBtn");
        // Still exporting right after the click: the job waits on the lock while the window keeps
        // processing events.
        QVERIFY(fForm->Exporting());
        QVERIFY(Note().contains("Exporting to"));
        QTest::qWait(300); // the window handles its events meanwhile
        QVERIFY(fForm->Exporting());
        // A second job would have asked again or opened twice; the checks after the wait expect
        // one of each.
        Click(*fForm, "ExportBtn"); // a second click while the first export runs does nothing
        other.unlock();
        QVERIFY(QTest::qWaitFor([&] { return !fForm->Exporting(); }, 60000));
        QVERIFY2(Note().contains("from row 1"), qPrintable(Note()));
        QCOMPARE(fOpened, QStringList{fAnswer});
        QCOMPARE(fAsked.size(), 1);
    }

    // A workbook the user worked on in a spreadsheet program, and one that unpacks to 80 MiB
    // (a zip bomb): refused with the reason, and left as it was.
    void RefusedWorkbookIsNamedAndLeftAlone_data()
    {
        QTest::addColumn<bool>("bomb");
        QTest::addColumn<QString>("reason");
        QTest::newRow("user content") << false << "the workbook holds content Orvix would not keep: export to a new file";
        QTest::newRow("zip bomb") << true << "unpacks to more than 64 MiB";
    }
    void RefusedWorkbookIsNamedAndLeftAlone()
    {
        QFETCH(bool, bomb);
        QFETCH(QString, reason);
        OpenStudy();
        // A normal export is written first, and WriteZipBomb builds fAnswer from it; it returns an
        // error text, empty on success.
        if (bomb) {
            TCells ours;
            BuildExportBlock(fForm->Study(), 1, ours);
            WriteExportFile(fUser->Path("ours.xlsx"), TExportFormat::Xlsx, ours);
            const QString failed = WriteZipBomb(fUser->Path("ours.xlsx"), fAnswer);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        } else {
            // ORVIX_TEST_DATA is a string literal joined with the file name at compile time.
            QVERIFY(QFile::copy(ORVIX_TEST_DATA "/workbook-lost-chart-comment-style.xlsx", fAnswer));
        }
        const QByteArray before = Contents(fAnswer);
        Export();
        QVERIFY(QTest::qWaitFor([&] { return fForm->findChild<QMessageBox*>("ProblemsBox") != nullptr; }));
        const QString text = fForm->findChild<QMessageBox*>("ProblemsBox")->text();
        QVERIFY2(text.contains(reason), qPrintable(text));
        // A refusal must leave every byte of the workbook as it was.
        QCOMPARE(Contents(fAnswer), before);
        QVERIFY(fOpened.isEmpty());
    }

    void LibreOfficeReadsTheExport()
    {
        const QString soffice = QStandardPaths::findExecutable("soffice");
        if (soffice.isEmpty())
            QSKIP("LibreOffice is not installed");
        OpenStudy();
        Export();
        QProcess office;
        // A profile under the user's path keeps the headless conversion from using the machine's
        // own LibreOffice profile.
        office.setWorkingDirectory(fUser->Path(""));
        // The seventh token off: LibreOffice 7.4 quotes every text cell unless told not to.
        office.start(soffice, {"--headless", "-env:UserInstallation=file://" + fUser->Path("lo-profile"),
                               "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false",
                               "--outdir", fUser->Path("lo"), fAnswer});
        // Conversion can take long on a cold start, hence the three-minute limit.
        QVERIFY(office.waitForFinished(180000));
        QFile csv(fUser->Path("lo/out.csv"));
        QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(office.readAllStandardError()));
        // One export gives one block of six rows.
        const QStringList rows = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 6);
        qInfo().noquote() << "LibreOffice read:\n" + rows.join('\n');
        QCOMPARE(rows[0].section(',', 0, 0), QString("two"));
        QCOMPARE(rows[1].section(',', 0, 1), QString("Time,%1").arg(fForm->Study()[0]->Name()));
        // Field 1 is column 2, the first measurement name.
        QCOMPARE(rows[2].section(',', 1, 1), QString("Total Area"));
        // The last row is time point 2.
        QCOMPARE(rows[5].section(',', 0, 0), QString("2"));
        // Column 3 is the first tooth's second measurement at time point 0; CSV text is rounded,
        // so the tolerance is 1e-9.
        const double red = rows[3].section(',', 2, 2).toDouble();
        QVERIFY(qAbs(red - (*fForm->Study()[0])[0]->GetParam(1)) < 1e-9);
    }
};

// Defines main for the test, which needs a QApplication for the window.
ORVIX_WINDOW_TEST_MAIN(ExportWindowTest)

#include "ExportWindowTest.moc"
