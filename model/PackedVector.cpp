#include "PackedVector.h"

#include <algorithm>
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
        const size_t end = RunEnd(vector.data(), i + 1, vector.size(), vector[i]);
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

TMapSummary SummariseMap(const TIntVector& vector)
{
    TMapSummary s;
    for (const int32_t x : vector) {
        s.Largest = std::max(s.Largest, uint32_t(x));
        if (uint32_t(x) < s.Equal.size())
            ++s.Equal[size_t(x)];
    }
    return s;
}

TPackedBlock StreamReadPackedBlock(TStreamIn& stream, size_t MaxCount)
{
    int32_t count = 0, runCount = 0, packedSize = 0;
    StreamReadInt(stream, count);
    StreamReadInt(stream, runCount);
    StreamReadInt(stream, packedSize);
    // Every run holds at least one entry, and an empty vector has none.
    if (count < 0 || size_t(count) > MaxCount || runCount < 0 || runCount > count || (count > 0) != (runCount > 0) ||
        packedSize < 0 || size_t(packedSize) > stream.Remaining())
        StreamReadError();
    TPackedBlock block;
    block.Count = size_t(count);
    block.RunCount = size_t(runCount);
    block.PackedSize = size_t(packedSize);
    block.Packed = stream.Skip(block.PackedSize);
    return block;
}

void UnpackVector(const TPackedBlock& block, TIntVector& vector, TMapSummary* Summary)
{
    TMapSummary summary;
    if (block.Count == 0) {
        vector.clear();
        if (Summary)
            *Summary = summary;
        return;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        StreamReadError();
    struct TEnd {
        z_stream& z;
        ~TEnd() { inflateEnd(&z); }
    } end{z};
    // Inflated a piece at a time and spread out as it comes: the runs of a noisy 24-megapixel map
    // would otherwise take a buffer of their own. Filled run by run, not zeroed first.
    TIntVector result;
    result.reserve(block.Count);
    const size_t expected = block.RunCount * RunBytes;
    unsigned char piece[64 * RunBytes * 128];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.Packed));
    z.avail_in = uInt(block.PackedSize);
    size_t produced = 0, pending = 0; // pending: bytes of a run cut by the end of the piece
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = piece + pending;
        z.avail_out = uInt(sizeof piece - pending);
        status = inflate(&z, Z_NO_FLUSH);
        // Anything else, Z_BUF_ERROR for packed bytes that end too early among them, is damage.
        if (status != Z_OK && status != Z_STREAM_END)
            StreamReadError();
        const size_t held = sizeof piece - z.avail_out;
        produced += held - pending;
        if (produced > expected)
            StreamReadError();
        const size_t whole = held / RunBytes * RunBytes;
        for (size_t at = 0; at < whole; at += RunBytes) {
            int32_t run[2];
            std::memcpy(run, piece + at, RunBytes);
            if (run[1] <= 0 || size_t(run[1]) > block.Count - result.size())
                StreamReadError();
            result.insert(result.end(), size_t(run[1]), run[0]);
            summary.Largest = std::max(summary.Largest, uint32_t(run[0]));
            if (uint32_t(run[0]) < summary.Equal.size())
                summary.Equal[size_t(run[0])] += run[1];
        }
        pending = held - whole;
        std::memmove(piece, piece + whole, pending);
    }
    // Packed bytes left over after the end of the deflate stream are damage too.
    if (produced != expected || z.avail_in != 0 || result.size() != block.Count)
        StreamReadError();
    vector = std::move(result);
    if (Summary)
        *Summary = summary;
}

void StreamReadPackedVector(TStreamIn& stream, TIntVector& vector, size_t MaxCount)
{
    UnpackVector(StreamReadPackedBlock(stream, MaxCount), vector);
}
