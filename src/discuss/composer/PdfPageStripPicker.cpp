/*
 * Shows the pages of a PDF as a scrolling row of clickable tiles and keeps them in step with the
 * ask menu's draft. A click goes to the menu alone; the highlight comes back through
 * draftPagesChanged and syncSelection, so the menu stays the one holder of the selection. Cached
 * images are set while the row is built, and the others are requested when showing or scrolling
 * brings their tile into view. A coroutine awaits the render and hands the image to the tile if
 * that tile still exists.
 */
#include "discuss/composer/PdfPageStripPicker.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace folivo {

namespace {

// With a tile 44 wide, the spacing puts neighbouring tiles 50 apart: page 1 starts at 14, page 2
// at 64, page 10 at 464.
constexpr int tileSpacing = 6;
constexpr int stripPadding = 14;

// One page of the strip: its tile (placeholder or thumbnail), the badge of a
// page in the reader, and its number.
class PageTile : public QAbstractButton
{
public:
    PageTile(DesignContext design, int page, bool current, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
        , m_page(page)
        , m_current(current)
    {
        // The width leaves 4 on both sides of the 36 wide thumbnail. The height of 72 is 4 above,
        // 50 of thumbnail, a gap of 4 and 14 for the number; paintEvent uses the same figures, so
        // change them together.
        setFixedSize(PdfPageStripPicker::thumbSize.width() + 8,
                     PdfPageStripPicker::thumbSize.height() + 22);
        setCursor(Qt::PointingHandCursor);
        // PageTile has no Q_OBJECT of its own, so the text is looked up in the picker's
        // translation context.
        setAccessibleName(PdfPageStripPicker::tr("Page %1").arg(page));
        setCheckable(false);
    }

    int page() const { return m_page; }
    // Fully shown: loaded and faded in.
    bool hasThumbnail() const { return !m_image.isNull() && m_imageOpacity >= 1.0; }
    bool hasImage() const { return !m_image.isNull(); }
    // Set when a render has been started for this tile, so that further scrolling does not start a
    // second one while the first is under way.
    bool requested = false;
    // A rendered page fades in; one taken from the cache shows at once.
    void setImage(const QImage &image, bool fade)
    {
        m_image = image;
        m_imageOpacity = fade ? 0.0 : 1.0;
        if (fade) {
            // The animation is a child of the tile and goes with it, so its callback cannot reach
            // a deleted tile.
            auto *animation = new QVariantAnimation(this);
            animation->setDuration(200);
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_imageOpacity = v.toReal();
                update();
            });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
        update();
    }
    void setSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor ink
            = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
        const QColor accent
            = WidgetAppearance::resolve(m_design.themes.spec().accent, this, m_design.appearance);
        const QColor tertiary
            = WidgetAppearance::resolve(DiscussColors::inkTertiary(), this, m_design.appearance);
        const QRectF tileRect(4, 4, PdfPageStripPicker::thumbSize.width(),
                              PdfPageStripPicker::thumbSize.height());
        QPainterPath clip;
        clip.addRoundedRect(tileRect, 3, 3);
        // The clip and the opacity are for the page picture alone; restore ends both before the
        // edge, badge and number are drawn.
        p.save();
        p.setOpacity(m_selected || m_current ? 1.0 : 0.75);
        p.setClipPath(clip);
        // The paper placeholder with its lines of text, giving way to the
        // thumbnail as it fades in.
        const qreal base = p.opacity();
        // Placeholder and thumbnail share the tile's opacity during the fade. Halfway through on a
        // plain tile (0.75), both are drawn at 0.375; without an image the placeholder gets the
        // full 0.75.
        p.setOpacity(base * (m_image.isNull() ? 1.0 : 1.0 - m_imageOpacity));
        p.fillRect(tileRect, QColor::fromRgbF(0.96f, 0.95f, 0.92f));
        const qreal lineWidth = tileRect.width() - 12;
        for (int i = 0; i < 6; ++i) {
            // The third and sixth lines are shortened to 18 of the 24 available, like the ends of
            // two paragraphs.
            const qreal w = (i == 2 || i == 5) ? std::min<qreal>(18, lineWidth) : lineWidth;
            QPainterPath line;
            line.addRoundedRect(QRectF(tileRect.left() + 6, tileRect.top() + 6 + i * 6, w, 2), 1,
                                1);
            p.fillPath(line, QColor(0, 0, 0, 26));
        }
        if (!m_image.isNull()) {
            // Fill the tile, cropping what overflows.
            const QSizeF scaled
                = QSizeF(m_image.size()).scaled(tileRect.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(tileRect.center().x() - scaled.width() / 2,
                                tileRect.center().y() - scaled.height() / 2, scaled.width(),
                                scaled.height());
            p.setOpacity(base * m_imageOpacity);
            p.drawImage(target, m_image);
        }
        p.restore();
        if (!m_selected) {
            // A hairline edge, so that a white page shows on a white menu.
            QColor edge = tertiary;
            edge.setAlphaF(edge.alphaF() * 0.45f);
            p.setPen(QPen(edge, 1));
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the rectangle shrinks by half the pen width to keep
            // the stroke inside the tile; the 2 wide selection stroke below shrinks by 1.
            p.drawRoundedRect(tileRect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        } else {
            p.setPen(QPen(accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(tileRect.adjusted(1, 1, -1, -1), 3, 3);
        }
        if (m_current) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_selected ? accent : ink);
            p.drawEllipse(QRectF(tileRect.right() - 3.5 + 3, tileRect.top() - 3.5 - 3 + 3, 7, 7));
        }
        QFont f = Theme::Typography::font(11, m_selected ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(m_selected ? accent : (m_current ? ink : tertiary));
        p.drawText(QRectF(0, tileRect.bottom() + 4, width(), 14), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(m_page));
    }

private:
    DesignContext m_design;
    int m_page;
    bool m_current;
    bool m_selected = false;
    QImage m_image;
    // Stays 1.0 while there is no image, which is why hasThumbnail also tests the image itself.
    qreal m_imageOpacity = 1.0;
};

// The parameters are taken by value because the coroutine outlives the call: its frame keeps its
// own copy of render, and the QPointer turns null if the tile is deleted during the wait. Without
// an image the placeholder stays.
QCoro::Task<void> loadThumbnail(QPointer<PageTile> tile,
                                std::function<QCoro::Task<std::optional<QImage>>(int)> render,
                                int page)
{
    const std::optional<QImage> image = co_await render(page);
    // A strip that closed meanwhile is not written.
    if (tile && image)
        tile->setImage(*image, true);
}

} // namespace

PdfPageStripPicker::PdfPageStripPicker(DesignContext design, AskMenuModel &menu,
                                       Thumbnails thumbnails, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_menu(menu)
    , m_thumbnails(std::move(thumbnails))
    , m_strip(new QScrollArea(this))
    , m_remove(new CapsuleButton(design, this))
{
    setObjectName(QStringLiteral("composer-page-strip"));
    setFixedWidth(width);
    const DiscussViewModel &model = menu.model();
    // At least one tile is made, even when the book reports no pages.
    const int pageCount = std::max(1, model.book().pdfPageCount());
    QList<qint64> current = model.book().currentPdfPages();
    // Sorted so that the scroll target is the lowest page in the reader: pages 7 and 6 give 6.
    // With none, the strip aims at page 1.
    std::sort(current.begin(), current.end());
    m_scrollTarget = current.isEmpty() ? 1 : int(current.first());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(14, 0, 14, 0);
    auto *title = new QLabel(tr("Ask about"), this);
    title->setFont(Theme::Typography::font(12, QFont::DemiBold));
    title->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(WidgetAppearance::resolve(design.themes.spec().ink, this, design.appearance)
                     .name(QColor::HexArgb)));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_remove->setCaption(tr("Remove attachment"), Theme::Typography::font(12));
    m_remove->setForeground(design.themes.spec().accent);
    // Read once, while the picker is built; nothing here updates it later.
    m_remove->setVisible(model.choices().lockedPdfPages().has_value());
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_menu.detachPages(); });
    titleRow->addWidget(m_remove);
    column->addLayout(titleRow);

