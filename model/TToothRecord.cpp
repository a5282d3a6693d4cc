/*
 * Compares, copies and streams a TToothRecord field by field through ForEachField, so a field
 * added to that list is taken up by UpdateFrom and SameRecord with no further code. SameBits
 * compares a field's raw bytes, not its value. The tail writer and reader handle the same ten
 * fields in one fixed order, which the two must keep alike.
 */
#include "TToothRecord.h"

#include "Streams.h"

#include <cstring>

namespace {

template <class T> bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace

void TToothRecord::UpdateFrom(const TToothRecord& Other)
{
    ForEachField([&](auto field) {
        if (!SameBits(this->*field, Other.*field))
            this->*field = Other.*field;
    });
}

bool SameRecord(const TToothRecord& a, const TToothRecord& b)
{
    bool same = true;
    // Once same is false, && skips SameBits for the remaining fields.
    TToothRecord::ForEachField([&](auto field) { same = same && SameBits(a.*field, b.*field); });
    return same;
}

void StreamWriteRecordTail(TStreamOut& s, const TToothRecord& r)
{
    StreamWriteTransPars(s, r.TransPars);
    StreamWriteTransPars(s, r.NELMPars);
    StreamWriteBool(s, r.NelmDone);
    for (double v : {r.Compactness, r.BGThreshold, r.RGThreshold, r.Cleanliness, r.RArea, r.GArea})
        StreamWriteDouble(s, v);
    StreamWriteInt(s, r.MaxIntensity);
}

void StreamReadRecordTail(TStreamIn& s, TToothRecord& r)
{
    StreamReadTransPars(s, r.TransPars);
    StreamReadTransPars(s, r.NELMPars);
    StreamReadBool(s, r.NelmDone);
    for (double* v : {&r.Compactness, &r.BGThreshold, &r.RGThreshold, &r.Cleanliness, &r.RArea, &r.GArea})
        StreamReadDouble(s, *v);
    StreamReadInt(s, r.MaxIntensity);
}
