// The result file at camera sizes: size, write time and read time of versions 6 and 7 for a
// demo photograph segmented into 400 superpixels, with a tooth mask.
#include "DefaultIniFile.h"
#include "DemoScene.h"
#include "PackedVector.h"
#include "TTooth.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

struct TPrepared {
    QTemporaryDir Dir{QDir::currentPath() + "/result-file-bench-XXXXXX"}; // on disk, not tmpfs
    std::unique_ptr<TTooth> Tooth;
};

// Segmenting a 24-megapixel photograph takes a while: once per size.
TTooth& Prepared(int32_t megapixels)
{
    static std::map<int32_t, std::unique_ptr<TPrepared>> prepared;
    auto& p = prepared[megapixels];
    if (!p) {
        p = std::make_unique<TPrepared>();
        TDemoOptions options;
        options.Width = megapixels == 12 ? 4000 : 6000;
        options.Height = megapixels == 12 ? 3000 : 4000;
        TDemoPhoto photo = PlanDemoStudy(options).front();
        const QString file = p->Dir.filePath("P11000.bmp");
        RenderDemoPhoto(options, photo).save(file, "BMP");
        p->Tooth = std::make_unique<TTooth>(file, 11);
        p->Tooth->DoSuperpixel(400, 20, 0.5, 0);
        p->Tooth->SetMask();
    }
    return *p->Tooth;
}

void Report(benchmark::State& state, const TTooth& tooth)
{
    state.counters["file_MB"] = double(QFileInfo(tooth.StatFileName()).size()) / 1e6;
}

void BM_Write(benchmark::State& state)
{
    TTooth& tooth = Prepared(int32_t(state.range(0)));
    tooth.SetResultFileVersion(int32_t(state.range(1)));
    for (auto _ : state)
        tooth.SaveStat();
    Report(state, tooth);
}

// LoadStat as a photograph taken in runs it: read, checked against the photograph, taken over.
void BM_Read(benchmark::State& state)
{
    TTooth& tooth = Prepared(int32_t(state.range(0)));
    tooth.SetResultFileVersion(int32_t(state.range(1)));
    tooth.SaveStat();
    for (auto _ : state) {
        const bool loaded = tooth.LoadStat();
        if (!loaded)
            state.SkipWithError("the result file was not read back");
    }
    Report(state, tooth);
}

// The three maps alone, from bytes in memory: what the format itself costs, apart from the file
// system and from the checks against the photograph that both versions make.
void BM_ReadMaps(benchmark::State& state)
{
    const TTooth& tooth = Prepared(int32_t(state.range(0)));
    const bool compact = state.range(1) == 7;
    TStreamOut out;
    for (const TIntVector* v : {&tooth.labels, &tooth.Dirty, &tooth.Mask})
        compact ? StreamWritePackedVector(out, *v) : StreamWriteIntVector(out, *v);
    for (auto _ : state) {
        TStreamIn in(out.Bytes.data(), out.Bytes.size());
        TIntVector labels, dirty, mask;
        for (TIntVector* v : {&labels, &dirty, &mask})
            compact ? StreamReadPackedVector(in, *v, tooth.labels.size()) : StreamReadIntVector(in, *v);
        benchmark::DoNotOptimize(mask.data());
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"MP", "version"});
    for (const int64_t mp : {12, 24})
        for (const int64_t version : {6, 7})
            b->Args({mp, version});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Write)->Apply(Sizes);
// The read unpacks and checks on two threads: the CPU time of both counts.
BENCHMARK(BM_Read)->Apply(Sizes)->MeasureProcessCPUTime();
BENCHMARK(BM_ReadMaps)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