    // Made without a parent, since setWidget below hands the row to the scroll area, which then
    // owns it and its tiles.
    auto *row = new QWidget;
    auto *tiles = new QHBoxLayout(row);
    tiles->setContentsMargins(stripPadding, 2, stripPadding, 2);
    tiles->setSpacing(tileSpacing);
    for (int page = 1; page <= pageCount; ++page) {
        auto *tile = new PageTile(design, page, current.contains(page), row);
        connect(tile, &QAbstractButton::clicked, this, [this, page] { m_menu.togglePage(page); });
        // Both thumbnail functions may be empty; they are tested before use, as calling an empty
        // std::function throws.
        if (m_thumbnails.cached) {
            if (std::optional<QImage> image = m_thumbnails.cached(page))
                tile->setImage(*image, false);
        }
        tiles->addWidget(tile, 0, Qt::AlignVCenter);
        m_tiles.insert(page, tile);
    }
    m_strip->setWidget(row);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 72 of a tile plus the row's margins of 2 above and below.
    m_strip->setFixedHeight(thumbSize.height() + 26);
    m_strip->setWidgetResizable(false);
    m_strip->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                          "{ background: transparent; }"));
    // The scroll area does not resize its widget, so the row takes its full width itself. Ten
    // pages need 28 + 440 + 54 = 522, wider than the 320 in view.
    row->adjustSize();
    column->addWidget(m_strip);
    connect(m_strip->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &PdfPageStripPicker::requestVisibleThumbnails);

    auto *hint = new QLabel(tr("Tap pages to add or remove (up to 10)"), this);
    hint->setFont(Theme::Typography::font(11));
    hint->setStyleSheet(
        QStringLiteral("color: %1; padding: 0 14px;")
            .arg(WidgetAppearance::resolve(DiscussColors::inkTertiary(), this, design.appearance)
                     .name(QColor::HexArgb)));
    column->addWidget(hint);

    connect(&m_menu, &AskMenuModel::draftPagesChanged, this, &PdfPageStripPicker::syncSelection);
    // The signal reports later changes; this call marks the pages already in the draft.
    syncSelection();
}

