// The per-pixel maps of the compact result file: runs of equal values along the rows, deflated.
// A label map is constant over a superpixel's width, a class map and a mask over far longer runs,
// so a 12-megapixel map of 48 MB packs into some hundred kilobytes.
#pragma once

#include "Streams.h"

#include <array>

// Writes the entry count n, the run count r, the packed byte count c, then c bytes: zlib's
// deflate of r runs of (value, length) as two little-endian 32-bit integers.
void StreamWritePackedVector(TStreamOut& stream, const TIntVector& vector);

// What the checks of a result file ask of a map: known from its runs, without a pass over its entries.
struct TMapSummary {
    uint32_t Largest = 0;                // the largest entry read as unsigned; 0 for an empty map
    std::array<int64_t, 3> Equal{0, 0, 0}; // how many entries are 0, 1 and 2
};
// The same by a pass over the entries, for maps stored as they stand.
TMapSummary SummariseMap(const TIntVector& vector);

// A packed map's header, checked, and where its packed bytes stand (inside the stream's buffer).
struct TPackedBlock {
    size_t Count = 0, RunCount = 0;
    const char* Packed = nullptr;
    size_t PackedSize = 0;
};
// Reads the header and skips the packed bytes, with the checks of StreamReadPackedVector that need
// no unpacking.
TPackedBlock StreamReadPackedBlock(TStreamIn& stream, size_t MaxCount);
// Unpacks a block read by StreamReadPackedBlock, with the other checks; the blocks of one stream
// may be unpacked on different threads. Summary, when given, describes the entries unpacked.
void UnpackVector(const TPackedBlock& block, TIntVector& vector, TMapSummary* Summary = nullptr);

// Reads what StreamWritePackedVector wrote, holding at most MaxCount entries. Throws
// "Stream Read Error" (the destination then unchanged) for a count above MaxCount or below 0, runs
// that do not add up to it, and packed bytes that are damaged, cut short or inflate to any other
// size; memory is bounded by MaxCount whatever the file says.
void StreamReadPackedVector(TStreamIn& stream, TIntVector& vector, size_t MaxCount);
