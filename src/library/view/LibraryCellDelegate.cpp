#include "library/view/LibraryCellDelegate.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/BookCellLayout.h"
#include "library/view/BookCoverPainter.h"
#include "library/view/BookJacket.h"
#include "library/view/BookStatusPainter.h"
#include "library/view/LibraryColors.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/BookListRowMeta.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace folivo {

namespace {

QFont uiFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QColor toneColor(BookStatusLine::Tone tone, const ThemeManager &themes, const Appearance &a)
{
    switch (tone) {
    case BookStatusLine::Tone::accent:
        return themes.accent().resolve(a);
    case BookStatusLine::Tone::danger:
        return Theme::Colors::danger().resolve(a);
    case BookStatusLine::Tone::muted:
        break;
    }
    return LibraryColors::mutedGrey().resolve(a);
}

const LibraryBook *bookAt(const QModelIndex &index)
{
    const auto *model = qobject_cast<const LibraryItemModel *>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->items().size())
        return nullptr;
    return model->items().at(index.row()).book();
}

const BookPlaceholderItem *placeholderAt(const QModelIndex &index)
{
    const auto *model = qobject_cast<const LibraryItemModel *>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->items().size())
        return nullptr;
    return model->items().at(index.row()).placeholderItem();
}

// A placeholder author ("Unknown") is left off the jacket.
BookCoverPainter::Cover coverOf(const LibraryBook &book)
{
    const QString author = book.author.trimmed();
    return { book.id, book.title, BookListRowMeta::showsAuthor(author) ? author : QString(),
             book.tone };
}

// The cell's 120-point column centred in the grid's item rectangle.
// A grid item is its cell with half the row spacing above and below: a
// selected cover's ring, 4 outside it, is drawn inside the item (the first
// row's would be cut at the top of the shelf).
QRectF gridCell(const QRect &item)
{
    return { item.left() + (item.width() - LibraryShelfMetrics::columnWidth) / 2,
             item.top() + LibraryShelfMetrics::rowSpacing / 2, LibraryShelfMetrics::columnWidth,
             LibraryShelfMetrics::gridCellHeight() };
}

void drawElided(QPainter &p, const QRectF &rect, const QString &text, const QFont &font,
                const QColor &color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, int(align),
               QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()));
}

// One line that shrinks down to `minScale` of its size before it is cut.
void drawFitted(QPainter &p, const QRectF &rect, const QString &text, QFont font,
                const QColor &color, qreal minScale)
{
    const qreal size = font.pixelSize();
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > rect.width() && width > 0)
        font.setPixelSize(qMax(1, qRound(size * std::max(minScale, rect.width() / width))));
    drawElided(p, rect, text, font, color);
}

// A placeholder's controls: the grid's "Remove" pill, the list's icon buttons.
constexpr qreal actionPillHeight = 18;
constexpr qreal actionPillPadding = 6;
constexpr qreal actionButtonSide = 24;
QFont actionFont() { return uiFont(10, QFont::Medium); }

} // namespace

QRectF LibraryCellDelegate::placeholderActionRect(const QRect &itemRect,
                                                  const BookPlaceholderItem &item) const
{
    if (m_grid) {
        if (!item.isFailed)
            return {};
        const GridCellGeometry g = GridCellGeometry::make(gridCell(itemRect), false);
        const qreal width = QFontMetricsF(actionFont()).horizontalAdvance(item.actionTitle())
            + 2 * actionPillPadding;
        return { g.status.right() - width, g.status.center().y() - actionPillHeight / 2, width,
                 actionPillHeight };
    }
    const ListRowGeometry g = ListRowGeometry::make(itemRect, false);
    return { g.status.right() - actionButtonSide, g.status.center().y() - actionButtonSide / 2,
             actionButtonSide, actionButtonSide };
}

QRectF LibraryCellDelegate::placeholderTapRect(const QRect &itemRect) const
{
    if (m_grid)
        return GridCellGeometry::make(gridCell(itemRect), false).cover;
    return QRectF(itemRect);
}

