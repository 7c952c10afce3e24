/*
 * Cover images are drawn from a private QPdfDocument opened just for the call, so no document is
 * shared with the GUI thread. A target that fails is skipped and the rest still go through, so the
 * result can hold fewer images than targets.
 */
#include "reader/pdf/PdfDarkSwapImages.h"

#include "reader/pdf/PdfPageRendering.h"

#include <QPdfDocument>

namespace folivo {

namespace PdfDarkSwapImages {

Result render(const QString &path, const QList<Target> &targets, bool dark)
{
    Result result;
    QPdfDocument document(nullptr);
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() <= 0)
        return result;
    // Set before any page is drawn: a file that opens but yields no image still counts as opened.
    result.opened = true;
    for (const Target &target : targets) {
        if (target.pageIndex < 0 || target.pageIndex >= document.pageCount())
            continue;
        // QtPdf gives the page's size as displayed, its rotation applied.
        const auto pixels = PdfPageRendering::coverPixelSize(
            document.pagePointSize(target.pageIndex), target.pixelWidth);
        if (!pixels)
            continue;
        PdfPageRendering::Rendered rendered
            = PdfPageRendering::render(document, target.pageIndex, *pixels, dark);
        if (rendered.damaged || rendered.image.isNull())
            continue;
        // The page index travels with its image because skipped targets break any match by
        // position.
        result.images.append({ target.pageIndex, std::move(rendered.image) });
    }
    document.close();
    return result;
}

} // namespace PdfDarkSwapImages

} // namespace folivo
