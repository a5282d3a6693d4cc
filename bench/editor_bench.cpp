// The tooth editor's interactive steps on a photograph segmented into 400 superpixels, driven
// through the widgets (run offscreen: QT_QPA_PLATFORM=offscreen). The photograph is 1024 x 768
// unless ORVIX_BENCH_SIZE=WxH says otherwise (e.g. 6000x4000); each benchmark's label carries it.
// - PaintStep: one mouse move with the left button held into the next superpixel, then the event
//   loop's pass that reclassifies, redraws and saves, and the picture's repaint;
// - ThresholdStep: one step of the background-threshold slider (reclassify, redraw, save, repaint);
// - HoverStep: one mouse move without a button into another superpixel (highlight, "SP info",
//   repaint);
// - OpenEditor: a photograph with results, from reading its files to the editor's first full paint.
#include "DefaultIniFile.h"
#include "Memory.h"
#include "TImageView.h"
#include "TToothForm.h"
#include "ToothScene.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <utility>

namespace {

int32_t W = 1024, H = 768;

// The photograph size from ORVIX_BENCH_SIZE (WxH); the default when unset or unreadable.
void ReadBenchSize()
{
    const QList<QByteArray> parts = qgetenv("ORVIX_BENCH_SIZE").toLower().split('x');
    if (parts.size() != 2)
        return;
    bool okW = false, okH = false;
    const int32_t w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (okW && okH && w >= 64 && h >= 64) {
        W = w;
        H = h;
    }
}

// A photograph segmented and saved with its results.
QString SegmentedPhotograph(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("P11000.bmp");
    QImage bitmap;
    TToothScene(W, H, 11).Render().GetBitmap(bitmap);
    bitmap.save(path, "BMP");
    TTooth(path, 11).DoSuperpixel(400, 20, 0.5, 0);
    return path;
}

struct TBenchEditor {
    QTemporaryDir dir;
    std::unique_ptr<TTooth> tooth;
    std::unique_ptr<TToothForm> form;
    std::vector<QPoint> superpixels; // a pixel of every superpixel, in label order

    TBenchEditor()
    {
        tooth = std::make_unique<TTooth>(SegmentedPhotograph(dir), 11);
        form = std::make_unique<TToothForm>();
        form->ShowTooth(tooth.get());
        form->View()->SetZoom(1);
        superpixels.assign(size_t(tooth->numlabels), QPoint(-1, -1));
        for (int64_t i = 0; i < int64_t(W) * H; ++i) {
            QPoint& p = superpixels[size_t(tooth->labels[size_t(i)])];
            if (p.x() < 0)
                p = QPoint(i % W, i / W);
        }
        QCoreApplication::processEvents();
    }

    void Send(QEvent::Type type, QPoint pixel, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget* canvas = form->View()->Canvas();
        const QPoint at = form->View()->CanvasPos(pixel);
        QMouseEvent e(type, at, canvas->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
    }
    // The work one event-loop pass does after the input, and the picture on the screen.
    void Settle()
    {
        QCoreApplication::processEvents();
        form->View()->Canvas()->repaint();
    }
};

void BM_PaintStep(benchmark::State& state)
{
    TBenchEditor b;
    size_t next = 0;
    b.Send(QEvent::MouseButtonPress, b.superpixels[0], Qt::LeftButton, Qt::LeftButton);
    b.Settle();
    for (auto _ : state) {
        if (++next == b.superpixels.size()) {
            // Every superpixel has this class now: the next stroke paints the next class.
            state.PauseTiming();
            b.Send(QEvent::MouseButtonRelease, b.superpixels.back(), Qt::LeftButton, Qt::NoButton);
            b.form->findChild<QToolButton*>("Shape")->click();
            next = 0;
            b.Send(QEvent::MouseButtonPress, b.superpixels[0], Qt::LeftButton, Qt::LeftButton);
            b.Settle();
            state.ResumeTiming();
            continue;
        }
        b.Send(QEvent::MouseMove, b.superpixels[next], Qt::NoButton, Qt::LeftButton);
        b.Settle();
    }
    b.Send(QEvent::MouseButtonRelease, b.superpixels.back(), Qt::LeftButton, Qt::NoButton);
}

void BM_ThresholdStep(benchmark::State& state)
{
    TBenchEditor b;
    auto* slider = b.form->findChild<QScrollBar*>("BGSlider");
    int position = 50;
    for (auto _ : state) {
        position = position == 49 ? 51 : 49;
        slider->setValue(position);
        b.Settle();
    }
}

void BM_HoverStep(benchmark::State& state)
{
    TBenchEditor b;
    size_t next = 0;
    for (auto _ : state) {
        next = (next + 7) % b.superpixels.size();
        b.Send(QEvent::MouseMove, b.superpixels[next], Qt::NoButton, Qt::NoButton);
        b.Settle();
    }
}
void BM_OpenEditor(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = SegmentedPhotograph(dir);
    for (auto _ : state) {
        auto tooth = std::make_unique<TTooth>(path, 11);
        auto form = std::make_unique<TToothForm>();
        form->ShowTooth(tooth.get());
        form->show();
        QCoreApplication::processEvents();
        form->View()->Canvas()->repaint();
        state.PauseTiming();
        form.reset();
        tooth.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("APPDATA", config.path().toUtf8());
    QApplication app(argc, argv);
    KeepFreedMemory(); // as the program's study does from its start
    OpenSettingsFile(config.path());
    LoadDefaultParams();
    ReadBenchSize();
    const std::string size = "/" + std::to_string(W) + "x" + std::to_string(H);
    using TStep = void (*)(benchmark::State&);
    const std::pair<std::string, TStep> steps[] = {{"BM_PaintStep", BM_PaintStep},
                                                   {"BM_ThresholdStep", BM_ThresholdStep},
                                                   {"BM_HoverStep", BM_HoverStep},
                                                   {"BM_OpenEditor", BM_OpenEditor}};
    for (const auto& [name, step] : steps) {
        auto* b = benchmark::RegisterBenchmark((name + size).c_str(), step)->Unit(benchmark::kMillisecond);
        // Reading a photograph with results runs on two threads: the CPU time of both counts.
        if (name == "BM_OpenEditor")
            b->MeasureProcessCPUTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CloseSettingsFile();
    return 0;
}
