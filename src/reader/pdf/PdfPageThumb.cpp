/*
 * Shows a page image that a coroutine fetches, from the cache if it is there and otherwise from
 * the renderer. load starts the coroutine with a token, and cancelLoad cancels that token, which
 * the coroutine checks once the renderer answers. m_loading keeps a second load from starting
 * while one runs.
 */
#include "reader/pdf/PdfPageThumb.h"

#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace folivo {

PdfPageThumb::PdfPageThumb(DarkReadingPDFDocument &document, int pageIndex, double ratio,
                           PdfThumbCache &cache, PdfThumbRenderer &renderer, QWidget *parent)
    : QWidget(parent)
    , m_document(&document)
    , m_pageIndex(pageIndex)
    , m_ratio(ratio)
    , m_cache(cache)
    , m_renderer(renderer)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

PdfPageThumb::~PdfPageThumb() { cancelLoad(); }

void PdfPageThumb::setColorAppearance(const Appearance &appearance)
{
    m_appearance = appearance;
    update();
}

void PdfPageThumb::load()
{
    if (!m_image.isNull() || m_loading || !m_document)
        return;
    m_loading = true;
    // A token cancelled by an earlier cancelLoad would make this load drop its result.
    m_token = CancellationToken();
    // The task is not awaited. It runs at once up to its first co_await, so a cached image is set
    // and announced before load returns.
    loadTask(m_token);
}

void PdfPageThumb::cancelLoad()
{
    if (!m_loading)
        return;
    m_token.cancel();
    m_loading = false;
}

QCoro::Task<> PdfPageThumb::loadTask(CancellationToken token)
{
    QPointer<PdfPageThumb> self(this);
    const QString key = PdfThumbCache::key(*m_document, m_pageIndex);
    if (std::optional<QImage> cached = m_cache.object(key)) {
        m_image = *cached;
        m_loading = false;
        update();
        Q_EMIT imageLoaded(m_pageIndex);
        co_return;
    }
    if (m_pageIndex >= m_document->pageCount()) {
        m_loading = false;
        co_return;
    }
    // What the drawing needs is read before the await, since the widget may be destroyed during
    // it; afterwards it is reached through self.
    const QString path = m_document->path();
    const bool inverted = m_document->isInverted();
    // The ratio is width over height: 0.75 gives 180 x 240. The floor of 0.01 avoids a division by
    // zero and limits the height to 18,000.
    const QSizeF size(renderWidth, renderWidth / std::max(m_ratio, 0.01));
    const qreal dpr = devicePixelRatioF();
    PdfThumbRenderer &renderer = m_renderer;
    PdfThumbCache &cache = m_cache;
    const int pageIndex = m_pageIndex;
    std::optional<QImage> image
        = co_await renderer.render(path, inverted, pageIndex, size, dpr, token);
    // Returns without touching m_loading, which may by now belong to a newer load.
    if (token.isCancelled() || !self)
        co_return;
    self->m_loading = false;
    if (!image)
        co_return;
    cache.store(*image, key);
    self->m_image = *image;
    self->update();
    Q_EMIT self->imageLoaded(pageIndex);
}

void PdfPageThumb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(clip);
    painter.fillRect(rect(), ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0").resolve(m_appearance));
    if (!m_image.isNull())
        painter.drawImage(QRectF(rect()), m_image);
}

} // namespace folivo
