#pragma once

#include "design/ThemeColor.h"
#include "reader/layout/PdfFitMode.h"
#include "reader/layout/ReaderAppearance.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfDiscussionPages.h"
#include "reader/pdf/PdfPageImageFeed.h"
#include "reader/pdf/PdfPageLayout.h"
#include "reader/pdf/PdfSelectionRequests.h"
#include "reader/pdf/PdfTextSelection.h"
#include "reader/pdf/PdfViewTypes.h"

#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>

#include <optional>

class QVariantAnimation;

namespace folivo {

class Clock;

// The PDF reader's page view, drawn by us on QtPdf: it lays pages out for a
// display mode (one continuous column, one page, or one two-page spread),
// sizes them for a fit mode (width, page or the user's zoom), draws only the
// pages in view from a bounded cache of page images that its document draws
// on another thread, and turns pages by keys, wheel and the reader's
// buttons. In width fit keys and the wheel scroll; otherwise they turn pages.
// It reports the side edge under the pointer, asks for the toolbar near the
// top or when the user scrolls back, paints a letterbox around the pages,
// selects text by dragging, and shows search highlights. Main thread only;
// it never waits on its document.
class FitAwarePdfView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // A page and a point on it (page points, y downwards).
    struct Destination
    {
        int pageIndex = 0;
        QPointF point;
    };

    explicit FitAwarePdfView(Clock &clock, QWidget *parent = nullptr);
    ~FitAwarePdfView() override;

    // --- document
    // Not owned; the view follows its status and page images.
    void setDocument(DarkReadingPDFDocument *document);
    DarkReadingPDFDocument *document() const { return m_document; }
    // A document that is ready and has pages.
    bool hasPages() const;
    int pageCount() const;

    // --- look
    ReaderAppearance currentAppearance() const { return m_currentAppearance; }
    void setCurrentAppearance(ReaderAppearance appearance);
    // The light or dark scheme the view's dynamic colours resolve for, and
    // whether the desktop asks for more contrast.
    void setColorAppearance(const Appearance &appearance);
    Appearance colorAppearance() const { return m_colorAppearance; }
    void setLetterboxColor(const ThemeColor &color);
    void applyLetterbox();
    // The colour painted around the pages now, or none for the `black` look.
    std::optional<QColor> paintedLetterbox() const;
    // Draws nothing but the letterbox while set (the bridge hides the view
    // until its first placement).
    void setConcealed(bool concealed);
    bool isConcealed() const { return m_concealed; }

    // --- fit
    PdfFitMode fitMode() const { return m_fitMode; }
    void setFitMode(PdfFitMode mode);
    bool isTwoUp() const { return m_twoUp; }
    void setTwoUp(bool twoUp);
    void setPageMode(PdfPageMode mode);
    void applyFit();
    bool isApplyingWidthFit() const { return m_applyingFit; }
    double scaleFactor() const { return m_scale; }
    void setScaleFactor(double scale);
    void setMinScaleFactor(double scale) { m_minScale = scale; }
    void setMaxScaleFactor(double scale) { m_maxScale = scale; }
    void setPendingInitialPageIndex(std::optional<int> index);

    // --- display
    PdfDisplayMode displayMode() const { return m_displayMode; }
    PdfDisplayDirection displayDirection() const { return m_displayDirection; }
    bool displaysAsBook() const { return m_displaysAsBook; }
    void setDisplaysPageBreaks(bool on) { m_displaysPageBreaks = on; }
    // Changes the three together, then lays the pages out once.
    void setDisplayConfiguration(PdfDisplayMode mode, PdfDisplayDirection direction, bool asBook);
    QMarginsF pageBreakMargins() const { return m_pageBreakMargins; }
    void setPageBreakMargins(const QMarginsF &margins);
    void applyPageBreakMargins();
    const PdfPageLayout &pageLayout() const { return m_layout; }

    // --- pages
    // The current page's index, -1 when there is none: the page (or the
    // spread's first page) shown in page modes, the most visible page in the
    // continuous column.
    int currentPageIndex() const { return m_currentIndex; }
    bool canGoToPreviousPage() const;
    bool canGoToNextPage() const;
    void goToPreviousPage();
    void goToNextPage();
    // Shows the page with its top-left corner at the view's top-left (as far
    // as the content allows).
    void goToPageTop(int pageIndex);
    void goToDestination(const Destination &destination);
    std::optional<Destination> currentDestination() const;
    // What the visible-page rule needs: the laid-out pages that meet the view,
    // in view coordinates.
    PdfViewportSnapshot viewportSnapshot() const;
    std::optional<int> dominantVisiblePage() const;
    // A page's rectangle in view coordinates, and conversions of page points.
    QRectF pageRectInView(int pageIndex) const;
    QPointF viewPointFromPage(int pageIndex, QPointF pagePoint) const;
    QRectF viewRectFromPage(int pageIndex, const QRectF &pageRect) const;
    QPointF scrollOffset() const;
    void setScrollOffset(QPointF offset);