BookStatusPainter::Inputs LibraryCellDelegate::statusInputs(const QString &bookId,
                                                            const BookDisplayModel &display,
                                                            const QRectF &markBox) const
{
    BookStatusPainter::Inputs in;
    in.cloud = BookCloudMark::content(display.download, m_controller.isLocallyReadable(bookId));
    if (display.download)
        in.fraction = display.download->fraction;
    in.digest = TongduGridBadge::badgeState(m_controller.digestFacts(bookId));
    in.now = QDateTime::currentDateTimeUtc();
    if (m_grid)
        in.digestStyle = TongduGridBadge::Style::coverChip;
    if (in.cloud == BookCloudMark::Content::spinner)
        m_spinners.append(markBox.toAlignedRect());
    return in;
}

BookStatusTrailing::Geometry LibraryCellDelegate::trailingGeometry(const QRect &itemRect,
                                                                   bool selectionMode) const
{
    if (m_grid)
        return GridCellGeometry::make(gridCell(itemRect), selectionMode).trailing;
    return ListRowGeometry::make(itemRect, selectionMode).trailing;
}

QRectF LibraryCellDelegate::conflictBadgeRect(const QRect &itemRect, bool selectionMode) const
{
    if (m_grid)
        return GridCellGeometry::make(gridCell(itemRect), selectionMode).conflictBadge;
    return ListRowGeometry::make(itemRect, selectionMode).conflictBadge;
}

QList<QRect> LibraryCellDelegate::takeBreathingRects() const
{
    QList<QRect> rects;
    rects.swap(m_breathers);
    return rects;
}

void LibraryCellDelegate::rememberSpinner(const QPointF &centre, qreal side) const
{
    // With room for the ring's stroke.
    m_spinners.append(QRectF(centre.x() - side / 2 - 2, centre.y() - side / 2 - 2, side + 4,
                             side + 4)
                          .toAlignedRect());
}

QList<QRect> LibraryCellDelegate::takeSpinnerRects() const
{
    QList<QRect> rects;
    rects.swap(m_spinners);
    return rects;
}

LibraryCellDelegate::CellState LibraryCellDelegate::cellState(const QStyleOptionViewItem &option,
                                                              const QModelIndex &index) const
{
    return { WidgetAppearance::of(option.widget, m_design.appearance),
             option.widget ? option.widget->devicePixelRatioF() : 1.0,
             m_controller.selection().isInSelectionMode(),
             index.data(LibraryItemModel::IsSelectedRole).toBool() };
}

LibraryCellDelegate::LibraryCellDelegate(DesignContext design, LibraryController &controller,
                                         CoverImageCache &covers, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_design(design)
    , m_controller(controller)
    , m_covers(covers)
{
}

QSize LibraryCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    if (m_grid)
        return { int(LibraryShelfMetrics::columnWidth),
                 int(LibraryShelfMetrics::gridCellHeight() + LibraryShelfMetrics::rowSpacing) };
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int width = view ? view->viewport()->width() : 600;
    return { width, int(LibraryShelfMetrics::listRowHeight()) };
}

bool LibraryCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const LibraryBook *book = bookAt(index);
    if (event->type() != QEvent::ToolTip || !m_grid || !book)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRectF cover = GridCellGeometry::make(gridCell(option.rect),
                                                m_controller.selection().isInSelectionMode())
                             .cover;
    if (!cover.contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), book->title, view->viewport(), cover.toAlignedRect());
    return true;
}

const QImage *LibraryCellDelegate::coverImage(const QString &bookId, QImage &holder) const
{
    const auto path = m_coverPaths.constFind(bookId);
    if (path == m_coverPaths.constEnd())
        return nullptr;
    if (std::optional<QImage> image = m_covers.cachedImage(*path, CoverTier::standard)) {
        holder = *image;
        return &holder;
    }
    m_covers.request(*path, CoverTier::standard);
    return nullptr;
}

void LibraryCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const bool placeholder = index.data(LibraryItemModel::IsPlaceholderRole).toBool();
    const QVariant entry = index.data(LibraryItemModel::ImportEntryRole);
    if (entry.isValid())
        paintImportEntry(*painter, option, LibraryImportEntry(entry.toInt()));
    else if (m_grid)
        placeholder ? paintGridPlaceholder(*painter, option, index)
                    : paintGridBook(*painter, option, index);
    else
        placeholder ? paintListPlaceholder(*painter, option, index)
                    : paintListBook(*painter, option, index);
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        const Appearance a = WidgetAppearance::of(option.widget, m_design.appearance);
        QColor focus = m_design.themes.accent().resolve(a);
        focus.setAlphaF(0.5f);
        painter->setPen(QPen(focus, 1.5, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        const QRectF frame = m_grid ? gridCell(option.rect) : QRectF(option.rect);
        painter->drawRoundedRect(frame.adjusted(1, 1, -1, -1), 10, 10);
    }
    painter->restore();
}

void LibraryCellDelegate::paintImportEntry(QPainter &p, const QStyleOptionViewItem &option,
                                           LibraryImportEntry entry) const
{
    const CellState cell = cellState(option, QModelIndex());
    const Appearance &a = cell.appearance;
    const ImportEntryGeometry g = m_grid ? ImportEntryGeometry::grid(gridCell(option.rect))
                                         : ImportEntryGeometry::list(option.rect);
    BookCoverPainter::paintImportTile(p, g.jacket, a, cell.dpr);
    const QColor accent = m_design.themes.accent().resolve(a);
    if (m_grid && m_importHovered) {
        // The accent border over the jacket's own, drawn inside its edge.
        QColor border = accent;
        border.setAlphaF(0.7f);
        QPen pen(border, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({ 5 / 1.5, 4 / 1.5 });
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(g.jacket.adjusted(0.75, 0.75, -0.75, -0.75),
                          LibraryShelfMetrics::coverCorner, LibraryShelfMetrics::coverCorner);
    }
    const qreal size
        = m_grid ? ImportEntryGeometry::gridTitleSize : ImportEntryGeometry::listTitleSize;
    drawElided(p, g.title, LibraryImportEntries::title(entry), uiFont(size, QFont::Normal),
               m_importHovered ? accent : LibraryColors::mutedGrey().resolve(a));
}

void LibraryCellDelegate::paintGridBook(QPainter &p, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    const LibraryBook *book = bookAt(index);
    if (!book)
        return;
    const auto [a, dpr, selectionMode, selected] = cellState(option, index);
    const GridCellGeometry g = GridCellGeometry::make(gridCell(option.rect), selectionMode);

    QImage holder;
    BookCoverPainter::paint(p, g.cover, coverOf(*book), coverImage(book->id, holder), a, dpr,
                            m_covers);
    const BookDisplayModel display = m_controller.displayModel(book->id);
    if (display.hasConflict)
        BookCoverPainter::paintConflictBadge(p, g.conflictBadge, dpr);

    if (const std::optional<BookStatusLine> line = display.statusLine())
        drawFitted(p, g.caption, line->text, uiFont(11, QFont::Bold),
                   toneColor(line->tone, m_design.themes, a), 0.8);
    else
        drawFitted(p, g.caption,
                   BookReadingProgressBar::progressLabel(book->progress ? book->progress->pct : 0),
                   uiFont(10.5, QFont::Medium), LibraryColors::mutedGrey().resolve(a), 0.7);

    BookStatusPainter::Inputs inputs = statusInputs(book->id, display, g.trailing.cloudMark);
    inputs.accent = m_design.themes.accent().resolve(a);
    if (inputs.digest == TongduGridBadge::BadgeState::processing)
        m_breathers.append(g.trailing.digestBadge.toAlignedRect());
    BookStatusPainter::paintTrailing(p, g.trailing, inputs, a, dpr);

    if (selectionMode)
        FolivoSelectionMark::paintMark(p, m_design.themes, g.selectionMark.topLeft(), selected, a,
                                       dpr);
    if (selected) {
        p.setPen(QPen(m_design.themes.accent().resolve(a), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(g.ring.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    }
}

void LibraryCellDelegate::paintListBook(QPainter &p, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    const LibraryBook *book = bookAt(index);
    if (!book)
        return;
    const auto [a, dpr, selectionMode, selected] = cellState(option, index);
    const BookDisplayModel display = m_controller.displayModel(book->id);
    const ListRowGeometry g = ListRowGeometry::make(option.rect, selectionMode);

    if (selected) {
        QColor tint = m_design.themes.accent().resolve(a);
        tint.setAlphaF(0.08f);
        p.fillRect(option.rect, tint);
    }
    if (selectionMode)
        FolivoSelectionMark::paintMark(p, m_design.themes, g.selectionMark.center() - QPointF(9, 9),
                                       selected, a, dpr);
    QImage holder;
    BookCoverPainter::paint(p, g.thumbnail, coverOf(*book), coverImage(book->id, holder), a, dpr,
                            m_covers, 5);
    if (display.hasConflict)
        BookCoverPainter::paintConflictBadge(p, g.conflictBadge, dpr);
    drawElided(p, g.title, book->title, uiFont(14, QFont::DemiBold),
               m_design.themes.spec().ink.resolve(a));
    paintMetaStrip(p, g.meta, *book, display.statusLine(), a);
    BookStatusPainter::paintTrailing(p, g.trailing,
                                     statusInputs(book->id, display, g.trailing.cloudMark), a, dpr);
}

void LibraryCellDelegate::paintMetaStrip(QPainter &p, const QRectF &rect, const LibraryBook &book,
                                         const std::optional<BookStatusLine> &status,
                                         const Appearance &a) const
{
    // The status first in its tone, the format badge, then the facts; 10
    // apart, no separators. What does not fit is cut at the strip's end.
    constexpr qreal metaSize = 12;
    constexpr qreal spacing = 10;
    const QColor muted = LibraryColors::mutedGrey().resolve(a);
    qreal x = rect.left();
    const auto text = [&](const QString &t, const QFont &font, const QColor &color) {
        if (x >= rect.right())
            return;
        const qreal width = QFontMetricsF(font).horizontalAdvance(t);
        const QRectF box(x, rect.top(), std::min(width + 1, rect.right() - x), rect.height());
        drawElided(p, box, t, font, color);
        x += width + spacing;
    };
    if (status)
        text(status->text, uiFont(metaSize, QFont::Medium),
             toneColor(status->tone, m_design.themes, a));
    if (const std::optional<QString> format = book.shownFormat(); format && x < rect.right()) {
        const QFont font = uiFont(metaSize - 2, QFont::Bold);
        const QString label = format->toUpper();
        const qreal width = QFontMetricsF(font).horizontalAdvance(label) + 10;
        const qreal height = QFontMetricsF(font).height() + 3;
        const QRectF badge(x, rect.center().y() - height / 2, width, height);
        if (badge.right() <= rect.right()) {
            p.setPen(Qt::NoPen);
            p.setBrush(LibraryColors::pillFill().resolve(a));
            p.drawRoundedRect(badge, 3, 3);
            drawElided(p, badge, label, font, muted, Qt::AlignCenter);
            x += width + spacing;
        }
    }
    const QFont factFont = uiFont(metaSize, QFont::Normal);
    for (const QString &fact : BookListRowMeta::metaParts(book, QDateTime::currentDateTimeUtc()))
        text(fact, factFont, muted);
}

namespace {

// What a placeholder shows of its file in either view: a generated jacket for
// its name, faded (more when failed), and the spinner over it in flight.
void paintPlaceholderJacket(QPainter &p, const QRectF &rect, qreal radius,
                            const BookPlaceholderItem &item, qreal spinnerSide,
                            const QColor &spinnerColor)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    p.setClipPath(clip);
    p.setOpacity(item.isFailed ? 0.75 : 0.85);
    BookJacket::paint(p, rect, item.displayTitle(), QString(),
                      BookJacket::colors(item.id, std::nullopt));
    p.restore();
    if (!item.isFailed) {
        const QRectF box(rect.center().x() - spinnerSide / 2, rect.center().y() - spinnerSide / 2,
                         spinnerSide, spinnerSide);
        BookStatusPainter::paintRing(p, box, std::nullopt, QDateTime::currentDateTimeUtc(),
                                     spinnerColor);
    }
}

// A small rounded chip of bold text; returns its width.
qreal paintChip(QPainter &p, const QPointF &leftCentre, const QString &text, qreal size,
                const QSizeF &padding, const QColor &ink, const QColor &fill)
{
    const QFont font = uiFont(size, QFont::Bold);
    const QFontMetricsF metrics(font);
    const QRectF chip(leftCentre.x(), leftCentre.y() - (metrics.height() + 2 * padding.height()) / 2,
                      metrics.horizontalAdvance(text) + 2 * padding.width(),
                      metrics.height() + 2 * padding.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(chip, 3, 3);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(chip, Qt::AlignCenter, text);
    p.restore();
    return chip.width();
}

QString formatBadge(const BookPlaceholderItem &item)
{
    return item.fileExtension.isEmpty() ? QStringLiteral("PDF") : item.fileExtension.toUpper();
}

QString importFailedText()
{
    return QCoreApplication::translate("BookPlaceholderItem", "Import failed");
}

QColor dangerFill(const QColor &danger)
{
    QColor fill = danger;
    fill.setAlphaF(0.08f);
    return fill;
}

} // namespace

void LibraryCellDelegate::paintPlaceholderCover(QPainter &p, const QRectF &rect, qreal radius,
                                                const BookPlaceholderItem &item,
                                                qreal spinnerSide) const
{
    paintPlaceholderJacket(p, rect, radius, item, spinnerSide, QColor(255, 255, 255, 230));
    if (!item.isFailed)
        rememberSpinner(rect.center(), spinnerSide);
}

void LibraryCellDelegate::paintGridPlaceholder(QPainter &p, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    const BookPlaceholderItem *item = placeholderAt(index);
    if (!item)
        return;
    const CellState cell = cellState(option, index);
    const Appearance &a = cell.appearance;
    const GridCellGeometry g = GridCellGeometry::make(gridCell(option.rect), false);
    const QColor secondary = LibraryColors::mutedGrey().resolve(a);
    const QColor danger = Theme::Colors::danger().resolve(a);
    paintPlaceholderCover(p, g.cover, 8, *item, 22);
    // The caption row: the title (a failure ends it with its "Remove" pill);
    // under it the format badge with the failure chip or the stage. The
    // failure's message and advice are the cell's tap message and tooltip.
    const QRectF action = placeholderActionRect(option.rect, *item);
    const qreal textRight = action.isEmpty() ? g.status.right() : action.left() - 4;
    drawElided(p, QRectF(g.caption.left(), g.caption.top(), textRight - g.caption.left(),
                         g.caption.height()),
               item->displayTitle(), uiFont(12, QFont::Bold),
               m_design.themes.spec().ink.resolve(a));
    if (!action.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(LibraryColors::pillFill().resolve(a));
        p.drawRoundedRect(action, 4, 4);
        p.setFont(actionFont());
        p.setPen(secondary);
        p.drawText(action, Qt::AlignCenter, item->actionTitle());
    }
    const QPointF second(g.caption.left(), g.caption.bottom() + 10);
    const qreal badge = paintChip(p, second, formatBadge(*item), 9, QSizeF(4, 1), secondary,
                                  LibraryColors::pillFill().resolve(a));
    const qreal next = second.x() + badge + 4;
    if (item->isFailed) {
        paintChip(p, QPointF(next, second.y()), importFailedText(), 9, QSizeF(4, 1), danger,
                  dangerFill(danger));
    } else {
        drawElided(p, QRectF(next, second.y() - 8, g.status.right() - next, 16), item->stageText,
                   uiFont(10.5, QFont::Medium), m_design.themes.accent().resolve(a));
    }
}

void LibraryCellDelegate::paintListPlaceholder(QPainter &p, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    const BookPlaceholderItem *item = placeholderAt(index);
    if (!item)
        return;
    const CellState cell = cellState(option, index);
    const Appearance &a = cell.appearance;
    const qreal dpr = cell.dpr;
    const ListRowGeometry g = ListRowGeometry::make(option.rect, false);
    const QColor muted = LibraryColors::mutedGrey().resolve(a);
    const QColor danger = Theme::Colors::danger().resolve(a);
    paintPlaceholderCover(p, g.thumbnail, 4, *item, 16);
    // At the row's end: a failure's trash button; a file in flight's
    // spinner (while it has a fraction) and stage again, quieter, before its
    // cancel button.
    const QRectF action = placeholderActionRect(option.rect, *item);
    const qreal iconSize = item->isFailed ? 12 : 10;
    const QString symbol = item->isFailed ? QStringLiteral("trash") : QStringLiteral("xmark");
    p.drawPixmap(QRectF(action.center().x() - iconSize / 2, action.center().y() - iconSize / 2,
                        iconSize, iconSize),
                 IconLibrary::pixmap(symbol, iconSize, item->isFailed ? danger : muted, dpr),
                 QRectF());
    qreal textRight = g.title.right();
    if (!item->isFailed) {
        const QFont font = uiFont(12, QFont::Medium);
        const qreal width = std::min(QFontMetricsF(font).horizontalAdvance(item->stageText) + 1,
                                     g.title.width() / 3);
        const QRectF trailing(action.left() - 8 - width, action.top(), width, action.height());
        drawElided(p, trailing, item->stageText, font, muted, Qt::AlignRight | Qt::AlignVCenter);
        textRight = std::min(textRight, trailing.left() - LibraryShelfMetrics::listSpacing);
        if (item->progress) {
            const QRectF ring(trailing.left() - 8 - 14, action.center().y() - 7, 14, 14);
            BookStatusPainter::paintRing(p, ring, std::nullopt, QDateTime::currentDateTimeUtc(),
                                         muted);
            rememberSpinner(ring.center(), ring.width());
            textRight = std::min(textRight, ring.left() - 8);
        }
    }
    // The text column: the title, the badge with the failure chip (and the
    // failure and its advice) or with the stage, centred on the row.
    const qreal left = g.title.left();
    const qreal width = std::max(0.0, textRight - left);
    const QFont failureFont = uiFont(12, QFont::Medium);
    const QFont adviceFont = uiFont(11, QFont::Normal);
    const QString failure = item->failureMessage.value_or(item->stageText);
    const QString advice = item->recoverySuggestion.value_or(QString());
    qreal height = 18 + 4 + 17;
    const qreal failureLine = QFontMetricsF(failureFont).height();
    const qreal adviceLine = QFontMetricsF(adviceFont).height();
    if (item->isFailed) {
        height += 4 + failureLine;
        if (!advice.isEmpty())
            height += 4 + adviceLine;
    }
    const QRectF inner = QRectF(option.rect).adjusted(0, LibraryShelfMetrics::listRowPaddingV, 0,
                                                       -LibraryShelfMetrics::listRowPaddingV);
    qreal y = std::max(inner.top(), inner.center().y() - height / 2);
    drawElided(p, QRectF(left, y, width, 18), item->displayTitle(), uiFont(14, QFont::DemiBold),
               m_design.themes.spec().ink.resolve(a));
    y += 18 + 4;
    const QPointF chips(left, y + 17.0 / 2);
    const qreal badge = paintChip(p, chips, formatBadge(*item), 10, QSizeF(5, 1.5), muted,
                                  LibraryColors::pillFill().resolve(a));
    if (item->isFailed) {
        paintChip(p, QPointF(left + badge + 6, chips.y()), importFailedText(), 10, QSizeF(5, 1.5),
                  danger, dangerFill(danger));
        y += 17 + 4;
        drawElided(p, QRectF(left, y, width, failureLine), failure, failureFont, danger);
        y += failureLine + 4;
        if (!advice.isEmpty())
            drawElided(p, QRectF(left, y, width, adviceLine), advice, adviceFont, muted);
    } else {
        const qreal stageLeft = left + badge + 8;
        drawElided(p, QRectF(stageLeft, y, std::max(0.0, textRight - stageLeft), 17),
                   item->stageText, uiFont(12, QFont::Medium), m_design.themes.accent().resolve(a));
    }
}

} // namespace folivo
