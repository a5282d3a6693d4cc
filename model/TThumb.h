// What the overview table shows of a photograph, made where the photograph may be read and handed
// to the UI thread as a value.
#pragma once

#include "TTooth.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <limits>
#include <utility>
#include <vector>

struct TThumb {
    QImage Image;     // Contour scaled to at most 512 pixels on its longer side
    QSize ImageSize;  // of the photograph's Image, for the thumbnail's proportions
    QString Failure;  // why the last run could not process the photograph; empty when it could
    double Quality = std::numeric_limits<double>::quiet_NaN(); // alignment quality, NaN when none
};

// Thumbnails by photograph (not owned), as a loaded study hands them to the table.
using TThumbList = std::vector<std::pair<const TTooth*, TThumb>>;

// A photograph's thumbnail as the table shows it, with its alignment quality when WithQuality.
// Reads only what a worker is done with.
TThumb MakeThumb(const TTooth& Tooth, bool WithQuality = true);
