/*
 * Paints ready page images over the view's viewport and removes itself once they are out of date.
 * install() clears earlier covers, then creates, shows and lays out the new one; nothing watches
 * the view until startObserving() is called. Scroll, zoom, resize and the timer all end in
 * dismiss(), which runs once per cover and leaves deletion to the event loop.
 */
#include "reader/pdf/DarkReadingSwapCover.h"

#include "reader/pdf/FitAwarePdfView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace folivo {

DarkReadingSwapCover::DarkReadingSwapCover(const QList<PdfDarkSwapImages::CoverImage> &images,
                                           FitAwarePdfView *view)
    : QWidget(view->viewport())
    , m_view(view)
    , m_pages(images)
{
    setObjectName(QStringLiteral("readerPdf-darkSwapCover"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->viewport()->rect());
}

DarkReadingSwapCover *
DarkReadingSwapCover::install(const QList<PdfDarkSwapImages::CoverImage> &images,
                              FitAwarePdfView *view)
{
    if (!view)
        return nullptr;
    for (DarkReadingSwapCover *old :
         view->viewport()->findChildren<DarkReadingSwapCover *>(Qt::FindDirectChildrenOnly))
        old->dismiss(false);
    // Checked after the loop, so an empty list still clears the earlier covers.
    if (images.isEmpty())
        return nullptr;
    auto *cover = new DarkReadingSwapCover(images, view);
    cover->show();
    cover->raise();
    // May dismiss the cover at once when a page index is out of range; the caller then gets one
    // already hidden and awaiting deletion, which isDismissing() tells.
    cover->layoutPages();
    return cover;
}

void DarkReadingSwapCover::layoutPages()
{
    if (!m_view || m_dismissing)
        return;
    setGeometry(m_view->viewport()->rect());
    for (const PdfDarkSwapImages::CoverImage &page : m_pages) {
        if (page.pageIndex < 0 || page.pageIndex >= m_view->pageCount()) {
            dismiss(false);
            return;
        }
    }
    update();
}

void DarkReadingSwapCover::startObserving()
{
    if (!m_view || m_dismissing)
        return;
    auto go = [this] { dismiss(true); };
    m_observers.push_back(connect(m_view, &FitAwarePdfView::viewportChanged, this, go));
    m_observers.push_back(connect(m_view, &FitAwarePdfView::scaleChanged, this, go));
    m_observers.push_back(connect(m_view, &FitAwarePdfView::frameChanged, this, go));
    // Not kept in m_observers, so it still fires during a fade: after a scroll at 1100 ms the fade
    // runs to about 1250 ms, and the timeout at 1200 ms returns at the m_dismissing check.
    QTimer::singleShot(lifetimeMs, this, go);
}

void DarkReadingSwapCover::dismiss(bool animated)
{
    if (m_dismissing)
        return;
    m_dismissing = true;
    for (const QMetaObject::Connection &observer : m_observers)
        disconnect(observer);
    m_observers.clear();
    if (!animated) {
        hide();
        // Deferred because install() may still be walking its list of covers.
        deleteLater();
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1);
    setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(fadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    fade->start();
}

void DarkReadingSwapCover::paintEvent(QPaintEvent *)
{
    if (!m_view)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PdfDarkSwapImages::CoverImage &page : m_pages) {
        // Asked anew at each paint, so an image is stretched to wherever its page lies now.
        const QRectF r = m_view->pageRectInView(page.pageIndex);
        if (!r.isEmpty())
            painter.drawImage(r, page.image);
    }
}

} // namespace folivo
