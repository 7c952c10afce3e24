#pragma once

#include "design/ThemeColor.h"

#include <QDialog>

namespace folivo {

class DarkReadingPDFDocument;
class PdfAllPagesGrid;
class PdfThumbCache;
class PdfThumbRenderer;
class ThemeManager;

// The sheet of all pages of the open PDF book: titled with the page count,
// the grid of thumbnails on the design's page background (#111412 dark,
// #FAFAF7 light) and a Close button in the skin's accent (Escape closes too).
// Choosing a page reports its 0-based index and closes the sheet.
class PdfAllPagesSheet : public QDialog
{
    Q_OBJECT
public:
    PdfAllPagesSheet(DarkReadingPDFDocument &document, int currentPageIndex, PdfThumbCache &cache,
                     PdfThumbRenderer &renderer, ThemeManager &themes, const Appearance &appearance,
                     QWidget *parent = nullptr);

    PdfAllPagesGrid *grid() const { return m_grid; }
    QString title() const;

Q_SIGNALS:
    // onJump: the chosen page's 0-based index.
    void jumpRequested(int pageIndex);

private:
    PdfAllPagesGrid *m_grid;
};

} // namespace folivo
