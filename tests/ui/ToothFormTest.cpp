// The tooth editor as a user drives it: opened from the main window's table, offscreen, with the
// mouse on its picture at several zooms, its buttons, sliders and keys, and studies on disk.
#include "DefaultIniFile.h"
#include "StudyFixture.h"
#include "TForm1.h"
#include "TImageView.h"
#include "TOverviewModel.h"
#include "TResultWriter.h"
#include "TToothForm.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <set>

namespace {

// Replaces each '.' in text with the system locale's decimal point, so expected texts match what
// the widgets show in the running locale. For example, "0.37" becomes "0,37" under a locale that
// writes decimal commas.
QString Real(const QString& text) { return QString(text).replace('.', QLocale::system().decimalPoint()); }

// The main window is shown before the study folder is opened, and Open's result is handed back so
// that callers can wrap the whole step in QVERIFY.
bool ShowAndOpen(TForm1& form, const QString& folder)
{
    form.show();
    return Open(form, folder);
}

// Double-clicks the table cell of tooth column col at time point row; the editor that shows it.
TToothForm* DoubleClick(TForm1& form, int col, int row)
{
    // The helper takes the column first, but the model's index takes the row first, so index(row,
    // col) is the cell of tooth column col at time point row.
    auto* table = Control<QTableView>(form, "Table");
    const QModelIndex index = form.OverviewModel()->index(row, col);
    // Scrolling first keeps visualRect inside the viewport, so a cell that lies off screen can
    // still be hit by the mouse.
    table->scrollTo(index);
    const QPoint at = table->visualRect(index).center();
    // As the window system delivers a double click: press, release, double click, release.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
    // The editor is found through the main window by the tooth at (col, row). The result is null
    // when the double click opened nothing, for example while a batch run holds editors back.
    TToothForm* editor = form.FindToothForm(form.Study().GetTooth(col, row));
    // Keys go to the window the user works in.
    if (editor) {
        editor->activateWindow();
        // The offscreen platform leaves the main window active; a window manager would not.
        QApplication::setActiveWindow(editor);
    }
    return editor;
}

// The mouse on the picture, at picture pixels, whatever the zoom.
void Press(TToothForm& editor, Qt::MouseButton button, QPoint pixel)
{
    // CanvasPos turns a picture pixel into canvas coordinates, so the same picture pixel is hit at
    // every zoom and scroll position.
    QTest::mousePress(editor.View()->Canvas(), button, {}, editor.View()->CanvasPos(pixel));
}
void Release(TToothForm& editor, Qt::MouseButton button, QPoint pixel)
{
    // Release uses the same mapping as Press, so a click made of the two lands on one picture
    // pixel.
    QTest::mouseRelease(editor.View()->Canvas(), button, {}, editor.View()->CanvasPos(pixel));
}
void Move(TToothForm& editor, QPoint pixel, Qt::MouseButtons buttons = Qt::NoButton)
{
    // The move event is built by hand so that it carries the held buttons. A drag then reaches the
    // canvas as a move with Qt::LeftButton down, not as a plain hover.
    QWidget* canvas = editor.View()->Canvas();
    const QPoint at = editor.View()->CanvasPos(pixel);
    // The global position is mapped from the same canvas point, so widgets that read either
    // position see the same place.
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
}

// A pixel whose superpixel has class kind, inside the tooth (the first one found from the centre).
QPoint PixelOfClass(const TTooth& t, int32_t kind)
{
    // The search grows a square around the centre (w/2, h/2), with r from 0. Each pass rescans the
    // whole square, so the first match lies in the smallest ring that holds one, and within that
    // ring it is the first in row order. For 320×240 the search starts at (160, 120). When no
    // superpixel has class kind, the result is {-1, -1}.
    const int w = t.Image.Width(), h = t.Image.Height();
    for (int r = 0; r < std::max(w, h); ++r)
        for (int y = std::max(0, h / 2 - r); y <= std::min(h - 1, h / 2 + r); ++y)
            for (int x = std::max(0, w / 2 - r); x <= std::min(w - 1, w / 2 + r); ++x)
                if (t.SPList[size_t(t.labels[size_t(x + y * w)])].Kind == kind)
                    return {x, y};
    // The {-1, -1} result tells callers that nothing was found, which is why one caller checks
    // p.x() >= 0.
    return {-1, -1};
}

// labels is stored row by row, so pixel (x, y) sits at x + y·width. The value is the superpixel's
// index into SPList.
int32_t Label(const TTooth& t, QPoint p) { return t.labels[size_t(p.x() + p.y() * t.Image.Width())]; }

// What the result file beside the photograph holds, once the background writes of the editor that
// shows it have landed.
std::unique_ptr<TTooth> OnDisk(const TTooth& t)
{
    // Guarded: waiting runs the event loop, in which a closed editor may be deleted.
    QList<QPointer<TToothForm>> editors;
    // Only open editors that are not yet closed and that show this very tooth object, compared by
    // pointer, are waited for. Each QPointer turns null if its editor is deleted during the wait.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<TToothForm*>(w); editor && !editor->Closed() && editor->Tooth() == &t)
            editors.append(editor);
    // Each editor gets up to 30 s for its writer to go idle. A timeout only warns, and the file is
    // read anyway, so the comparisons that follow report the mismatch.
    for (const QPointer<TToothForm>& editor : editors)
        if (!QTest::qWaitFor([&] { return !editor || !editor->Writer().Busy(t); }, 30000))
            qWarning("the editor's writes did not land");
    // A fresh TTooth is built from the photograph's file name and ID. Comparing against it checks
    // what was saved, apart from the in-memory object.
    return std::make_unique<TTooth>(t.fname, t.ID);
}

QImage Thumb(TForm1& form, int col, int row)
{
    // The thumbnail comes from the overview model's ThumbRole. When the role holds no image,
    // value<QImage>() gives a null QImage.
    const TOverviewModel& model = *form.OverviewModel();
    return model.data(model.index(row, col), TOverviewModel::ThumbRole).value<QImage>();
}

QString Stat(TToothForm& editor, int row)
{
    // Column 1 of the editor's "Table" holds the values. A missing item gives an empty string, so
    // a comparison fails instead of crashing.
    const QTableWidgetItem* item = Control<QTableWidget>(editor, "Table")->item(row, 1);
    return item ? item->text() : QString();
}

// The editor's picture as the whole-photograph conversion made it: Contour, the classes filled
// with Opacity % and the hand-set superpixels hatched, pixel by pixel.
QImage WholePicture(const TTooth& t, int Opacity)
{
    // The expected picture starts from the Contour bitmap and is recoloured pixel by pixel. The
    // class comes from Dirty for each pixel, and the hand-set flag comes from the pixel's
    // superpixel.
    QImage picture;
    t.Contour.GetBitmap(picture);
    // Opacity is turned into a fixed-point weight out of 256. 60 % gives 153, 100 % gives 256 (the
    // full class colour) and 0 % gives 0, which leaves the contour untouched.
    const int alpha = Opacity * 256 / 100;
    // This blends from toward to by alpha/256, with the shift rounding down. With alpha 153, 100
    // toward 255 gives 100 + (155·153 >> 8) = 100 + 92 = 192. 200 toward 0 gives 200 + (−30600 >>
    // 8) = 200 − 120 = 80.
    const auto mix = [alpha](int from, int to) { return from + (((to - from) * alpha) >> 8); };
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const size_t i = size_t(x + y * picture.width());
            const int32_t kind = t.Dirty[i];
            const QRgb p = picture.pixel(x, y);
            // Hand-set superpixels are hatched on the pixels where (x + y) & 3 is 0, which is
            // every fourth diagonal. They get a flat colour chosen by class, without blending.
            // This branch comes first, so hatching shows even at Opacity 0.
            if (((x + y) & 3) == 0 && t.SPList[size_t(t.labels[i])].Fixed)
                picture.setPixel(x, y, kind == kRed ? 0xFFFF8080 : kind == kGreen ? 0xFF80FF80 : 0xFFC0C0C0);
            else if (alpha > 0 && kind == kRed)
                picture.setPixel(x, y, qRgb(mix(qRed(p), 255), mix(qGreen(p), 0), mix(qBlue(p), 0)));
            else if (alpha > 0 && kind == kGreen)
                picture.setPixel(x, y, qRgb(mix(qRed(p), 0), mix(qGreen(p), 255), mix(qBlue(p), 0)));
        }
    return picture;
}

