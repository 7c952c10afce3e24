/*
 * Shows one book's cover by handing the book, its rectangle and any cached image to
 * BookCoverPainter. setBook stores the book and requests its image from the shared cache, and the
 * cache's signals bring a repaint when something is ready. The image is looked up again on each
 * paint rather than kept here, so the cache must outlive the widget.
 */
#include "library/view/BookJacketView.h"

#include "design/AppearanceManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/BookCoverPainter.h"

#include <QPainter>

namespace folivo {

BookJacketView::BookJacketView(DesignContext design, CoverImageCache &covers, CoverTier tier,
                               QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_covers(covers)
    , m_tier(tier)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The cache reports images for other books and tiers too, so only a match repaints. A book
    // without a cover path matches none.
    connect(&covers, &CoverImageCache::imageReady, this,
            [this](const QString &path, CoverTier tier) {
                if (tier == m_tier && m_book.coverPath == path)
                    update();
            });
    connect(&covers, &CoverImageCache::framedReady, this, qOverload<>(&QWidget::update));
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void BookJacketView::setBook(const Book &book)
{
    m_book = book;
    setAccessibleName(book.title);
    if (book.coverPath)
        m_covers.request(*book.coverPath, m_tier);
    update();
}

bool BookJacketView::showsImage() const
{
    return m_book.coverPath && m_covers.cachedImage(*m_book.coverPath, m_tier).has_value();
}

QRectF BookJacketView::coverRect() const
{
    // The tighter side decides: 300 by 300 gives a cover of 200 by 300 starting at x = 50.
    const qreal w = std::min<qreal>(width(), height() * 2.0 / 3.0);
    const qreal h = w * 1.5;
    return { (width() - w) / 2, (height() - h) / 2, w, h };
}

QSize BookJacketView::sizeHint() const
{
    const QSizeF target = CoverTiers::targetSize(m_tier);
    return target.toSize();
}

void BookJacketView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    std::optional<QImage> image;
    if (m_book.coverPath)
        image = m_covers.cachedImage(*m_book.coverPath, m_tier);
    // The painter gets a pointer into the local image, or null when the cache has none, so the
    // image has to live until this call returns.
    BookCoverPainter::paint(p, coverRect(), { m_book.id, m_book.title, m_book.author, m_book.tone },
                            image ? &*image : nullptr,
                            WidgetAppearance::of(this, m_design.appearance), devicePixelRatioF(),
                            m_covers);
}

} // namespace folivo
