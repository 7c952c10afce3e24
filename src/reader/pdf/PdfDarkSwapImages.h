#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace folivo {

// The page images that cover the PDF view for a moment while dark reading is
// switched: the pages in view, drawn as they will look after the switch.
namespace PdfDarkSwapImages {

// At most this many pages are drawn for a cover.
inline constexpr int maxCoverPages = 4;

struct Target
{
    int pageIndex = 0;
    double pixelWidth = 0;
};

struct CoverImage
{
    int pageIndex = 0;
    QImage image;
};

struct Result
{
    // Whether the file opened at all; a swap does not happen when it did not.
    bool opened = false;
    QList<CoverImage> images;
};

// Opens the file afresh (on the calling thread: call it off the GUI thread)
// and draws each target inside the document at its pixel width, capped at
// 12,000,000 pixels a page, inverted when `dark`. Pages outside the document,
// without area or that cannot be drawn are left out.
Result render(const QString &path, const QList<Target> &targets, bool dark);

} // namespace PdfDarkSwapImages

} // namespace folivo