// Canvas rectangle Rect as QPainter's unsmoothed scaling of the whole Picture showed it at Zoom.
QImage ScaledPart(const QImage& Picture, double Zoom, const QWidget& Canvas, const QRect& Rect)
{
    // The expected screen area is drawn in Format_RGB32, the format the grabbed images are
    // converted to before comparison.
    QImage screen(Rect.size(), QImage::Format_RGB32);
    QPainter painter(&screen);
    // After the translation the painter works in canvas coordinates, so Rect can be used as given.
    painter.translate(-Rect.topLeft());
    // Parts of Rect outside the canvas, such as the margin around a fitted picture, get the
    // palette's dark brush.
    painter.fillRect(Rect, Canvas.palette().dark());
    const QRectF target = QRectF(Rect).intersected(QRectF(Canvas.rect()));
    // The source rectangle is the target divided by Zoom. At 2.5, a target 250 wide starting at
    // canvas x 500 takes picture columns 200 to 300. No smoothing hint is set, so QPainter scales
    // without smoothing.
    painter.drawImage(target, Picture, QRectF(target.topLeft() / Zoom, target.size() / Zoom));
    return screen;
}

// The problem boxes shown now, each with its text.
QStringList ProblemBoxes()
{
    // All widgets are searched, so a problem box parented to an editor is found as well as one
    // parented to the main window. Only the visible ones count.
    QStringList texts;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "ProblemsBox" && box->isVisible())
            texts << box->text();
    return texts;
}

void CloseProblemBoxes()
{
    // Every problem box is closed, visible or not. processEvents then lets the closing take effect
    // before the test's next step.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "ProblemsBox")
            box->close();
    QApplication::processEvents();
}

// Holds every background write back a while, so that a step's save is still under way when the
// user does the next thing.
void SlowWrites(TToothForm& editor)
{
    // The hook runs once per background write and holds it for 300 ms. That is long enough for a
    // following step to start while the save is still pending.
    editor.Writer().SetOnWriting([](const QString&) { QThread::msleep(300); });
}

} // namespace

class ToothFormTest : public QObject {
    Q_OBJECT
private:
    // fConfig holds the settings and fWork holds the studies. Both are made fresh for every test
    // function and for every data row.
    std::unique_ptr<QTemporaryDir> fConfig, fWork;
    // A study's folder path inside the work directory.
    QString Study(const QString& name) const { return fWork->filePath(name); }

private slots:
    void init()
    {
        fConfig = std::make_unique<QTemporaryDir>();
        fWork = std::make_unique<QTemporaryDir>();
        // APPDATA is pointed at the temporary folder so that the settings of the tests stay out of
        // the user's own settings. The settings file is then opened from its "exe" subfolder.
        qputenv("APPDATA", fConfig->path().toUtf8());
        QDir(fConfig->path()).mkpath("exe");
        OpenSettingsFile(fConfig->filePath("exe"));
    }
    void cleanup()
    {
        // The settings file is closed before the folders that hold it are removed.
        CloseSettingsFile();
        fWork.reset();
        fConfig.reset();
    }

