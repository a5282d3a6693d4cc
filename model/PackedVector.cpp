#include "PackedVector.h"

#include <cstring>
#include <limits>
#include <zlib.h>

namespace {

constexpr size_t RunBytes = 8;

// The fastest level: the runs leave deflate little to find, and the editor saves on every step.
constexpr int DeflateLevel = Z_BEST_SPEED;

std::string Runs(const TIntVector& vector)
{
    std::string runs;
    for (size_t i = 0; i < vector.size();) {
        size_t end = i + 1;
        while (end < vector.size() && vector[end] == vector[i])
            ++end;
        const int32_t run[2] = {vector[i], int32_t(end - i)};
        runs.append(reinterpret_cast<const char*>(run), RunBytes);
        i = end;
    }
    return runs;
}

} // namespace

void StreamWritePackedVector(TStreamOut& stream, const TIntVector& vector)
{
    const std::string runs = Runs(vector);
    if (runs.size() / RunBytes > size_t(std::numeric_limits<int32_t>::max() / 2))
        throw TOrvixError("cannot pack a map of the result file: it changes at too many pixels");
    uLongf packedSize = compressBound(uLong(runs.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(runs.data()), uLong(runs.size()), DeflateLevel) != Z_OK)
        throw TOrvixError("cannot pack a map of the result file");
    StreamWriteInt(stream, int32_t(vector.size()));
    StreamWriteInt(stream, int32_t(runs.size() / RunBytes));
    StreamWriteInt(stream, int32_t(packedSize));
    stream.WriteRaw(packed.data(), packedSize);
}

void StreamReadPackedVector(TStreamIn& stream, TIntVector& vector, size_t MaxCount)
{
    int32_t count = 0, runCount = 0, packedSize = 0;
    StreamReadInt(stream, count);
    StreamReadInt(stream, runCount);
    StreamReadInt(stream, packedSize);
    // Every run holds at least one entry, and an empty vector has none.
    if (count < 0 || size_t(count) > MaxCount || runCount < 0 || runCount > count || (count > 0) != (runCount > 0) ||
        packedSize < 0 || size_t(packedSize) > stream.Remaining())
        StreamReadError();
    std::string packed(size_t(packedSize), '\0');
    stream.ReadRaw(packed.data(), packed.size());
    if (count == 0) {
        vector.clear();
        return;
    }
    std::string runs(size_t(runCount) * RunBytes, '\0');
    uLongf runsSize = uLongf(runs.size());
    uLong packedUsed = uLong(packed.size());
    if (uncompress2(reinterpret_cast<Bytef*>(runs.data()), &runsSize, reinterpret_cast<const Bytef*>(packed.data()),
                    &packedUsed) != Z_OK ||
        runsSize != runs.size() || packedUsed != packed.size())
        StreamReadError();
    // Filled run by run, not zeroed first: at 12 megapixels that pass costs as much as the rest.
    TIntVector result;
    result.reserve(size_t(count));
    for (size_t r = 0; r < size_t(runCount); ++r) {
        int32_t run[2];
        std::memcpy(run, runs.data() + r * RunBytes, RunBytes);
        if (run[1] <= 0 || size_t(run[1]) > size_t(count) - result.size())
            StreamReadError();
        result.insert(result.end(), size_t(run[1]), run[0]);
    }
    if (result.size() != size_t(count))
        StreamReadError();
    vector = std::move(result);
}
