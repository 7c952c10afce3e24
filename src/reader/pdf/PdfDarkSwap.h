#pragma once

#include "reader/pdf/PdfDarkSwapImages.h"

#include <QString>

namespace folivo {

class FitAwarePdfView;
class PdfViewCoordinator;
class NotificationCenter;

// Switching dark reading on or off. The pages in view (up to four) are first
// drawn in the new look off the GUI thread; then, unless a newer switch came
// meanwhile, the document's look changes, the restore guard holds the page
// that was being read (with its scale and point when the view's position lay
// on it), a cover with the drawn pages hides the redraw, and
// "FolivoPdfDarkReadingSwapped" is posted with the view as object.
namespace PdfDarkSwap {

void startDarkSwap(FitAwarePdfView *view, const QString &path, bool dark,
                   PdfViewCoordinator *coordinator, int currentPage,
                   NotificationCenter &notifications);

void performDarkSwap(FitAwarePdfView *view, bool dark, PdfViewCoordinator *coordinator,
                     int currentPage, const QList<PdfDarkSwapImages::CoverImage> &images,
                     NotificationCenter &notifications);

} // namespace PdfDarkSwap

} // namespace folivo
