/*
 * Opens the toolbar's panels: the sheet of all PDF pages, the contents popover and the text-size
 * popover, and draws the text-size button's icon. Navigation picks the page sheet for a PDF and
 * the contents for other books. The sheet needs a ready document, so a request made too early is
 * kept as one pending connection and repeated later. Both popovers are rebuilt before they are
 * placed, because their position or height depends on their size.
 */
#include "reader/area/ReaderAreaView.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/PopupPlacement.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>

// The panels the reader screen's toolbar opens: all pages, contents and
// navigation, text size.

namespace folivo {

PdfAllPagesSheet *ReaderAreaView::pagesSheet() const { return m_pagesSheet; }

void ReaderAreaView::showAllPages()
{
    DarkReadingPDFDocument *document = m_pdf ? m_pdf->document() : nullptr;
    if (!document || (m_pagesSheet && m_pagesSheet->isVisible()))
        return;
    // A sheet only hidden (not closed) would otherwise refuse every later ask.
    delete m_pagesSheet.data();
    if (!document->isReady()) {
        // Still opening (or opening again in another look): the sheet the
        // person asked for opens once it is ready.
        if (!m_pagesWait)
            m_pagesWait = connect(document, &DarkReadingPDFDocument::statusChanged, this, [this] {
                // Looked up afresh, since the view may by now have another document or none. With
                // none, the wait ends and no sheet opens.
                DarkReadingPDFDocument *waited = m_pdf ? m_pdf->document() : nullptr;
                if (waited && !waited->isReady())
                    return;
                // Disconnecting also resets the stored connection, so a later request can wait
                // again.
                QObject::disconnect(m_pagesWait);
                if (waited)
                    showAllPages();
            });
        return;
    }
    // Drops a wait left from an earlier request, which would otherwise call back here at a later
    // status change.
    QObject::disconnect(m_pagesWait);
    // The controller counts pages from 1 and the sheet from 0: page 12 goes in as index 11, and a
    // jump to index 11 comes back as page 12.
    m_pagesSheet = new PdfAllPagesSheet(*document, m_controller->selectedPage() - 1, *m_thumbs,
                                        *m_thumbRenderer, m_services.design.themes,
                                        m_services.design.appearance.current(), this);
    m_pagesSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_pagesSheet->resize(650, 560);
    connect(m_pagesSheet, &PdfAllPagesSheet::jumpRequested, this, [this](int index) {
        m_controller->notePersonMove();
        m_controller->setSelectedPage(index + 1);
    });
    m_pagesSheet->open();
}

void ReaderAreaView::showNavigation()
{
    if (!m_controller->isNavigationEnabled())
        return;
    if (m_controller->isPdfBook())
        showAllPages();
    else
        openContents();
}

void ReaderAreaView::openContents()
{
    m_popover->rebuild();
    const QPoint below = m_contentsButton->mapToGlobal(QPoint(0, m_contentsButton->height() + 4));
    // The list fits between its button and the window's bottom edge.
    const QRect area = PopupPlacement::area(this);
    m_popover->adjustSize();
    // With the area's bottom at 900 and the popover's top at 120, a list wanting 1000 is cut to
    // 780. Under 160 of room the height stays at 160, and the placement has to fit it in.
    m_popover->resize(m_popover->width(),
                      std::min(m_popover->height(), std::max(160, area.bottom() - below.y())));
    m_popover->move(PopupPlacement::within(this, below, m_popover->size()));
    m_popover->show();
    // Has to follow show(): the popover scrolls to the chapter only when its list is visible.
    m_popover->revealCurrentChapter();
}

void ReaderAreaView::buildTextSizePopover()
{
    m_textSize = new ReaderTextSizePopover(*m_controller, *m_pdfState, m_services.reader.defaults,
                                           m_services.design, m_services.fonts, this);
    m_textSize->hide();
}

void ReaderAreaView::openTextSize()
{
    m_textSize->rebuild();
    // Lines up the right edges: for a button 32 wide and a popover 260 wide, the left edge starts
    // 228 to the left of the button's.
    const QPoint below = m_textSizeButton->mapToGlobal(
        QPoint(m_textSizeButton->width() - m_textSize->width(), m_textSizeButton->height() + 4));
    m_textSize->move(PopupPlacement::within(this, below, m_textSize->size()));
    m_textSize->show();
}

void ReaderAreaView::drawTextSizeLabel()
{
    // A large and a small "A" on one baseline, in the toolbar's ink.
    const qreal dpr = devicePixelRatioF();
    const QSize size = m_textSizeButton->iconSize();
    // The pixmap is sized in device pixels, while painting stays in logical ones: a 24 by 24 icon
    // at ratio 1.5 gets 36 by 36 pixels.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The ink is fixed into the pixmap here, so another theme or appearance needs a new drawing.
    painter.setPen(WidgetAppearance::resolve(m_services.design.themes.spec().ink, m_toolbar,
                                             m_services.design.appearance));
    QFont large = font();
    large.setPixelSize(16);
    large.setWeight(QFont::Medium);
    QFont small = large;
    small.setPixelSize(11);
    const QFontMetricsF largeMetrics(large);
    const QFontMetricsF smallMetrics(small);
    const qreal width
        = largeMetrics.horizontalAdvance(u'A') + 1 + smallMetrics.horizontalAdvance(u'A');
    // Centres the large letter by its capital height: in an icon 24 high with capitals of 12, the
    // baseline is at 18 and the letter spans 6 to 18.
    const qreal baseline = (size.height() + largeMetrics.capHeight()) / 2;
    qreal x = (size.width() - width) / 2;
    painter.setFont(large);
    painter.drawText(QPointF(x, baseline), QStringLiteral("A"));
    x += largeMetrics.horizontalAdvance(u'A') + 1;
    painter.setFont(small);
    painter.drawText(QPointF(x, baseline), QStringLiteral("A"));
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    m_textSizeButton->setIcon(QIcon(pixmap));
}

} // namespace folivo
