// "Calculate NEW" on a study of 24 photographs of 1024 x 768 (8 teeth x 3 time points) with 1 and 2
// workers: the batch should scale with the cores, since each photograph is independent.
// BM_Photograph12MP and BM_Slic12MP compare one 4000 x 3000 photograph's whole work (decode,
// segmentation, classification, measurements, Contour, result file, thumbnail) with the SLIC
// segmentation alone on the same pixels, in CPU time of the process.
#include "DefaultIniFile.h"
#include "Memory.h"
#include "SLIC.h"
#include "TTeeth.h"
#include "TTooth.h"
#include "ToothScene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& StudyFolder()
{
    static QTemporaryDir dir;
    static bool written = false;
    if (!written) {
        QDir(dir.path()).mkpath("visit");
        for (int tooth = 0; tooth < 8; ++tooth) {
            const TToothScene scene(1024, 768, uint32_t(tooth + 1));
            for (int time = 0; time < 3; ++time) {
                TTransPars p = TTransPars::Identity();
                p.Init(3.0 * time, 10.0 * time, -8.0 * time, 1, 1, 1);
                QImage image;
                scene.Render(p, 1 + 0.05 * time).GetBitmap(image);
                const QString name = QString("A%1%2.bmp").arg(11 + tooth).arg(time, 3, 10, QChar('0'));
                image.save(dir.filePath("visit/" + name), "BMP");
            }
        }
        written = true;
    }
    return dir;
}

void RemoveResults(const QString& folder)
{
    for (const QString& f : QDir(folder + "/visit").entryList({"*.sp"}))
        QFile::remove(folder + "/visit/" + f);
}

void BM_CalculateNew(benchmark::State& state)
{
    DefaultSPNumber = 400;
    DefaultCompactness = 20;
    DefaultBGThreshold = 0.5;
    DefaultRGThreshold = 0;
    const QString folder = StudyFolder().path();
    for (auto _ : state) {
        state.PauseTiming();
        RemoveResults(folder);
        TTeeth study(int32_t(state.range(0)));
        study.LoadFolder(folder);
        bool ended = false;
        state.ResumeTiming();
        study.RecalculateDefault(true, false, false, [&](bool) { ended = true; });
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["photos/s"] = benchmark::Counter(24.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalculateNew)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

QString Photograph12MP()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath("A11000.bmp");
    if (!QFile::exists(path)) {
        QImage image;
        TToothScene(4000, 3000, 11).Render().GetBitmap(image);
        image.save(path, "BMP");
    }
    return path;
}

void BM_Photograph12MP(benchmark::State& state)
{
    const QString path = Photograph12MP();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(ResultFileName(path));
        state.ResumeTiming();
        TTooth tooth(path, 11);
        tooth.DoSuperpixel(400, 20, 0.5, 0);
        benchmark::DoNotOptimize(tooth.Thumbnail());
    }
}
BENCHMARK(BM_Photograph12MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Slic12MP(benchmark::State& state)
{
    const TTooth tooth(Photograph12MP(), 11);
    TIntVector labels(size_t(tooth.Image.Size()));
    for (auto _ : state) {
        SLICHandle handle = NewSLIC();
        int32_t count = 0;
        DoSuperpixelSegmentation_ForGivenK(handle, reinterpret_cast<const uint32_t*>(tooth.Image.img.data()),
                                           tooth.Image.Width(), tooth.Image.Height(), labels.data(), &count, 400,
                                           20);
        DeleteSLICHandle(handle);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_Slic12MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The memory regime of a batch, which the study sets up, also for the single photographs.
    KeepFreedMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
