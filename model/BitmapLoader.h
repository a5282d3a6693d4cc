// Decoding of photograph files into 32-bit pixels (QImage::Format_RGB32, 0xffRRGGBB).
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

// The largest photograph taken in: 250 megapixels, about 1 GB as 32-bit pixels. Checked from the
// file's header before anything is allocated for its pixels.
inline constexpr int64_t MaxBitmapPixels = 250'000'000;

// Reads a photograph (Windows bitmap, JPEG, PNG or TIFF) of up to MaxBitmapPixels, turned as its
// EXIF orientation says. Run-length-encoded bitmaps (RLE8, RLE4, also top-down) are decoded here so
// that pixels their stream skips are black on every run. Throws TOrvixError naming the file when
// it is not a regular file, not readable, shorter than its header says ("the file is cut short"),
// larger than the limit, or compressed and declaring more pixels than its data can describe.
// Safe on any thread.
QImage LoadBitmapFile(const QString& fname);
class TIntImage;
// The same pixels into Into, with the same errors (Into then unchanged). Where the decoder fills an
// image of the photograph's size and format (bitmaps of 16, 24 and 32 bits, most JPEGs and PNGs)
// it writes straight into Into's memory: no second full-size image and no copy.
void LoadBitmapFile(const QString& fname, TIntImage& Into);

// The size of a photograph (as LoadBitmapFile turns it) from its header alone, with the checks
// LoadBitmapFile makes before it decodes (and its errors): for an intake that decodes it later.
QSize PeekBitmapFile(const QString& fname);

// The RLE decoder on its own, for a complete file in memory: a null image when the file is not an
// RLE-compressed Windows bitmap, is malformed or is larger than MaxBitmapPixels.
QImage DecodeRleBitmap(const QByteArray& file);
