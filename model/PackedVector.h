// The per-pixel maps of the compact result file: runs of equal values along the rows, deflated.
// A label map is constant over a superpixel's width, a class map and a mask over far longer runs,
// so a 12-megapixel map of 48 MB packs into some hundred kilobytes.
#pragma once

#include "Streams.h"

// Writes the entry count n, the run count r, the packed byte count c, then c bytes: zlib's
// deflate of r runs of (value, length) as two little-endian 32-bit integers.
void StreamWritePackedVector(TStreamOut& stream, const TIntVector& vector);

// Reads what StreamWritePackedVector wrote, holding at most MaxCount entries. Throws
// "Stream Read Error" (the destination then unchanged) for a count above MaxCount or below 0, runs
// that do not add up to it, and packed bytes that are damaged, cut short or inflate to any other
// size; memory is bounded by MaxCount whatever the file says.
void StreamReadPackedVector(TStreamIn& stream, TIntVector& vector, size_t MaxCount);