    void OpeningSegmentsOnceAndRaisesTheOpenEditor()
    {
        const QString study = Study("s");
        // Two teeth, 11 and 21, at time point 0. Column 0 is tooth 11.
        WriteStudy(study, {11, 21}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TTooth& tooth = *form.Study().GetTooth(0, 0);
        // The photograph is not yet segmented. The double click must segment it with the default
        // of 400 superpixels and write its result file.
        QVERIFY(!tooth.Done());
        const QImage before = Thumb(form, 0, 0);

        TToothForm* editor = DoubleClick(form, 0, 0);
        QVERIFY(editor && editor->isVisible());
        QVERIFY(tooth.Done());
        QCOMPARE(tooth.SPnumber, 400);
        QVERIFY(QFile::exists(tooth.StatFileName()));
        QCOMPARE(editor->windowTitle(), tooth.tname + " Time=0");
        // Recalculate stays disabled until a segmentation parameter in the editor is changed.
        QVERIFY(!Control<QPushButton>(*editor, "RecalculateBtn")->isEnabled());
        QCOMPARE(Stat(*editor, 0), TToothForm::StatText(tooth.Area()));
        // The thumbnail is refreshed through the event loop, so it is polled for a change.
        QTRY_VERIFY(Thumb(form, 0, 0) != before);
        // A species switch renames the teeth; the caption follows through the event loop.
        const QString dogName = tooth.tname;
        Click(form, "Animal");
        QVERIFY(tooth.tname != dogName);
        QTRY_COMPARE(editor->windowTitle(), tooth.tname + " Time=0");

        // The same cell again: the open editor comes forward, no second one.
        editor->showMinimized();
        QCOMPARE(DoubleClick(form, 0, 0), editor);
        QCOMPARE(form.findChildren<TToothForm*>().size(), 1);
        QVERIFY(!editor->isMinimized());

        // Reopened, a segmented photograph shows its stored state without a new segmentation.
        const TIntVector labels = tooth.labels;
        // After a close, the double click builds a new editor object. The unchanged labels prove
        // that the stored segmentation was reused.
        editor->close();
        TToothForm* again = DoubleClick(form, 0, 0);
        QVERIFY(again && again != editor);
        QCOMPARE(tooth.labels, labels);
        QVERIFY(!Control<QPushButton>(*again, "RecalculateBtn")->isEnabled());
        // Header cells and Enter on the current cell.
        auto* table = Control<QTableView>(form, "Table");
        // Enter on the current cell, column 1 row 0, opens the editor of tooth 21, just as a
        // double click would.
        table->setCurrentIndex(form.OverviewModel()->index(0, 1));
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(form.FindToothForm(form.Study().GetTooth(1, 0)));
    }

    void HoverShowsTheSuperpixelUnderThePointer_data()
    {
        // Zooms above and below 100 %. At 300 % the view scrolls, so CanvasPos must allow for the
        // scroll offset.
        QTest::addColumn<double>("zoom");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("200 %") << 2.0;
        QTest::newRow("300 %, scrolled") << 3.0;
        QTest::newRow("50 %") << 0.5;
    }
    void HoverShowsTheSuperpixelUnderThePointer()
    {
        QFETCH(double, zoom);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        editor->View()->SetZoom(zoom);
        const TTooth& t = *editor->Tooth();
        // Pixels just right of superpixel boundaries: one pixel off would name the neighbour.
        // Below 100 % the pointer reaches every second pixel only.
        int checked = 0;
        // The middle row is used. At 50 % one canvas pixel covers two picture pixels, so only even
        // x can be reached. The loop starts at x = step, so x − 1 is always inside the picture.
        const int y = t.Image.Height() / 2, step = zoom < 1 ? 2 : 1;
        for (int x = step; x < t.Image.Width() && checked < 6; x += step) {
            const QPoint p(x, y);
            // Only pixels whose label differs from their left neighbour are checked, because there
            // an off-by-one mapping would name the wrong superpixel. The middle row must cross at
            // least six such boundaries.
            if (Label(t, p) == Label(t, {x - 1, y}))
                continue;
            Move(*editor, p);
            const TSuperPixel& s = t.SPList[size_t(Label(t, p))];
            // The hover labels must name the superpixel under the pointer: its number, its area
            // and its intensity.
            QCOMPARE(Control<QLabel>(*editor, "SPNum")->text(), QString("# %1").arg(Label(t, p)));
            QCOMPARE(Control<QLabel>(*editor, "AreaLabel")->text(), QString("Area = %1").arg(s.Area));
            QCOMPARE(Control<QLabel>(*editor, "IntensityLabel")->text(),
                     QString("Intensity = %1").arg(s.Intensity()));
            // The class colour is looked up by the pixel's Dirty class as an index into this
            // array.
            const QRgb colours[] = {0xFF000000, 0xFF00FF00, 0xFFFF0000};
            const int32_t kind = t.Dirty[size_t(p.x() + p.y() * t.Image.Width())];
            // Shown() must hold that class colour at the hovered picture pixel.
            QCOMPARE(editor->View()->Shown().pixel(p), colours[kind]);
            // Below 100 % one screen pixel stands for more than one picture pixel, so the check on
            // the screen is skipped there.
            if (zoom >= 1) { // and on the screen, where a pixel is a square around CanvasPos
                QWidget* canvas = editor->View()->Canvas();
                const QImage screen = canvas->grab(QRect(editor->View()->CanvasPos(p), QSize(1, 1))).toImage();
                QCOMPARE(screen.pixel(0, 0), colours[kind]);
            }
            ++checked;
        }
        // The count must reach six at every zoom, which proves the loop really tested six
        // boundaries.
        QCOMPARE(checked, 6);
        // Outside the picture nothing happens.
        Move(*editor, {t.Image.Width() + 3, y});
    }

    // The picture is drawn for the exposed screen pixels only; it shows what the conversion of the
    // whole photograph showed, at every zoom, and again after a step.
    void PictureShowsWhatTheWholeConversionShowed_data()
    {
        // Row "fitted" has zoom 0: FitToWindow is used in place of SetZoom.
        QTest::addColumn<double>("zoom"); // 0: fitted to the window
        QTest::newRow("fitted") << 0.0;
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("250 %, scrolled") << 2.5;
    }
    void PictureShowsWhatTheWholeConversionShowed()
    {
        QFETCH(double, zoom);
        const QString study = Study("s");
        // A 1200×900 photograph, large enough that fitting zooms out and 250 % needs scrolling.
        WriteStudy(study, {11}, {0}, 1200, 900);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        TImageView* view = editor->View();
        // 60 % fill, the same opacity the expected WholePicture is built with.
        Control<QSlider>(*editor, "FillOpacity")->setValue(60);
        view->SetZoom(1); // every pixel within the pointer's reach
        Click(*editor, "Shape");
        Click(*editor, "Shape"); // red, by hand, over a green superpixel
        // A single click on a green superpixel must reclassify the whole superpixel as red and
        // mark it hand-set, so hatching appears in the picture.
        const QPoint painted = PixelOfClass(t, kGreen);
        Press(*editor, Qt::LeftButton, painted);
        Release(*editor, Qt::LeftButton, painted);
        const TSuperPixel& s = t.SPList[size_t(Label(t, painted))];
        QVERIFY(s.Fixed && s.Kind == kRed);
        // Clearing the overlay removes the hover highlight, which the whole-photograph conversion
        // does not draw.
        view->SetOverlay({}, {}); // no highlight
        if (zoom == 0)
            view->FitToWindow();
        else
            view->SetZoom(zoom);
        // The fitted row is only meaningful if fitting really zooms out for this photograph.
        QVERIFY(zoom != 0 || view->Zoom() < 1);
        // The view is scrolled so that the painted superpixel, and with it its hatching, is inside
        // the visible area.
        view->ensureVisible(view->CanvasPos(painted).x(), view->CanvasPos(painted).y());
        QWidget* canvas = view->Canvas();
        auto check = [&](const char* when) {
            const QImage whole = WholePicture(t, 60);
            // The view's full-size image must equal the expected conversion exactly, pixel for
            // pixel.
            QCOMPARE(view->Image(), whole);
            // What the window shows after its repaints, and a small part drawn on its own.
            QRect visible;
            auto windowShowsIt = [&] {
                // The visible canvas area in canvas coordinates. When the view is scrolled the
                // canvas position is negative, so its negation is the visible top-left. The
                // intersection with the canvas rectangle drops any margin when the canvas is
                // smaller than the viewport.
                visible = QRect(-canvas->pos(), view->viewport()->size()) & canvas->rect();
                const QPoint at = canvas->mapTo(editor, visible.topLeft());
                // The window is grabbed as painted and converted to RGB32 to match ScaledPart. It
                // is polled with QTRY because repaints arrive through the event loop.
                const QImage window = editor->screen()
                                          ->grabWindow(editor->winId(), at.x(), at.y(), visible.width(), visible.height())
                                          .toImage()
                                          .convertToFormat(QImage::Format_RGB32);
                return window == ScaledPart(whole, view->Zoom(), *canvas, visible);
            };
            QTRY_VERIFY2(windowShowsIt(), when);
            // A rectangle inside the visible area, offset from its corner. grab makes the canvas
            // paint just this part on its own, and that must match the same unsmoothed scaling of
            // the whole picture.
            const QRect part(visible.topLeft() + QPoint(37, 23), QSize(101, 77));
            QVERIFY2(canvas->grab(part).toImage().convertToFormat(QImage::Format_RGB32) ==
                         ScaledPart(whole, view->Zoom(), *canvas, part),
                     when);
        };
        check("opened");
        // A threshold step repaints with the new classes.
        const QImage before = view->Image();
        // Moving the background threshold slider reclassifies superpixels. The image must change,
        // and the same checks must hold afterwards.
        Control<QScrollBar>(*editor, "BGSlider")->setValue(20);
        QVERIFY(view->Image() != before);
        check("after a threshold step");
    }

    void LargePhotographOpensFittedAndZooms()
    {
        const QString study = Study("s");
        // A 2400×1800 photograph, large enough that the editor has to open fitted and zoomed out.
        WriteStudy(study, {11}, {0}, 2400, 1800);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TImageView* view = editor->View();
        const QRect screen = editor->screen()->availableGeometry();
        // The editor must fit on the available screen, in fit mode below 100 %, with a canvas no
        // wider than its viewport.
        QVERIFY(editor->width() <= screen.width() && editor->height() <= screen.height());
        QVERIFY(view->FitMode() && view->Zoom() < 1);
        QVERIFY(view->Canvas()->width() <= view->viewport()->width());
        auto* label = Control<QLabel>(*editor, "ZoomLabel");
        // The zoom label shows the zoom in percent, rounded by RoundEven, followed by " %".
        QCOMPARE(label->text(), QString("%1 %").arg(RoundEven(view->Zoom() * 100)));

        // Ctrl+1 sets 100 % and Ctrl+Plus zooms in.
        QTest::keyClick(editor, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(view->Zoom(), 1.0);
        QCOMPARE(label->text(), QString("100 %"));
        QTest::keyClick(editor, Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(view->Zoom() > 1);
        const QPoint centre = view->viewport()->rect().center();
        // A wheel delta of −240 is two notches of 120 each, and Ctrl makes the wheel zoom instead
        // of scroll.
        QWheelEvent wheel(centre, view->viewport()->mapToGlobal(centre), {}, {0, -240}, Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        // The expected value equals 1 multiplied by √2 once and divided by √2 twice: 1 → √2 → 1 →
        // √2/2 ≈ 0.707.
        QCOMPARE(view->Zoom(), 0.5 * std::sqrt(2.0));
        // Ctrl+0 goes back to fitting the window.
        QTest::keyClick(editor, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(view->FitMode());
    }

    void PaintingSetsClassesTableAndFile_data()
    {
        QTest::addColumn<double>("zoom");
        // The number of clicks on "Shape" chooses the class painted, as the rows pair them: 0
        // clicks for background, 1 for green, 2 for red.
        QTest::addColumn<int>("shapeClicks");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("green to red at 100 %") << 1.0 << 2 << int(kGreen) << int(kRed);
        QTest::newRow("green to red at 250 %") << 2.5 << 2 << int(kGreen) << int(kRed);
        QTest::newRow("green to black at 200 %") << 2.0 << 0 << int(kGreen) << int(kBackground);
        QTest::newRow("background to green at 100 %") << 1.0 << 1 << int(kBackground) << int(kGreen);
    }
    void PaintingSetsClassesTableAndFile()
    {
        QFETCH(double, zoom);
        QFETCH(int, shapeClicks);
        QFETCH(int, from);
        QFETCH(int, to);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        editor->View()->SetZoom(zoom);
        TTooth& t = *editor->Tooth();
        for (int i = 0; i < shapeClicks; ++i)
            Click(*editor, "Shape");
        // A green superpixel next to the tooth stays connected when it turns green.
        QPoint p = PixelOfClass(t, from);
        // For background to green, the search walks right from the centre along the found row to
        // the first background pixel. Painting there puts the green next to the tooth, as the
        // comment above requires.
        if (from == kBackground) {
            for (int x = t.Image.Width() / 2; x < t.Image.Width(); ++x)
                if (t.Dirty[size_t(x + p.y() * t.Image.Width())] == kBackground) {
                    p = {x, p.y()};
                    break;
                }
        }
        QVERIFY(p.x() >= 0);
        const int32_t sp = Label(t, p);
        // The tooth's area before the stroke, compared after it.
        const double area = t.Area();
        const QImage thumb = Thumb(form, 0, 0);

        Press(*editor, Qt::LeftButton, p);
        Release(*editor, Qt::LeftButton, p);
        QCOMPARE(t.SPList[size_t(sp)].Kind, to);
        QVERIFY(t.SPList[size_t(sp)].Fixed);
        // When the class painted is background, the area must change. For the other classes no
        // area change is required.
        QVERIFY(t.Area() != area || to != kBackground);
        QCOMPARE(Stat(*editor, 0), TToothForm::StatText(t.Area()));
        // The result file must hold the same class, hand-set flag and stained area as memory.
        const auto disk = OnDisk(t);
        QCOMPARE(disk->SPList[size_t(sp)].Kind, to);
        QVERIFY(disk->SPList[size_t(sp)].Fixed);
        QCOMPARE(disk->RArea, t.RArea);
        // The thumbnail in the main window must follow the repaint.
        QTRY_VERIFY(Thumb(form, 0, 0) != thumb);
    }

    void FastStrokePaintsEverySuperpixelOnItsLine()
    {
        const QString study = Study("s");
        // A small 320×240 photograph at 200 %, so the points a, b and c lie in picture pixels well
        // inside it.
        WriteStudy(study, {11}, {0}, 320, 240);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        editor->View()->SetZoom(2);
        TTooth& t = *editor->Tooth();
        Click(*editor, "Shape");
        Click(*editor, "Shape"); // red
        // Across the tooth in two moves: the pointer jumps over dozens of superpixels.
        const QPoint a(115, 85), b(150, 140), c(200, 150);
        // Pressing at a, moving with the left button held to b and then to c, and releasing at c.
        // Only two move events arrive, so the editor must paint along the lines between them, not
        // just at the event points.
        Press(*editor, Qt::LeftButton, a);
        Move(*editor, b, Qt::LeftButton);
        Move(*editor, c, Qt::LeftButton);
        Release(*editor, Qt::LeftButton, c);

        std::set<int32_t> onLine;
        for (auto [from, to] : {std::pair{a, b}, std::pair{b, c}})
            for (int k = 0; k <= 400; ++k) {
                // Each segment is sampled at 401 evenly spaced points. a to b is about 65 pixels
                // long and b to c about 51, so the samples lie about 0.16 and 0.13 pixels apart.
                // That is close enough that no superpixel crossed by the line is missed.
                const QPointF q = QPointF(from) + (QPointF(to) - QPointF(from)) * (k / 400.0);
                onLine.insert(Label(t, {int(std::lround(q.x())), int(std::lround(q.y()))}));
            }
        QVERIFY(onLine.size() > 8);
        std::set<int32_t> fixed;
        for (size_t s = 0; s < t.SPList.size(); ++s)
            if (t.SPList[s].Fixed)
                fixed.insert(int32_t(s));
        // The hand-set superpixels must be exactly those on the line, none more and none fewer.
        // This relies on nothing being hand-set after the fresh segmentation.
        QCOMPARE(fixed, onLine);
        for (int32_t s : onLine)
            QCOMPARE(OnDisk(t)->SPList[size_t(s)].Kind, int(kRed));
    }

    void UndoAndRedoStrokesAndThresholds()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        // The classes, hand-set flags and area before any step, for comparison after the undos.
        const TSPVector original = t.SPList;
        const double area = t.Area();
        const QPoint p = PixelOfClass(t, kGreen);
        // A short stroke with the default brush, with no "Shape" clicks, lowers the area.
        Press(*editor, Qt::LeftButton, p);
        Move(*editor, p + QPoint(6, 4), Qt::LeftButton);
        Release(*editor, Qt::LeftButton, p + QPoint(6, 4));
        const TSPVector painted = t.SPList;
        QVERIFY(t.Area() < area);
        // Slider positions are hundredths of the threshold, so 37 sets 0.37 and 50 stands for the
        // starting 0.5.
        Control<QScrollBar>(*editor, "BGSlider")->setValue(37);

        // Undo goes back one step at a time, newest first. The threshold comes first, and the
        // slider follows the restored value.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); // the threshold
        QCOMPARE(t.BGThreshold, 0.5);
        QCOMPARE(Control<QScrollBar>(*editor, "BGSlider")->value(), 50);
        // One more undo must bring back every superpixel the stroke touched, because a press, move
        // and release make a single step.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); // the whole stroke in one step
        for (size_t s = 0; s < t.SPList.size(); ++s) {
            QCOMPARE(t.SPList[s].Kind, original[s].Kind);
            QCOMPARE(t.SPList[s].Fixed, original[s].Fixed);
        }
        QCOMPARE(t.Area(), area);
        QCOMPARE(OnDisk(t)->Area(), area);
        // Only two steps were made, so after two undos nothing is left to undo.
        QVERIFY(!Control<QToolButton>(*editor, "UndoBtn")->isEnabled());

        // Ctrl+Shift+Z redoes the stroke, and the Redo button then redoes the threshold. After
        // both, nothing is left to redo.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        for (size_t s = 0; s < t.SPList.size(); ++s)
            QCOMPARE(t.SPList[s].Fixed, painted[s].Fixed);
        QVERIFY(OnDisk(t)->Area() < area);
        Click(*editor, "RedoBtn");
        QCOMPARE(t.BGThreshold, 0.37);
        QVERIFY(!Control<QToolButton>(*editor, "RedoBtn")->isEnabled());
    }

    // A drag of a threshold slider is one step, however many positions it passes.
    void SliderDragIsOneStep()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        const double original = t.RGThreshold;
        auto* slider = Control<QScrollBar>(*editor, "RGSlider");
        for (int drag = 0; drag < 2; ++drag) {
            // setSliderDown marks a drag. The positions passed while the slider is down must merge
            // into one step per drag.
            slider->setSliderDown(true);
            for (int position : {10, 20, 30})
                slider->setValue(position + 40 * drag);
            slider->setSliderDown(false);
        }
        // Each undo must jump over a whole drag: from 70 to 30, the end of the first drag, and
        // then to the original value, never to 50 or 60.
        QCOMPARE(t.RGThreshold, double(70) / slider->maximum());
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(t.RGThreshold, double(30) / slider->maximum());
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(t.RGThreshold, original);
        QCOMPARE(OnDisk(t)->RGThreshold, original);
        // Two drags made exactly two steps, so no undo is left after two.
        QVERIFY(!Control<QToolButton>(*editor, "UndoBtn")->isEnabled());
    }

    void ThresholdSlidersAndEditReclassify()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        const double red = t.RArea;
        Control<QScrollBar>(*editor, "BGSlider")->setValue(37);
        // The slider position 37 shows as 0.37 in the edit, in the locale's decimal form, and is
        // saved.
        QCOMPARE(Control<QLineEdit>(*editor, "BGThreshold")->text(), Real("0.37"));
        QCOMPARE(t.BGThreshold, 0.37);
        QCOMPARE(OnDisk(t)->BGThreshold, 0.37);

        // Typed thresholds take effect on Enter; what is not a number in range is marked while
        // typed and then gives way to the value in use.
        auto* bg = Control<QLineEdit>(*editor, "BGThreshold");
        // The typing helper focuses the edit, selects all and types, so the new text replaces the
        // old.
        auto type = [](QLineEdit* e, const QString& text) {
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, text);
        };
        type(bg, Real("0.25"));
        // Typing alone must not apply the value. Only Enter does, and the slider then follows.
        QCOMPARE(t.BGThreshold, 0.37);
        QTest::keyClick(bg, Qt::Key_Return);
        QCOMPARE(Control<QScrollBar>(*editor, "BGSlider")->value(), 25);
        QCOMPARE(t.BGThreshold, 0.25);
        // 5 is outside the threshold range. While it is typed the tooltip explains the problem,
        // and on Enter the edit shows the value in use again, 0.25.
        type(bg, "5");
        QVERIFY(!bg->toolTip().isEmpty());
        QTest::keyClick(bg, Qt::Key_Return);
        QCOMPARE(bg->text(), Real("0.25"));
        QCOMPARE(t.BGThreshold, 0.25);

        // −60 on the red/green slider gives −0.6, and more superpixels then count as stained, so
        // RArea must grow.
        Control<QScrollBar>(*editor, "RGSlider")->setValue(-60); // more superpixels count as stained
        auto* rg = Control<QLineEdit>(*editor, "RGThreshold");
        QCOMPARE(rg->text(), Real("-0.6"));
        QCOMPARE(t.RGThreshold, -0.6);
        QVERIFY(t.RArea > red);
        QCOMPARE(OnDisk(t)->RArea, t.RArea);
        // The red/green threshold is an edit too: 0 typed is 0 used and saved.
        type(rg, "0");
        QTest::keyClick(rg, Qt::Key_Return);
        QCOMPARE(Control<QScrollBar>(*editor, "RGSlider")->value(), 0);
        QCOMPARE(t.RGThreshold, 0.0);
        QCOMPARE(OnDisk(t)->RGThreshold, 0.0);
        QCOMPARE(rg->text(), QString("0"));
        // Text that is not a number is marked too, and on Enter it gives way to the 0 in use.
        type(rg, "abc");
        QVERIFY(!rg->toolTip().isEmpty());
        QTest::keyClick(rg, Qt::Key_Return);
        QCOMPARE(rg->text(), QString("0"));
    }

    void RecalculateTakesAllThreeParametersOrNone_data()
    {
        QTest::addColumn<QString>("spNumber");
        QTest::addColumn<QString>("compactness");
        QTest::addColumn<bool>("segmented");
        // Invalid text in either field must leave the segmentation as it was, with 400 superpixels
        // and compactness 20. Only valid numbers segment again.
        QTest::newRow("abc") << "abc" << "20" << false;
        QTest::newRow("compactness x") << "100" << "x" << false;
        QTest::newRow("100") << "100" << "10" << true;
    }
    void RecalculateTakesAllThreeParametersOrNone()
    {
        QFETCH(QString, spNumber);
        QFETCH(QString, compactness);
        QFETCH(bool, segmented);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        // numlabels before the click. It must change only when a new segmentation ran.
        const int32_t count = t.numlabels;
        Control<QLineEdit>(*editor, "SPNumber")->setText(spNumber);
        Control<QLineEdit>(*editor, "Compactness")->setText(compactness);
        auto* recalculate = Control<QPushButton>(*editor, "RecalculateBtn");
        // Editing the fields enables Recalculate. After the click it is disabled again, whether or
        // not the input was accepted, and no problem box appears.
        QVERIFY(recalculate->isEnabled());
        Click(*editor, "RecalculateBtn");
        QVERIFY(!recalculate->isEnabled());
        QVERIFY(!form.ProblemsBox());
        QCOMPARE(t.SPnumber, segmented ? 100 : 400);
        QCOMPARE(t.Compactness, segmented ? 10.0 : 20.0);
        QCOMPARE(OnDisk(t)->SPnumber, t.SPnumber);
        QCOMPARE(t.numlabels != count, segmented);
    }

    void SetAsDefaultStoresTheNumbersOnly()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        const TTooth& t = *editor->Tooth();
        // The compactness "x" is invalid. The other three values are valid.
        Control<QLineEdit>(*editor, "SPNumber")->setText("300");
        Control<QLineEdit>(*editor, "Compactness")->setText("x");
        Control<QScrollBar>(*editor, "BGSlider")->setValue(40);
        Control<QScrollBar>(*editor, "RGSlider")->setValue(-25);
        // Only the valid numbers become defaults. Compactness keeps its previous default of 20, in
        // memory and in the settings file alike.
        Click(*editor, "SetAsDefaultbtn");
        QCOMPARE(DefaultSPNumber.load(), 300);
        QCOMPARE(DefaultCompactness.load(), 20.0);
        QCOMPARE(DefaultBGThreshold.load(), 0.4);
        QCOMPARE(DefaultRGThreshold.load(), -0.25);
        // The settings are read back from the settings file, and the thresholds come back in the
        // locale's decimal form.
        const TDefaultIniFile& ini = SettingsFile();
        QCOMPARE(ini.ReadString(SettingsSection, "DefaultSPNumber", {}), QString("300"));
        QCOMPARE(ini.ReadString(SettingsSection, "DefaultCompactness", {}), QString("20"));
        QCOMPARE(ini.ReadString(SettingsSection, "DefaultRGThreshold", {}), Real("-0.25"));
        // The main window shows the new defaults; the photograph keeps its own parameters.
        QCOMPARE(Control<QLineEdit>(form, "SPNumber")->text(), QString("300"));
        // The photograph keeps the 400 superpixels it was segmented with.
        QCOMPARE(t.SPnumber, 400);

        // "Set Default Params" puts them back into the editor without recalculating.
        Control<QLineEdit>(*editor, "SPNumber")->setText("123");
        // "DefaultPar" replaces the typed 123 with the default 300 but does not segment again.
        Click(*editor, "DefaultPar");
        QCOMPARE(Control<QLineEdit>(*editor, "SPNumber")->text(), QString("300"));
        QCOMPARE(t.SPnumber, 400);
    }