QList<int> PdfPageStripPicker::pagesWithThumbnails() const
{
    QList<int> pages;
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        if (static_cast<PageTile *>(it.value())->hasThumbnail())
            pages.append(it.key());
    }
    // QHash has no useful order, so the page numbers are sorted for the caller.
    std::sort(pages.begin(), pages.end());
    return pages;
}

void PdfPageStripPicker::syncSelection()
{
    const QList<qint64> &selected = m_menu.draftPages();
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
        static_cast<PageTile *>(it.value())->setSelected(selected.contains(it.key()));
}

void PdfPageStripPicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the picker again keeps the position the user scrolled to.
    if (m_scrolledOnce)
        return;
    m_scrolledOnce = true;
    // The timer is bound to this object, so a picker deleted within the delay is not called. Tiles
    // already in view are requested now, without waiting for the scroll.
    QTimer::singleShot(60, this, &PdfPageStripPicker::scrollToTarget);
    requestVisibleThumbnails();
}

void PdfPageStripPicker::scrollToTarget()
{
    QWidget *target = m_tiles.value(m_scrollTarget);
    // The reader may report a page that has no tile; the strip then stays where it is.
    if (!target)
        return;
    const int centre = target->geometry().center().x();
    // The scroll bar limits the value to its range. Page 10 has its centre at 485 and gives 485 -
    // 160 = 325; page 1 gives 35 - 160 = -125 and ends at 0.
    m_strip->horizontalScrollBar()->setValue(centre - m_strip->viewport()->width() / 2);
    // Needed besides the valueChanged connection, because setting the value the bar already has
    // emits no signal.
    requestVisibleThumbnails();
}

void PdfPageStripPicker::requestVisibleThumbnails()
{
    if (!m_thumbnails.render)
        return;
    // Scroll value and tile geometry both count from the row's left edge, so they compare
    // directly. A partly visible tile counts: at 325 the view reaches 645, which takes in pages 7
    // to 13.
    const int left = m_strip->horizontalScrollBar()->value();
    const int right = left + m_strip->viewport()->width();
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        auto *tile = static_cast<PageTile *>(it.value());
        const QRect g = tile->geometry();
        if (tile->hasImage() || tile->requested || g.right() < left || g.left() > right)
            continue;
        // Set before the call, since a QCoro task starts running at once. Dropping the returned
        // task does not cancel it.
        tile->requested = true;
        auto task = loadThumbnail(QPointer<PageTile>(tile), m_thumbnails.render, it.key());
        Q_UNUSED(task);
    }
}

} // namespace folivo
