#pragma once

#include "reader/layout/ReaderAppearance.h"

#include <QHashFunctions>
#include <QSize>

namespace folivo {

// One page image the page view wants: the page, its size in pixels, and the
// look it is drawn in (inverted for dark reading, the appearance's filters).
struct PdfRenderRequest
{
    int pageIndex = 0;
    QSize pixelSize;
    bool inverted = false;
    ReaderAppearance appearance = ReaderAppearance::white;
    // The image is marked with it, so a view draws it one pixel for one.
    qreal devicePixelRatio = 1;

    friend bool operator==(const PdfRenderRequest &, const PdfRenderRequest &) = default;
};

inline size_t qHash(const PdfRenderRequest &r, size_t seed = 0)
{
    return qHashMulti(seed, r.pageIndex, r.pixelSize.width(), r.pixelSize.height(), r.inverted,
                      int(r.appearance), r.devicePixelRatio);
}

} // namespace folivo