    void TransformSlidersFollowTheirFormulas_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("position");
        // The index into TTransPars::P(), as the rows use it: 0 is the angle, 1 and 2 the shifts,
        // 3 and 4 the scales.
        QTest::addColumn<int>("field"); // index into TTransPars::P()
        QTest::addColumn<double>("value");
        // The Shift x pairs used in this file, 50 → −100 here and 30 → −60 and 50 → −100 later,
        // all fit value = −2 × position. The other sliders have their own mappings.
        QTest::newRow("ShiftxSlider 50") << "ShiftxSlider" << 50 << 1 << -100.0;
        QTest::newRow("ShiftySlider -20") << "ShiftySlider" << -20 << 2 << -30.0;
        QTest::newRow("ScaleXSlider 100") << "ScaleXSlider" << 100 << 3 << 0.5;
        QTest::newRow("ScaleYSlider -100") << "ScaleYSlider" << -100 << 4 << 0.5;
        QTest::newRow("AngleSlider -30") << "AngleSlider" << -30 << 0 << -30.0;
    }
    void TransformSlidersFollowTheirFormulas()
    {
        QFETCH(QString, slider);
        QFETCH(int, position);
        QFETCH(int, field);
        QFETCH(double, value);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0}, 400, 300);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        const QImage before = editor->View()->Image();
        Control<QSlider>(*editor, qPrintable(slider))->setValue(position);
        // Moving a transform slider without a drag must set the field, redraw the picture, measure
        // the photograph and save it at once.
        QCOMPARE(t.TransPars.P()[field], value);
        QVERIFY(editor->View()->Image() != before);
        // Measured and saved at once: nothing waits in memory for a later recalculation.
        QVERIFY(t.Done());
        QCOMPARE(OnDisk(t)->TransPars.P()[field], value);
        QCOMPARE(OnDisk(t)->Area(), t.Area());
    }

    void ShowingATransformRoundsAndClamps_data()
    {
        QTest::addColumn<double>("shiftx");
        QTest::addColumn<double>("scaley");
        QTest::addColumn<int>("shiftxPosition");
        QTest::addColumn<int>("scaleyPosition");
        QTest::newRow("beyond the range") << 300.0 << 3.0 << -100 << 100;
        // Each value lies halfway between two slider positions, so RoundEven must pick the even
        // one. −5 shows as 2 and 1.0125 as 2.
        QTest::newRow("ties to even") << -5.0 << 1.0125 << 2 << 2; // -round(-2.5), round(2.5)
    }
    void ShowingATransformRoundsAndClamps()
    {
        QFETCH(double, shiftx);
        QFETCH(double, scaley);
        QFETCH(int, shiftxPosition);
        QFETCH(int, scaleyPosition);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0}, 400, 300);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        // The transform is changed in memory before the editor opens, so the slider setup is what
        // decides the positions.
        TTooth& t = *form.Study().GetTooth(0, 0);
        t.TransPars.Shiftx = shiftx;
        t.TransPars.Scaley = scaley;
        TToothForm* editor = DoubleClick(form, 0, 0);
        // Values beyond a slider's range show at its end: 300 at −100 and 3.0 at 100.
        QCOMPARE(Control<QSlider>(*editor, "ShiftxSlider")->value(), shiftxPosition);
        QCOMPARE(Control<QSlider>(*editor, "ScaleYSlider")->value(), scaleyPosition);
        // Showing a clamped or rounded position must not write it back into the tooth's transform.
        QCOMPARE(t.TransPars.Shiftx, shiftx);
        QCOMPARE(t.TransPars.Scaley, scaley);
    }

    // A transform bar is named beside it. While it is dragged only the picture follows; let go,
    // the photograph is measured and saved, and one undo brings back transform, segmentation and
    // measurements, in the editor, the main window and the file alike.
    void TransformBarIsOneMeasuredUndoableStep()
    {
        const QString study = Study("s");
        // Time points 0 and 1. The editor opens the later photograph, at row 1.
        WriteStudy(study, {11}, {0, 1}, 400, 300);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 1);
        TTooth& t = *editor->Tooth();
        auto* bar = Control<QSlider>(*editor, "ShiftxSlider");
        bool named = false;
        // The bar must have a label whose buddy is the bar and whose text is "Shift x".
        for (const QLabel* label : editor->findChildren<QLabel*>())
            named = named || (label->buddy() == bar && label->text() == "Shift x");
        QVERIFY(named);
        const TIntVector labels = t.labels;
        const double area = t.Area();
        const QString shown = Stat(*editor, 0);

        // While the bar is held down the picture follows, but the labels, the statistics and the
        // saved Shiftx must keep their earlier values.
        bar->setSliderDown(true);
        bar->setValue(20);
        bar->setValue(50);
        QCOMPARE(t.labels, labels);
        QCOMPARE(Stat(*editor, 0), shown);
        QCOMPARE(OnDisk(t)->TransPars.Shiftx, 0.0);
        // Letting go measures and saves: −100 for position 50. The main window's document receives
        // the new area through the event loop, so it is polled.
        bar->setSliderDown(false);
        QCOMPARE(OnDisk(t)->TransPars.Shiftx, -100.0);
        QCOMPARE(OnDisk(t)->Area(), t.Area());
        QCOMPARE(Stat(*editor, 0), TToothForm::StatText(t.Area()));
        QTRY_COMPARE(form.Document().Snapshot().Teeth[0].Photographs[1].Param(0), t.Area());

        // One undo must restore the bar, the identity transform, the original labels, the area,
        // the file, the statistics and the main window's value together.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QVERIFY(t.TransPars.IsIdentity());
        QCOMPARE(t.labels, labels);
        QCOMPARE(t.Area(), area);
        QCOMPARE(OnDisk(t)->Area(), area);
        QVERIFY(OnDisk(t)->TransPars.IsIdentity());
        QCOMPARE(Stat(*editor, 0), shown);
        QTRY_COMPARE(form.Document().Snapshot().Teeth[0].Photographs[1].Param(0), area);
        // Redo brings the transform back to position 50 and saves it again.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(bar->value(), 50);
        QCOMPARE(OnDisk(t)->TransPars.Shiftx, -100.0);

        // A window closed in the middle of a drag keeps what it shows, measured.
        bar->setSliderDown(true);
        bar->setValue(30);
        editor->close();
        QCOMPARE(OnDisk(t)->TransPars.Shiftx, -60.0);
        QCOMPARE(OnDisk(t)->Area(), t.Area());
    }

    // Every command that segments again asks before it discards superpixels classified by hand,
    // and undo brings them back with the transform.
    void HandSetSuperpixelsAreAskedForAndComeBack_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Recalculate") << "RecalculateBtn";
        QTest::newRow("Reset Transform") << "ResetTransform";
        QTest::newRow("Align") << "Nelmpars";
        QTest::newRow("Realign") << "Realignbtn";
        QTest::newRow("transform bar") << "AngleSlider";
    }
    void HandSetSuperpixelsAreAskedForAndComeBack()
    {
        QFETCH(QString, command);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0, 1}, 240, 180);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 1);
        TTooth& t = *editor->Tooth();
        // A transform is set first so that there is one to reset.
        if (command == "ResetTransform")
            Control<QSlider>(*editor, "AngleSlider")->setValue(3);
        // A changed superpixel number is needed because Recalculate is disabled when the
        // parameters are unchanged.
        if (command == "RecalculateBtn")
            Control<QLineEdit>(*editor, "SPNumber")->setText("300");
        const QPoint p = PixelOfClass(t, kGreen);
        // The drag marks some superpixels as hand-set. The classes, the transform and their count
        // are kept for the checks that follow.
        Press(*editor, Qt::LeftButton, p);
        Move(*editor, p + QPoint(8, 5), Qt::LeftButton);
        Release(*editor, Qt::LeftButton, p + QPoint(8, 5));
        const TSPVector painted = t.SPList;
        const TTransPars pars = t.TransPars;
        const int32_t handSet = HandSetCount(t);
        QVERIFY(handSet > 0);
        int32_t asked = 0;
        bool answer = false;
        // The question hook stands in for the dialog. It records how many hand-set superpixels
        // were reported and gives back the prepared answer.
        editor->AskDiscardHandSet = [&](int32_t n) {
            asked = n;
            return answer;
        };
        auto run = [&] {
            if (command == "AngleSlider")
                Control<QSlider>(*editor, "AngleSlider")->setValue(7);
            else
                Click(*editor, qPrintable(command));
        };
        // When the question is declined, nothing may change. For the angle bar this means the
        // slider goes back from 7 to the rounded old angle.
        run();
        QCOMPARE(asked, handSet);
        QCOMPARE(HandSetCount(t), handSet);
        QVERIFY(SameTransPars(t.TransPars, pars));
        QCOMPARE(Control<QSlider>(*editor, "AngleSlider")->value(), RoundEven(pars.fAngle));

        // When the question is accepted, the command segments again and drops every hand-set
        // superpixel, in memory and in the file.
        answer = true;
        run();
        QCOMPARE(HandSetCount(t), 0);
        QCOMPARE(HandSetCount(*OnDisk(t)), 0);
        // One undo must bring back the old superpixel list with its hand-set ones and the old
        // transform, also in the file.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(t.SPList.size(), painted.size());
        QCOMPARE(HandSetCount(t), handSet);
        QVERIFY(SameTransPars(t.TransPars, pars));
        QCOMPARE(HandSetCount(*OnDisk(t)), handSet);
        QVERIFY(SameTransPars(OnDisk(t)->TransPars, pars));
    }

    void ResetAlignAndRealign()
    {
        const QString study = Study("s");
        WritePhotograph(study, "visit0", 11, 0, 240, 180);
        TTransPars turned = TTransPars::Identity();
        // The second photograph is written with a transform. The fit must later find an angle
        // within 1 of 5.
        turned.Init(5, 6, -4, 1, 1, 1);
        WritePhotograph(study, "visit1", 11, 1, 240, 180, turned);
        // The last argument 0 makes the third photograph black.
        WritePhotograph(study, "visit2", 11, 2, 240, 180, TTransPars::Identity(), 0); // black
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));

        // The first photograph: marked aligned, never fitted.
        TToothForm* first = DoubleClick(form, 0, 0);
        // For the first photograph, Realign only marks it as aligned. The transform stays the
        // identity, the quality row shows an em dash (U+2014) and Compare stays disabled.
        Click(*first, "Realignbtn");
        QVERIFY(first->Tooth()->NelmDone);
        QVERIFY(first->Tooth()->TransPars.IsIdentity());
        QCOMPARE(Stat(*first, TToothForm::QualityRow), QString(QChar(0x2014)));
        QVERIFY(!Control<QPushButton>(*first, "Compare")->isEnabled());

        TToothForm* later = DoubleClick(form, 0, 1);
        TTooth& t = *later->Tooth();
        // The quality before alignment, which the fit must improve.
        const double unaligned = t.AlignmentQuality(*first->Tooth());
        Click(*later, "Nelmpars");
        QVERIFY(t.NelmDone && t.Done());
        QVERIFY(std::abs(t.TransPars.Angle() - 5) < 1);
        QCOMPARE(Control<QSlider>(*later, "AngleSlider")->value(), RoundEven(t.TransPars.Angle()));
        QVERIFY(t.AlignmentQuality(*first->Tooth()) > unaligned);
        // The quality row shows the alignment quality with three decimals in the locale's format.
        QCOMPARE(Stat(*later, TToothForm::QualityRow),
                 QLocale::system().toString(t.AlignmentQuality(*first->Tooth()), 'f', 3));
        // The fit is kept to show that Align after a reset brings back this exact fit.
        const TTransPars fit = t.TransPars;

        Click(*later, "ResetTransform");
        QVERIFY(t.TransPars.IsIdentity() && t.Done());
        QCOMPARE(Control<QSlider>(*later, "AngleSlider")->value(), 0);
        // The angle and Shift x must come back exactly equal to the fit, which shows that the
        // stored fit was reused and not fitted again.
        Click(*later, "Nelmpars"); // the last fit comes back without a new one
        QCOMPARE(t.TransPars.Angle(), fit.Angle());
        QCOMPARE(t.TransPars.Shiftx, fit.Shiftx);
        // Realign fits again from a transform moved by hand, and keeps the new fit.
        Control<QSlider>(*later, "AngleSlider")->setValue(1);
        Click(*later, "Realignbtn");
        QVERIFY(std::abs(t.TransPars.Angle() - 5) < 1);
        QCOMPARE(t.NELMPars.Angle(), t.TransPars.Angle());
        QVERIFY(t.NelmDone && t.Done());

        // Compare shows the first photograph over this one.
        const QImage plain = later->View()->Image();
        // Compare changes the picture, and a second click restores it exactly.
        Click(*later, "Compare");
        QVERIFY(later->View()->Image() != plain);
        Click(*later, "Compare");
        QCOMPARE(later->View()->Image(), plain);

        // A photograph black in its centre cannot be aligned: a message, and nothing changes.
        TToothForm* black = DoubleClick(form, 0, 2);
        TTooth& b = *black->Tooth();
        Click(*black, "Nelmpars");
        // The problem box is a child of this editor and appears through the event loop. The
        // transform stays the identity and the photograph is not marked aligned.
        QTRY_VERIFY(black->findChild<QMessageBox*>("ProblemsBox"));
        QVERIFY(black->findChild<QMessageBox*>("ProblemsBox")->isVisible());
        QVERIFY(b.TransPars.IsIdentity());
        QVERIFY(!b.NelmDone);
    }

    void MaskGoesToTheOtherTimePoints_data()
    {
        QTest::addColumn<bool>("thisImageOnly");
        QTest::newRow("whole tooth") << false;
        QTest::newRow("this image only") << true;
    }
    void MaskGoesToTheOtherTimePoints()
    {
        QFETCH(bool, thisImageOnly);
        const QString study = Study("s");
        WriteStudy(study, {11}, {0, 1, 2, 3});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        // Editors are open on time points 2 and 1. Time points 0 and 3 have none.
        TToothForm* other = DoubleClick(form, 0, 2);
        TToothForm* editor = DoubleClick(form, 0, 1);
        TTooth &t0 = *form.Study().GetTooth(0, 0), &t1 = *editor->Tooth(), &t2 = *other->Tooth();
        const TTooth& t3 = *form.Study().GetTooth(0, 3);
        if (thisImageOnly)
            Click(*editor, "ThisImage");
        // Only time point 2 is aligned here, and time point 3 never is.
        Click(*other, "Nelmpars"); // aligned: the mask may go onto it
        const QImage otherBefore = other->View()->Image();
        // The mask is set from time point 1 and is always kept and saved for that photograph.
        Click(*editor, "SetMask");
        QVERIFY(!t1.Mask.empty());
        QCOMPARE(OnDisk(t1)->Mask, t1.Mask);
        // For the whole tooth the mask reaches time points 0 and 2. With "ThisImage" they stay
        // without one. Time point 3 never gets it.
        QCOMPARE(t0.Mask.empty(), thisImageOnly);
        QCOMPARE(t2.Mask.empty(), thisImageOnly);
        QVERIFY(!t3.HasMask());
        if (thisImageOnly) {
            // For one image only, a short wait must pass without a repaint of the other editor and
            // without a problem box.
            QTest::qWait(50);
            QCOMPARE(other->View()->Image(), otherBefore);
            QVERIFY(!form.ProblemsBox());
            return;
        }
        // The photograph not aligned is passed over, and named.
        QVERIFY(form.ProblemsBox() && form.ProblemsBox()->isVisible());
        // The box counts the one photograph that was skipped and lists its path with native
        // separators. It must not list time point 2, which received the mask.
        QVERIFY(form.ProblemsBox()->text().contains("not carried to 1 photographs"));
        QVERIFY(form.ProblemsBox()->informativeText().contains(QDir::toNativeSeparators(t3.fname)));
        QVERIFY(!form.ProblemsBox()->informativeText().contains(QDir::toNativeSeparators(t2.fname)));
        form.ProblemsBox()->close();
        // t0 is not segmented: the mask waits in memory for its segmentation.
        QVERIFY(!t0.Done() && !QFile::exists(t0.StatFileName()));
        QCOMPARE(OnDisk(t2)->Mask, t2.Mask);
        // The other editor hears of it through the event loop and shows the mask's outline.
        QTRY_VERIFY(other->View()->Image() != otherBefore);
        // The other editor's picture must contain at least one pixel of this colour once the mask
        // reaches it.
        bool magenta = false;
        const QImage shown = other->View()->Image();
        for (int y = 0; y < shown.height() && !magenta; ++y)
            for (int x = 0; x < shown.width() && !magenta; ++x)
                magenta = shown.pixel(x, y) == 0xFFFF00FF;
        QVERIFY(magenta);

        // "Disable Mask" switches it off for this photograph only, and undo switches it back.
        Click(*editor, "DisableMask");
        QVERIFY(t1.DisableMask && OnDisk(t1)->DisableMask);
        Click(*editor, "UndoBtn");
        QVERIFY(!t1.DisableMask);
        QVERIFY(!Control<QCheckBox>(*editor, "DisableMask")->isChecked());
    }

    void ArrowsWalkTheTable()
    {
        const QString study = Study("s");
        // Tooth 11 at time points 0 and 5, and tooth 12 at time points 0 and 1. The table has rows
        // up to 5, and in column 0 rows 1 to 4 are empty.
        WritePhotograph(study, "visit0", 11, 0);
        WritePhotograph(study, "visit5", 11, 5);
        WritePhotograph(study, "visit0", 12, 0);
        WritePhotograph(study, "visit1", 12, 1);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TTooth* t11at5 = form.Study().GetTooth(0, 5);
        TToothForm* target = DoubleClick(form, 0, 5);
        TToothForm* editor = DoubleClick(form, 0, 0);
        QVERIFY(target && editor && target != editor);
        // At the top-left cell, up and left are disabled.
        QVERIFY(!Control<QToolButton>(*editor, "BUp")->isEnabled());
        QVERIFY(!Control<QToolButton>(*editor, "BLeft")->isEnabled());
        QVERIFY(Control<QToolButton>(*editor, "BRight")->isEnabled());
        // Time points 0 and 5 only: down still reaches 5.
        QVERIFY(Control<QToolButton>(*editor, "BDown")->isEnabled());

        QPointer<TToothForm> closed = target;
        // Alt+Down triggers the button's animated click, which finishes later, so the result is
        // polled.
        QTest::keyClick(editor, Qt::Key_Down, Qt::AltModifier); // the button's animated click
        QTRY_COMPARE(editor->Tooth(), t11at5);
        // The editor that already showed time point 5 must close, so only one editor shows that
        // photograph.
        QVERIFY(closed.isNull()); // the other editor on that photograph gave way
        QCOMPARE(form.FindToothForm(t11at5), editor);
        QVERIFY(editor->windowTitle().endsWith("Time=5"));
        // At the last time point, down is disabled, and right too, because tooth 12 has no
        // photograph there.
        QVERIFY(!Control<QToolButton>(*editor, "BDown")->isEnabled());
        QVERIFY(!Control<QToolButton>(*editor, "BRight")->isEnabled()); // tooth 12 has no time 5

        // Up from row 5 skips the empty rows of column 0 and reaches row 0.
        Click(*editor, "BUp");
        QCOMPARE(editor->Tooth(), form.Study().GetTooth(0, 0));
        Click(*editor, "BRight");
        QCOMPARE(editor->Tooth(), form.Study().GetTooth(1, 0));
        // A photograph shown for the first time is segmented on arrival.
        QVERIFY(editor->Tooth()->Done()); // shown for the first time: segmented
        QTest::keyClick(editor, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(editor->Tooth(), form.Study().GetTooth(1, 1));
        QVERIFY(!Control<QToolButton>(*editor, "BLeft")->isEnabled()); // tooth 11 has no time 1
        // Left is disabled at (1, 1), so Alt+Left must leave the editor where it is, even after a
        // wait for an animated click.
        QTest::keyClick(editor, Qt::Key_Left, Qt::AltModifier);
        QTest::qWait(200);
        QCOMPARE(editor->Tooth(), form.Study().GetTooth(1, 1));
    }

    void BatchAndFolderChangeCloseEditors()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0, 1}, 320, 240);
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        QPointer<TToothForm> editor = DoubleClick(form, 0, 0);
        QVERIFY(editor);
        // Starting the batch closes open editors at once.
        Click(form, "CalcAllBtn");
        QVERIFY(editor.isNull());
        QVERIFY(form.Study().Running());
        // During the run a double click opens nothing, so the helper returns null.
        QVERIFY(!DoubleClick(form, 1, 1)); // held back while the run goes on
        // The batch gets up to 60 s to finish before editors can open again.
        QVERIFY(QTest::qWaitFor([&] { return !form.Busy(); }, 60000));
        editor = DoubleClick(form, 1, 1);
        QVERIFY(editor);
        // Opening the folder again closes the editor.
        QVERIFY(ShowAndOpen(form, study));
        QVERIFY(editor.isNull());
    }

    void RightButtonShowsTheChosenView()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        const TTooth& t = *editor->Tooth();
        const QImage normal = editor->View()->Image();
        // The "Red Channel" view is chosen among the editor's radio buttons.
        for (QRadioButton* item : editor->findChildren<QRadioButton*>())
            if (item->text() == "Red Channel")
                QTest::mouseClick(item, Qt::LeftButton);
        const QPoint p = PixelOfClass(t, kGreen);
        // While the right button is held, the picture shows the chosen view. Each superpixel is
        // filled with its Red value in the red channel and zero in green and blue.
        Press(*editor, Qt::RightButton, p);
        const QImage shown = editor->View()->Image();
        int32_t checked = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb c = shown.pixel(x, y);
                if (c == 0xFFFFFFFF)
                    continue; // a superpixel boundary
                const TSuperPixel& s = t.SPList[size_t(Label(t, {x, y}))];
                QCOMPARE(c & 0xFFFFFF, QRgb(s.Red) << 16);
                ++checked;
            }
        // More than half the pixels must be checked, so white boundaries cannot make up most of
        // the picture.
        QVERIFY(checked > shown.width() * shown.height() / 2);
        // Releasing the right button restores the normal picture exactly.
        Release(*editor, Qt::RightButton, p);
        QCOMPARE(editor->View()->Image(), normal);
    }

    // The classes are filled see-through over the photograph, as strongly as the "Fill" slider
    // says, with a legend; superpixels set by hand are hatched.
    void ClassesAreFilledAndHandSetOnesHatched()
    {
        const QString study = Study("s");
        WriteStudy(study, {11}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        QStringList legend;
        for (const QLabel* label : Control<QWidget>(*editor, "ClassLegend")->findChildren<QLabel*>())
            legend << label->text();
        // The legend must name both classes and the hatching.
        QVERIFY(legend.contains("stained (red)") && legend.contains("clean (green)") && legend.contains("set by hand"));
        QImage contour;
        t.Contour.GetBitmap(contour);
        const QPoint green = PixelOfClass(t, kGreen);
        auto shown = [&](QPoint p) { return editor->View()->Image().pixel(p) & 0xFFFFFF; };
        auto under = [&](QPoint p) { return contour.pixel(p) & 0xFFFFFF; };
        // With the default fill, a green pixel differs from the contour underneath and is greener.
        // At 0 % it equals the contour.
        QVERIFY(shown(green) != under(green));
        QVERIFY(qGreen(shown(green)) > qGreen(under(green)));
        Control<QSlider>(*editor, "FillOpacity")->setValue(0);
        QCOMPARE(shown(green), under(green));

        // One superpixel painted red by hand: every fourth diagonal of it is hatched.
        Click(*editor, "Shape");
        Click(*editor, "Shape");
        Press(*editor, Qt::LeftButton, green);
        Release(*editor, Qt::LeftButton, green);
        // Moving the pointer away takes the highlight off the painted superpixel, so only fill and
        // hatching are counted.
        Move(*editor, {0, 0}); // the highlight goes with the pointer
        const int32_t painted = Label(t, green);
        QVERIFY(t.SPList[size_t(painted)].Fixed);
        int hatched = 0, plain = 0;
        // The painted superpixel's pixels are split into those in the hatch colour and the rest.
        auto count = [&] {
            hatched = plain = 0;
            const QImage picture = editor->View()->Image();
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (Label(t, {x, y}) == painted)
                        (picture.pixel(x, y) == 0xFFFF8080 ? hatched : plain)++;
            return hatched > 0;
        };
        // The reclassification after the stroke arrives later, so counting is repeated until
        // hatching shows.
        QTRY_VERIFY(count()); // the stroke's class is shown once it has been reclassified
        // Every fourth diagonal covers about a quarter of the pixels, so the rest should be about
        // three times as many. A superpixel of 100 pixels gives about 25 hatched and 75 plain, and
        // 75 exceeds 2 × 25.
        QVERIFY2(hatched > 0 && plain > 2 * hatched, qPrintable(QString("%1 %2").arg(hatched).arg(plain)));
    }

    void EditsAreOnDiskWhenTheEditorOrTheStudyChanges()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        // The hooks give the export a file in the work folder and stand in for opening the
        // exported document.
        form.AskExportFile = [&](const QString&) { return Study("out.xlsx"); };
        form.OpenDocument = [](const QString&) { return true; };
        // Each way of leaving a step behind, with the step's save still under way.
        const auto leave = [&](const char* how, TToothForm* editor) {
            if (!std::strcmp(how, "close"))
                editor->close();
            else if (!std::strcmp(how, "OK"))
                Click(*editor, "OkBtn");
            else if (!std::strcmp(how, "arrow"))
                Click(*editor, "BRight");
            else if (!std::strcmp(how, "species"))
                Click(form, "Animal");
            else if (!std::strcmp(how, "export"))
                Click(form, "ExportToBtn");
            else if (!std::strcmp(how, "folder"))
                form.OpenFolder(study);
        };
        // Each round sets the next position, 21 to 26, so each round's file check tells its value
        // apart from the one before.
        int position = 20;
        for (const char* how : {"close", "OK", "arrow", "species", "export", "folder"}) {
            TToothForm* editor = DoubleClick(form, 0, 0);
            QVERIFY2(editor, how);
            // The writes are held back, so the save of the threshold step is still pending when
            // the editor is left.
            SlowWrites(*editor);
            const QString file = editor->Tooth()->fname;
            Control<QScrollBar>(*editor, "BGSlider")->setValue(++position);
            // "arrow" moves the editor to tooth 21, "species" renames the teeth, "export" writes
            // the study out and "folder" opens the study again.
            leave(how, editor);
            // Read straight away, without waiting for anything.
            QVERIFY2(TTooth(file, 11).BGThreshold == position / 100.0, how);
            // Before the next round, the main window must be idle, the export must be over, any
            // problem box must be closed and every editor must be closed.
            QVERIFY2(WaitIdle(form), how);
            QVERIFY2(QTest::qWaitFor([&] { return !form.Exporting(); }, 60000), how);
            CloseProblemBoxes();
            for (TToothForm* open : form.findChildren<TToothForm*>())
                open->close();
        }
        // And before the program goes.
        TToothForm* editor = DoubleClick(form, 0, 0);
        SlowWrites(*editor);
        const QString file = editor->Tooth()->fname;
        Control<QScrollBar>(*editor, "BGSlider")->setValue(++position);
        // Closing the main window must also finish the pending save before it returns.
        form.close();
        QCOMPARE(TTooth(file, 11).BGThreshold, position / 100.0);
    }

    void AFailedBackgroundWriteIsReported()
    {
        const QString study = Study("s");
        WriteStudy(study, {11, 21}, {0});
        TForm1 form;
        QVERIFY(ShowAndOpen(form, study));
        const auto protect = [](const TTooth& t) {
            // The result file is made read-only, so the background saves fail.
            QVERIFY(chmod(QFile::encodeName(t.StatFileName()).constData(), 0444) == 0);
        };

        // Steps whose saves fail: reported once, over the editor, and the photograph keeps what
        // only memory holds.
        TToothForm* editor = DoubleClick(form, 0, 0);
        TTooth& t = *editor->Tooth();
        protect(t);
        auto* slider = Control<QScrollBar>(*editor, "BGSlider");
        // Four steps, four failing saves.
        for (int position : {30, 31, 32, 33})
            slider->setValue(position);
        // The four failures must be reported by a single box, and no second box may follow after
        // the writer has gone idle.
        QTRY_COMPARE(ProblemBoxes().size(), 1);
        QTRY_VERIFY(!editor->Writer().Busy(t));
        QTest::qWait(50);
        QCOMPARE(ProblemBoxes().size(), 1);
        QVERIFY(ProblemBoxes()[0].contains("cannot save the results to " + t.StatFileName()));
        // The photograph is marked unsaved, and the file still holds the starting threshold of
        // 0.5.
        QVERIFY(t.Unsaved());
        QCOMPARE(TTooth(t.fname, 11).BGThreshold, 0.5);
        CloseProblemBoxes();

        // A save that fails as the editor closes is reported over the main window, which stays.
        TToothForm* other = DoubleClick(form, 1, 0);
        TTooth& u = *other->Tooth();
        protect(u);
        // The write is held back, so the save is still running when the editor closes.
        SlowWrites(*other);
        Control<QScrollBar>(*other, "BGSlider")->setValue(40);
        other->close();
        // The box must already be there when close returns, without polling. The unsaved
        // photograph keeps its pixels in memory.
        QCOMPARE(ProblemBoxes().size(), 1);
        QVERIFY(ProblemBoxes()[0].contains(u.StatFileName()));
        QVERIFY(u.Unsaved() && u.PixelsLoaded());
        CloseProblemBoxes();
        // With the file writable again, OK on a new editor saves the threshold that memory kept,
        // and the photograph is no longer unsaved.
        QVERIFY(chmod(QFile::encodeName(u.StatFileName()).constData(), 0644) == 0);
        other = DoubleClick(form, 1, 0);
        Click(*other, "OkBtn");
        QCOMPARE(TTooth(u.fname, 21).BGThreshold, 0.4);
        QVERIFY(!u.Unsaved());
    }

    void StatTextKeepsTheExponent_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.5e-05") << 1.5e-05 << "1.5E-5";
        // Long mantissas keep three significant digits, so 1.23456789e-05 shows as "1.23E-5".
        QTest::newRow("long mantissa") << 1.23456789e-05 << "1.23E-5";
        QTest::newRow("12.5") << 12.5 << "12.5";
        QTest::newRow("one third") << 1.0 / 3 << "0.33333";
        QTest::newRow("100") << 100.0 << "100";
        // The expected "786431", not "786432", shows that the fraction is cut, not rounded.
        QTest::newRow("six digits and a fraction") << 786431.75 << "786431";
        // Eight digits go to exponent form: 72000000 shows as "7.2E+7".
        QTest::newRow("eight digits") << 72000000.0 << "7.2E+7";
    }
    void StatTextKeepsTheExponent()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The expected text is localised the same way as the displayed text.
        QCOMPARE(TToothForm::StatText(value), Real(text));
    }
};

ORVIX_WINDOW_TEST_MAIN(ToothFormTest)

#include "ToothFormTest.moc"
