// The scalar record of a photograph: its parameters, transforms, flags and measurements. Declared
// once here and used by the photograph itself (TTooth derives from it, so the fields keep their
// names there), the result file, the thumbnail cache's summary and the saved-state check.
#pragma once

#include "TIntImage.h"

#include <cstdint>

class TStreamOut;
class TStreamIn;

struct TToothRecord {
    // Segmentation and classification parameters.
    int32_t SPnumber = 0;
    double Compactness = 0;
    double BGThreshold = 0;
    double RGThreshold = 0;
    // Alignment onto the tooth's first photograph.
    TTransPars TransPars;
    TTransPars NELMPars;
    bool NelmDone = false;
    // Flags.
    bool DisableMask = false;
    int32_t numlabels = 0; // superpixels of the segmentation; 0 when unsegmented
    // Measurements.
    double Cleanliness = 0;
    double RArea = 0; // percent of all pixels of Image
    double GArea = 0;
    int32_t MaxIntensity = 0;

    // Calls f with a pointer to every field, one at a time, for the code that treats all alike.
    template <class F> static void ForEachField(F&& f)
    {
        f(&TToothRecord::SPnumber);
        f(&TToothRecord::Compactness);
        f(&TToothRecord::BGThreshold);
        f(&TToothRecord::RGThreshold);
        f(&TToothRecord::TransPars);
        f(&TToothRecord::NELMPars);
        f(&TToothRecord::NelmDone);
        f(&TToothRecord::DisableMask);
        f(&TToothRecord::numlabels);
        f(&TToothRecord::Cleanliness);
        f(&TToothRecord::RArea);
        f(&TToothRecord::GArea);
        f(&TToothRecord::MaxIntensity);
    }
    // Copies Other's fields where they differ bit for bit: a field that already holds its value is
    // not written, so another thread may go on reading it.
    void UpdateFrom(const TToothRecord& Other);
};

// Bit for bit, field by field: -0.0 differs from 0.0, and a NaN equals the same NaN.
bool SameRecord(const TToothRecord& a, const TToothRecord& b);

// The part both stored formats keep in one order, after their own leading fields: TransPars,
// NELMPars, NelmDone, Compactness, BGThreshold, RGThreshold, Cleanliness, RArea, GArea,
// MaxIntensity (little-endian, 8 + 8 reals, a byte, 6 reals, a 32-bit integer).
void StreamWriteRecordTail(TStreamOut& s, const TToothRecord& r);
void StreamReadRecordTail(TStreamIn& s, TToothRecord& r);
