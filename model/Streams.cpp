/*
 * Values are copied to and from memory as raw little-endian bytes. Readers check the bytes left
 * before each copy and throw through StreamReadError. The writer gathers small writes in Bytes and
 * hands them to the device once 64 KiB have gathered, or just before a large block goes to the
 * device directly.
 */
#include "Streams.h"

#include "TIntImage.h"

#include <QIODevice>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the result file is little-endian and is written from memory as it stands");

void StreamReadError()
{
    throw TOrvixError("Stream Read Error");
}

const char* TStreamIn::Skip(size_t size)
{
    // Compared with Remaining() rather than fPos + size, so a huge size cannot wrap around and
    // pass.
    if (size > Remaining())
        StreamReadError();
    const char* at = fData + fPos;
    fPos += size;
    return at;
}

void TStreamIn::ReadRaw(void* dest, size_t size)
{
    if (size > Remaining())
        StreamReadError();
    if (size == 0)
        return; // an empty vector's data() may be null, which memcpy must not see
    std::memcpy(dest, fData + fPos, size);
    fPos += size;
}

void TStreamOut::WriteRaw(const void* data, size_t size)
{
    constexpr size_t directSize = 64 * 1024;
    if (!fDevice || size < directSize) {
        Bytes.append(static_cast<const char*>(data), size);
        if (fDevice && Bytes.size() >= directSize)
            Flush();
        return;
    }
    // The gathered bytes go first, so that the bytes reach the device in the order of the calls.
    Flush();
    // After one refused write, every later write is dropped and Flush keeps returning false.
    if (!fFailed && fDevice->write(static_cast<const char*>(data), qint64(size)) != qint64(size))
        fFailed = true;
}

bool TStreamOut::Flush()
{
    if (fDevice && !Bytes.empty()) {
        if (!fFailed && fDevice->write(Bytes.data(), qint64(Bytes.size())) != qint64(Bytes.size()))
            fFailed = true;
        // Cleared even after a failure, so Bytes does not keep growing once the device has
        // refused.
        Bytes.clear();
    }
    return !fFailed;
}

void StreamWriteInt(TStreamOut& stream, int32_t value)
{
    stream.WriteRaw(&value, 4);
}

void StreamWriteDouble(TStreamOut& stream, double value)
{
    stream.WriteRaw(&value, 8);
}

void StreamWriteBool(TStreamOut& stream, bool value)
{
    const char b = value ? 1 : 0;
    stream.WriteRaw(&b, 1);
}

void StreamWriteIntVector(TStreamOut& stream, const TIntVector& vector)
{
    StreamWriteInt(stream, int32_t(vector.size()));
    if (!vector.empty())
        stream.WriteRaw(vector.data(), vector.size() * 4);
}

void StreamReadInt(TStreamIn& stream, int32_t& value)
{
    // Read into a local first, so value stays unchanged when ReadRaw throws.
    int32_t v;
    stream.ReadRaw(&v, 4);
    value = v;
}

void StreamReadDouble(TStreamIn& stream, double& value)
{
    double v;
    stream.ReadRaw(&v, 8);
    value = v;
}

void StreamReadBool(TStreamIn& stream, bool& value)
{
    char b;
    stream.ReadRaw(&b, 1);
    value = b != 0;
}

void StreamReadIntVector(TStreamIn& stream, TIntVector& vector)
{
    int32_t n;
    StreamReadInt(stream, n);
    // Checked before the allocation, so a damaged count cannot ask for more memory than the bytes
    // left; n <= Remaining() / 4 also keeps n * 4 from overflowing.
    if (n < 0 || size_t(n) > stream.Remaining() / 4)
        StreamReadError();
    TIntVector v(static_cast<size_t>(n));
    stream.ReadRaw(v.data(), size_t(n) * 4);
    // Moved in only after the whole read succeeded.
    vector = std::move(v);
}

void StreamWriteTransPars(TStreamOut& stream, const TTransPars& t)
{
    // This order must match StreamReadTransPars field for field.
    for (double v : {t.cosa, t.sina, t.fAngle, t.Shiftx, t.Shifty, t.Scalex, t.Scaley, t.Coeff})
        StreamWriteDouble(stream, v);
}

void StreamReadTransPars(TStreamIn& stream, TTransPars& t)
{
    for (double* v : {&t.cosa, &t.sina, &t.fAngle, &t.Shiftx, &t.Shifty, &t.Scalex, &t.Scaley, &t.Coeff})
        StreamReadDouble(stream, *v);
}
