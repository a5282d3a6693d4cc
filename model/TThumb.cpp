/*
 * Fills a photograph's table thumbnail, pixel size and optional alignment quality.
 */
#include "TThumb.h"

#include "TTeeth.h"

TThumb MakeThumb(const TTooth& Tooth, bool WithQuality)
{
    TThumb t;
    t.Image = Tooth.Thumbnail(512);
    t.ImageSize = QSize(Tooth.Width(), Tooth.Height());
    // An unknown quality loads both photographs.
    if (WithQuality)
        t.Quality = TTeeth::AlignQuality(Tooth);
    return t;
}