    // --- selection
    const std::optional<PdfTextSelection> &currentSelection() const { return m_selection; }
    void setCurrentSelection(const std::optional<PdfTextSelection> &selection);
    void clearSelection() { setCurrentSelection(std::nullopt); }
    // Tints a page for a moment: where a citation took the reader.
    static constexpr int flashMs = 2200;
    void flashPage(int pageIndex);
    std::optional<int> flashedPage() const { return m_flashedPage; }
    void setHighlightedSelections(const QList<PdfTextSelection> &selections);
    // Drags over text from `start` to `end` (view points), as the mouse does.
    void selectBetween(QPointF start, QPointF end);

    // --- drawing
    PdfRenderCache &renderCache() { return m_pageImages.cache(); }
    // Pages drawn larger than this many pixels are drawn smaller and scaled up.
    static constexpr qint64 maxPagePixels = 16'000'000;
    // The longest paint so far and how many paints, in milliseconds (the
    // benchmark reads them).
    double longestPaintMs() const { return m_longestPaintMs; }
    int paintCount() const { return m_paintCount; }
    void resetPaintStatistics();
    // Whether a page is on hand drawn at the size and look the view shows it in.
    bool isPageDrawn(int pageIndex) const;
    // The page images the view asked its document for last, most wanted first.
    const QList<PdfRenderRequest> &wantedRenders() const { return m_pageImages.wanted(); }

Q_SIGNALS:
    // After every scroll of the content.
    void viewportChanged();
    // The user scrolled or moved by keys or wheel.
    void userScrolled();
    void toolbarVisibilityRequested(bool visible);
    void hoverEdgeChanged(folivo::PdfHoverEdge edge);
    // The current page changed (PDFView's page-changed notice).
    void pageChanged();
    // The scale changed; `byUserGesture` for pinch and Control-wheel zoom.
    void scaleChanged(bool byUserGesture);
    void selectionChanged();
    // The view's frame changed size.
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // An arrow key's scroll, in points.
    static constexpr double arrowStep = 40;

    void applyAppearance();
    void applyAppearanceIfNeeded();
    void configureScrollers();
    void fitModeChanged(PdfFitMode old);
    // Sets the scale and zoom range the fit mode gives the current page.
    void applyFitScale();
    void relayout();
    void updateScrollRanges();
    void updateCurrentPage();
    void setCurrentIndex(int index);
    void onDocumentStatus();
    void onPageSizesRead();
    void animatedScroll(double delta, bool chained);
    void turnPageByWheel(double dx, double dy);
    void zoomByGesture(double factor, QPointF anchor);
    void setHoverEdge(PdfHoverEdge edge);
    void maybeShowPendingPage();
    int pageAt(QPointF viewPoint) const;
    QPointF pagePointFromView(int pageIndex, QPointF viewPoint) const;

    Clock &m_clock;
    QPointer<DarkReadingPDFDocument> m_document;

    ReaderAppearance m_currentAppearance = ReaderAppearance::black;
    std::optional<ReaderAppearance> m_lastAppliedAppearance;
    bool m_isApplyingAppearance = false;
    Appearance m_colorAppearance;
    ThemeColor m_letterboxColor;
    bool m_paintLetterbox = true;
    bool m_pageShadows = false;
    bool m_concealed = false;

    PdfFitMode m_fitMode = PdfFitMode::width;
    bool m_twoUp = false;
    PdfPageMode m_pageMode = PdfPageMode::curl;
    PdfHoverEdge m_hoverEdge = PdfHoverEdge::none;
    bool m_applyingFit = false;
    bool m_isConfiguringScrollers = false;
    double m_scale = 1;
    double m_minScale = 0.1;
    double m_maxScale = 4;
    double m_lastWheelTurnSeconds = 0;
    std::optional<int> m_pendingInitialPageIndex;
    std::optional<double> m_keyboardScrollTarget;
    quint64 m_keyboardScrollGeneration = 0;
    QVariantAnimation *m_scrollAnimation = nullptr;

    PdfDisplayMode m_displayMode = PdfDisplayMode::singlePageContinuous;
    PdfDisplayDirection m_displayDirection = PdfDisplayDirection::vertical;
    bool m_displaysAsBook = false;
    bool m_displaysPageBreaks = true;
    QMarginsF m_pageBreakMargins;
    PdfPageLayout m_layout;
    // The page sizes the layout was made with.
    QList<QSizeF> m_layoutSizes;
    int m_currentIndex = -1;

    PdfPageImageFeed m_pageImages { *this };

    std::optional<PdfTextSelection> m_selection;
    QList<PdfTextSelection> m_highlights;
    std::optional<int> m_flashedPage;
    QTimer *m_flashTimer = nullptr;
    std::optional<QPointF> m_dragStart; // view point
    PdfSelectionRequests m_selectionRequests;

    double m_longestPaintMs = 0;
    int m_paintCount = 0;
};

} // namespace folivo
