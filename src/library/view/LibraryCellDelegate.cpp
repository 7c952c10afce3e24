/*
 * Paints the library's shelf, as a grid or as a list, and answers where in a cell things lie.
 * paint() picks one of five painters from the index's roles and m_grid; sizes, hit areas and
 * painting draw on the same geometry functions, so a change to one of these reaches the others.
 * Placeholders have layouts of their own here, as their text may wrap and make the cell taller.
 * Painting also records the rectangles of spinners and breathing badges, which the take functions
 * hand over and clear. Covers not yet decoded are requested while painting.
 */
#include "library/view/LibraryCellDelegate.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/view/BookCellLayout.h"
#include "library/view/BookCoverPainter.h"
#include "library/view/BookJacket.h"
#include "library/view/BookStatusPainter.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/BookListRowMeta.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/Clock.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

// Qt's pixel sizes are whole numbers, so fractions are rounded: 9.5 becomes 10, and 10.5 becomes
// 11. Text has to be measured with a font made here as well, or the rectangles won't fit what is
// drawn.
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

// Null for an index of another model, an invalid one, or a row past the end of the items. The
// painters and helpEvent() test for that before they use the book.
const LibraryBook *bookAt(const QModelIndex &index)
{
    const auto *model = qobject_cast<const LibraryItemModel *>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->items().size())
        return nullptr;
    return model->items().at(index.row()).book();
}

// Checked like bookAt(). sizeHint() takes null to mean that the cell needs no more than the
// standard height.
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
// row's would be cut at the top of the shelf). A failed file's cell is
// taller than a book's, by as much as its message needs.
QRectF gridCell(const QRect &item)
{
    // sizeHint() adds rowSpacing to the cell's height and this takes it off again, half above and
    // half below. An item 160 wide gets a left margin of (160 - 120) / 2 = 20.
    return { item.left() + (item.width() - LibraryShelfMetrics::columnWidth) / 2,
             item.top() + LibraryShelfMetrics::rowSpacing / 2, LibraryShelfMetrics::columnWidth,
             std::max(LibraryShelfMetrics::gridCellHeight(),
                      item.height() - LibraryShelfMetrics::rowSpacing) };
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
    // The font must carry a pixel size, since a font set in points reports -1 here. With size 11
    // and minScale 0.8, text 100 wide in a 90 wide box gets 11 x 0.9 = 9.9, so 10; in a 50 wide
    // box it stops at 8.8, so 9, and the rest is cut.
    const qreal size = font.pixelSize();
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > rect.width() && width > 0)
        font.setPixelSize(qMax(1, qRound(size * std::max(minScale, rect.width() / width))));
    drawElided(p, rect, text, font, color);
}

// A placeholder's controls: the grid's "Remove" button, the list's icon buttons.
constexpr qreal actionButtonSide = 24;
QFont actionFont() { return uiFont(9.5, QFont::Medium); }

// Lines of `text` no wider than `width`, broken between words (or inside a
// word longer than a line), from `topLeft`; painted when `p` is given.
// Returns their height.
qreal wrappedText(QPainter *p, const QPointF &topLeft, qreal width, const QString &text,
                  const QFont &font, const QColor &color = {})
{
    // The message's own line breaks stay breaks.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        // Leading goes between lines, not above the first one, so a single line measures just its
        // own height.
        if (height > 0)
            height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Measuring and painting share the layout above. The heights worked out in the make()
    // functions hold as long as the painter is given the same width, text and font.
    if (p) {
        p->save();
        p->setPen(color);
        layout.draw(p, topLeft);
        p->restore();
    }
    return height;
}

// What a failure says, the failure line and the advice (empty without one).
QString failureLine(const BookPlaceholderItem &item)
{
    // A failure without a message of its own shows the stage text instead, both when it is
    // measured and when it is drawn.
    return item.failureMessage.value_or(item.stageText);
}
QString adviceLine(const BookPlaceholderItem &item)
{
    return item.recoverySuggestion.value_or(QString());
}

QFont chipFont(qreal size) { return uiFont(size, QFont::Bold); }
qreal chipHeight(qreal size, qreal padding)
{
    // Has to agree with the height paintChip() works out from the same size and vertical padding,
    // because the rows are laid out before a chip is painted.
    return QFontMetricsF(chipFont(size)).height() + 2 * padding;
}

// A placeholder's grid cell from its top: the cover; under it the title and
// the format badge with the failure chip, then a failure's message and
// advice, whole, and its "Remove" button; or, in flight, the badge and the
// stage on one line.
struct PlaceholderGridLayout
{
    QRectF cover;
    QRectF title;
    // The vertical middle of the badge row; paintChip() and the stage's line are centred on it.
    qreal chipsCentre = 0;
    QRectF failure;
    // Stays a null rectangle without advice, which is how paintGridPlaceholder() knows to leave it
    // out.
    QRectF advice;
    QRectF action; // failed only
    // The lowest edge in the coordinates of topLeft; laid out from the origin, as sizeHint() does,
    // it is the cell's height.
    qreal bottom = 0;

    static constexpr qreal textInset = 2;
    static QFont titleFont() { return uiFont(12, QFont::Bold); }
    static QFont failureFont() { return uiFont(10.5, QFont::Medium); }
    static QFont adviceFont() { return uiFont(9.5, QFont::Normal); }
    static QFont stageFont() { return uiFont(10.5, QFont::Medium); }

    // sizeHint() calls this at the origin, the painter and placeholderActionRect() at the real
    // cell. The width must be the same in all three, or wrapped lines would outgrow the height
    // that was reserved.
    static PlaceholderGridLayout make(const QPointF &topLeft, qreal width,
                                      const BookPlaceholderItem &item)
    {
        PlaceholderGridLayout g;
        // Two to three, so a 120 wide cell has a cover 180 high.
        g.cover = QRectF(topLeft, QSizeF(width, width * 3 / 2));
        const qreal left = topLeft.x() + textInset;
        const qreal textWidth = std::max(0.0, width - 2 * textInset);
        qreal y = g.cover.bottom() + 8;
        g.title = QRectF(left, y, textWidth, QFontMetricsF(titleFont()).height());
        y = g.title.bottom() + (item.isFailed ? 4 : 5);
        // In flight the badge and the stage share a row as high as the taller of them. failure,
        // advice and action stay null.
        if (!item.isFailed) {
            const qreal row = std::max(chipHeight(9, 1), QFontMetricsF(stageFont()).height());
            g.chipsCentre = y + row / 2;
            g.bottom = y + row;
            return g;
        }
        const qreal chips = chipHeight(9, 1);
        g.chipsCentre = y + chips / 2;
        y += chips + 4;
        g.failure = QRectF(left, y, textWidth,
                           wrappedText(nullptr, {}, textWidth, failureLine(item), failureFont()));
        y = g.failure.bottom() + 4;
        if (const QString advice = adviceLine(item); !advice.isEmpty()) {
            g.advice = QRectF(left, y, textWidth,
                              wrappedText(nullptr, {}, textWidth, advice, adviceFont()));
            y = g.advice.bottom() + 4;
        }
        const QFontMetricsF action(actionFont());
        // The button sits 6 below the last text, 4 from y and 2 here. Its label is painted
        // centred, so the extra 12 and 6 leave 6 at either side and 3 above and below, unless
        // textWidth caps the button.
        g.action = QRectF(left, y + 2,
                          std::min(textWidth, action.horizontalAdvance(item.actionTitle()) + 12),
                          action.height() + 6);
        g.bottom = g.action.bottom();
        return g;
    }
};

// A placeholder's list row text column, top to bottom: the title, the
// badge row (with the failure chip, or the stage), then a failure's message
// and advice, whole.
struct PlaceholderRowText
{
    qreal titleHeight = 18;
    qreal chipsHeight = 0;
    qreal failureHeight = 0;
    qreal adviceHeight = 0;
    qreal stageHeight = 0;

    static QFont titleFont() { return uiFont(14, QFont::DemiBold); }
    static QFont failureFont() { return uiFont(12, QFont::Medium); }
    static QFont adviceFont() { return uiFont(11, QFont::Normal); }
    static QFont stageFont() { return uiFont(12, QFont::Medium); }

    // The stage gets its own narrower width, as it starts to the right of the badge, while failure
    // and advice use the whole column.
    static PlaceholderRowText make(const BookPlaceholderItem &item, qreal width, qreal stageWidth)
    {
        PlaceholderRowText t;
        t.chipsHeight = chipHeight(10, 1.5);
        if (item.isFailed) {
            t.failureHeight = wrappedText(nullptr, {}, width, failureLine(item), failureFont());
            if (const QString advice = adviceLine(item); !advice.isEmpty())
                t.adviceHeight = wrappedText(nullptr, {}, width, advice, adviceFont());
        } else {
            t.stageHeight = wrappedText(nullptr, {}, stageWidth, item.stageText, stageFont());
        }
        return t;
    }
    qreal height() const
    {
        // In flight the stage's lines start beside the badge.
        const qreal stageLine = QFontMetricsF(stageFont()).height();
        // The stage's first line is centred on the badge and further lines run below it. With a
        // badge 16 high, lines of 14 and a stage 42 high, that is 16 / 2 - 14 / 2 + 42 = 43, and
        // the column is 18 + 4 + 43 = 65 high.
        const qreal stage = stageHeight > 0
            ? std::max(chipsHeight, stageLine) / 2 - stageLine / 2 + stageHeight
            : 0.0;
        qreal h = titleHeight + 4 + std::max(chipsHeight, stage);
        // The gaps of 4 count just for parts that are there, in step with the y that
        // paintListPlaceholder() moves down.
        if (failureHeight > 0)
            h += 4 + failureHeight;
        if (adviceHeight > 0)
            h += 4 + adviceHeight;
        return h;
    }
};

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

// A chip's width: its text and the padding either side.
qreal chipWidth(const QString &text, qreal size, qreal padding)
{
    // stageLeft is derived from this before the badge is drawn, so it must match the width
    // paintChip() returns.
    return QFontMetricsF(chipFont(size)).horizontalAdvance(text) + 2 * padding;
}

// A placeholder's list row: at its end a failure's trash button, or a file
// in flight's spinner (while it has a fraction) and stage again, quieter,
// before its cancel button; the text column between the cover and those.
struct PlaceholderRowLayout
{
    ListRowGeometry geometry;
    QRectF action;
    QRectF trailingStage; // in flight
    QRectF ring; // in flight, with a fraction
    qreal textLeft = 0;
    qreal textRight = 0;
    qreal stageLeft = 0; // in flight, after the badge
    PlaceholderRowText text;

    static PlaceholderRowLayout make(const QRect &rect, const BookPlaceholderItem &item)
    {
        PlaceholderRowLayout r;
        // Laid out as outside selection mode, whatever the mode is: placeholders show no selection
        // mark in the list.
        r.geometry = ListRowGeometry::make(rect, false);
        const ListRowGeometry &g = r.geometry;
        // A square of 24 at the right end of the status area, centred on its height; the painter
        // draws its smaller icon in the middle of it.
        r.action = QRectF(g.status.right() - actionButtonSide,
                          g.status.center().y() - actionButtonSide / 2, actionButtonSide,
                          actionButtonSide);
        r.textLeft = g.title.left();
        r.textRight = g.title.right();
        if (!item.isFailed) {
            // The stage takes its natural width and 1 more against rounding, but no more than a
            // third of the title's: 140 of text beside a title 300 wide gets 100 and is cut.
            const qreal width = std::min(
                QFontMetricsF(PlaceholderRowText::stageFont()).horizontalAdvance(item.stageText)
                    + 1,
                g.title.width() / 3);
            // Placed from the right end inwards. With the button's left edge at 500 and a stage 60
            // wide, the stage spans 432 to 492, the ring 410 to 424, and with a ring the text ends
            // at 402 or before.
            r.trailingStage
                = QRectF(r.action.left() - 8 - width, r.action.top(), width, r.action.height());
            r.textRight
                = std::min(r.textRight, r.trailingStage.left() - LibraryShelfMetrics::listSpacing);
            if (item.progress) {
                r.ring = QRectF(r.trailingStage.left() - 8 - 14, r.action.center().y() - 7, 14, 14);
                r.textRight = std::min(r.textRight, r.ring.left() - 8);
            }
            // Size 10 and padding 5 are those paintListPlaceholder() passes for the badge; 8 is
            // the gap after it.
            r.stageLeft = r.textLeft + chipWidth(formatBadge(item), 10, 5) + 8;
        }
        // Narrow rows can push textRight past textLeft, so widths stop at 0. For a failure
        // stageLeft is still 0, but make() does not use the stage width then.
        const qreal width = std::max(0.0, r.textRight - r.textLeft);
        r.text = PlaceholderRowText::make(item, width, std::max(0.0, r.textRight - r.stageLeft));
        return r;
    }
};

} // namespace

// The rectangle is worked out afresh from the item's own, so it matches what the painters draw
// without anything being remembered. Empty in the grid while a file is in flight, where no button
// is drawn; the list has one in both states.
QRectF LibraryCellDelegate::placeholderActionRect(const QRect &itemRect,
                                                  const BookPlaceholderItem &item) const
{
    if (m_grid) {
        if (!item.isFailed)
            return {};
        const QRectF cell = gridCell(itemRect);
        return PlaceholderGridLayout::make(cell.topLeft(), cell.width(), item).action;
    }
    return PlaceholderRowLayout::make(itemRect, item).action;
}

// In the grid the text and the button below the cover are left out. In the list the row includes
// the action button, so a point on the button lies in both rectangles.
QRectF LibraryCellDelegate::placeholderTapRect(const QRect &itemRect) const
{
    if (m_grid)
        return GridCellGeometry::make(gridCell(itemRect), false).cover;
    return QRectF(itemRect);
}

// Gathers what the status painter needs for a book. The accent isn't set here; paintGridBook()
// adds it. Though const, this notes markBox as a spinner's place, so it belongs to painting and
// not to a mere query.
BookStatusPainter::Inputs LibraryCellDelegate::statusInputs(const QString &bookId,
                                                            const BookDisplayModel &display,
                                                            const QRectF &markBox) const
{
    BookStatusPainter::Inputs in;
    in.cloud
        = BookCloudMark::content(display.download, m_controller.states().isLocallyReadable(bookId));
    if (display.download)
        in.fraction = display.download->fraction;
    in.digest = TongduGridBadge::badgeState(m_controller.states().digestFacts(bookId));
    in.now = m_controller.clock().now();
    if (m_grid)
        in.digestStyle = TongduGridBadge::Style::coverChip;
    if (in.cloud == BookCloudMark::Content::spinner)
        m_spinners.append(markBox.toAlignedRect());
    return in;
}

// The same geometry calls as in the painters, so the areas agree with what is drawn provided
// selectionMode is the current one.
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
    // The swap hands the list over and leaves an empty one for the next paint to fill. A badge
    // painted twice in between is listed twice.
    QList<QRect> rects;
    rects.swap(m_breathers);
    return rects;
}

// A ring of side 14 centred on (100, 100) is noted as the square from 91 to 109; toAlignedRect()
// widens fractions outwards to whole pixels.
void LibraryCellDelegate::rememberSpinner(const QPointF &centre, qreal side) const
{
    // With room for the ring's stroke.
    m_spinners.append(
        QRectF(centre.x() - side / 2 - 2, centre.y() - side / 2 - 2, side + 4, side + 4)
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
    // paintGridBook() and paintListBook() unpack these four by position, so their order counts.
    // Without a widget the ratio is 1; an invalid index, as the import entry passes, reads as not
    // selected.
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

QSize LibraryCellDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    using namespace LibraryShelfMetrics;
    const BookPlaceholderItem *item = placeholderAt(index);
    if (m_grid) {
        const int width = std::max(m_gridItemWidth, int(columnWidth));
        qreal cell = gridCellHeight();
        if (item)
            cell = std::max(cell, PlaceholderGridLayout::make({}, columnWidth, *item).bottom);
        return { width, int(std::ceil(cell + rowSpacing)) };
    }
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int width = view ? view->viewport()->width() : 600;
    if (!item)
        return { width, int(listRowHeight()) };
    // Wrapping depends on the row's width, so the text is laid out once here to learn its height,
    // and the hint changes with the viewport's width. The 600 above stands in when no view is
    // given.
    const PlaceholderRowLayout row
        = PlaceholderRowLayout::make(QRect(0, 0, width, int(listRowHeight())), *item);
    // The same padding paintListPlaceholder() takes off before it centres the column.
    const qreal text = row.text.height() + 2 * listRowPaddingV;
    return { width, int(std::ceil(std::max(listRowHeight(), text))) };
}

bool LibraryCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const LibraryBook *book = bookAt(index);
    // Titles are shown for books in the grid, where the painter draws no title under the cover;
    // anything else gets the default help.
    if (event->type() != QEvent::ToolTip || !m_grid || !book)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRectF cover = GridCellGeometry::make(gridCell(option.rect),
                                                m_controller.selection().isInSelectionMode())
                             .cover;
    // Event and option.rect are both in the viewport's coordinates. Off the cover the event is
    // still reported as handled, so the default tooltip doesn't appear.
    if (!cover.contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), book->title, view->viewport(), cover.toAlignedRect());
    return true;
}

// The result points to holder, which must outlive its use. Null means that no path is known or
// that the image isn't held; in the second case a decode is requested, and as the cache ignores a
// key already in flight, repeated painting doesn't pile up jobs.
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
    // The import entry is tested first, so it is painted as such whatever its placeholder role
    // says.
    if (entry.isValid())
        paintImportEntry(*painter, option, LibraryImportEntry(entry.toInt()));
    else if (m_grid)
        placeholder ? paintGridPlaceholder(*painter, option, index)
                    : paintGridBook(*painter, option, index);
    else
        placeholder ? paintListPlaceholder(*painter, option, index)
                    : paintListBook(*painter, option, index);
    // Drawn last, over the cell's content, and 1 inside the frame so that the stroke is not cut at
    // the item's edge.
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
        // Qt counts dashes in pen widths, so dividing by 1.5 gives 5 on and 4 off.
        pen.setDashPattern({ 5 / 1.5, 4 / 1.5 });
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half the pen's width inwards, which keeps the outer edge of the stroke on the jacket's
        // edge.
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
    const BookDisplayModel display = m_controller.states().displayModel(book->id);
    if (display.hasConflict)
        BookCoverPainter::paintConflictBadge(p, g.conflictBadge, dpr);

    // A status line takes the place of the reading progress. A book without progress shows the
    // label for 0.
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
    // After the cover and its badges, so these don't cover the ring. The pen is 3 wide, and the
    // inset of 1.5 keeps the stroke within g.ring.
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
    const BookDisplayModel display = m_controller.states().displayModel(book->id);
    const ListRowGeometry g = ListRowGeometry::make(option.rect, selectionMode);

    // The tint comes first, because filling the row later would lay it over the cover and the
    // text.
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
    // x is shared by the parts: a text that is drawn moves it by its full width, even when cut. In
    // a strip of 200, text of 80 puts the next at 90; one of 120 gets the 110 that are left and
    // moves x to 220, and what follows is skipped.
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
        // The badge is drawn whole or not at all. When it doesn't fit, x stays put and the facts
        // begin in its place.
        if (badge.right() <= rect.right()) {
            p.setPen(Qt::NoPen);
            p.setBrush(LibraryColors::pillFill().resolve(a));
            p.drawRoundedRect(badge, 3, 3);
            drawElided(p, badge, label, font, muted, Qt::AlignCenter);
            x += width + spacing;
        }
    }
    const QFont factFont = uiFont(metaSize, QFont::Normal);
    for (const QString &fact : BookListRowMeta::metaParts(book, m_controller.clock().now()))
        text(fact, factFont, muted);
}

namespace {

// What a placeholder shows of its file in either view: a generated jacket for
// its name, faded (more when failed), and the spinner over it in flight.
void paintPlaceholderJacket(QPainter &p, const QRectF &rect, qreal radius,
                            const BookPlaceholderItem &item, qreal spinnerSide,
                            const QColor &spinnerColor, const QDateTime &now)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    p.setClipPath(clip);
    p.setOpacity(item.isFailed ? 0.75 : 0.85);
    BookJacket::paint(p, rect, item.displayTitle(), QString(),
                      BookJacket::colors(item.id, std::nullopt));
    // Ends the clip and the fading before the ring, which is not faded with the jacket.
    p.restore();
    if (!item.isFailed) {
        const QRectF box(rect.center().x() - spinnerSide / 2, rect.center().y() - spinnerSide / 2,
                         spinnerSide, spinnerSide);
        BookStatusPainter::paintRing(p, box, std::nullopt, now, spinnerColor);
    }
}

// A small rounded chip of bold text; returns its width.
qreal paintChip(QPainter &p, const QPointF &leftCentre, const QString &text, qreal size,
                const QSizeF &padding, const QColor &ink, const QColor &fill)
{
    // leftCentre is the middle of the chip's left edge, and the returned width lets the caller
    // place what follows. An 80 wide text with padding 5 returns 90.
    const QFont font = uiFont(size, QFont::Bold);
    const QFontMetricsF metrics(font);
    const QRectF chip(leftCentre.x(),
                      leftCentre.y() - (metrics.height() + 2 * padding.height()) / 2,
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

} // namespace

void LibraryCellDelegate::paintPlaceholderCover(QPainter &p, const QRectF &rect, qreal radius,
                                                const BookPlaceholderItem &item,
                                                qreal spinnerSide) const
{
    paintPlaceholderJacket(p, rect, radius, item, spinnerSide, QColor(255, 255, 255, 230),
                           m_controller.clock().now());
    // The same condition under which the ring was drawn, so a failed file notes no spinner.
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
    const QRectF frame = gridCell(option.rect);
    // The layout sizeHint() measured, now at the cell's place. gridCell() is as wide as
    // columnWidth, so the lines break where they did then.
    const PlaceholderGridLayout g
        = PlaceholderGridLayout::make(frame.topLeft(), frame.width(), *item);
    const QColor secondary = LibraryColors::mutedGrey().resolve(a);
    const QColor danger = Theme::Colors::danger().resolve(a);
    const QColor chipFill = LibraryColors::pillFill().resolve(a);
    paintPlaceholderCover(p, g.cover, 8, *item, 22);
    drawElided(p, g.title, item->displayTitle(), PlaceholderGridLayout::titleFont(),
               m_design.themes.spec().ink.resolve(a));
    const QPointF chips(g.title.left(), g.chipsCentre);
    // 9 and (4, 1) repeat the chipHeight(9, 1) used for the layout; change them together.
    const qreal badge
        = paintChip(p, chips, formatBadge(*item), 9, QSizeF(4, 1), secondary, chipFill);
    const qreal next = chips.x() + badge + 4;
    if (!item->isFailed) {
        const qreal line = QFontMetricsF(PlaceholderGridLayout::stageFont()).height();
        // One line, cut at the title's right edge, since the layout reserved a single row for it.
        drawElided(p, QRectF(next, g.chipsCentre - line / 2, g.title.right() - next, line),
                   item->stageText, PlaceholderGridLayout::stageFont(),
                   m_design.themes.accent().resolve(a));
        return;
    }
    paintChip(p, QPointF(next, chips.y()), importFailedText(), 9, QSizeF(4, 1), danger,
              dangerFill(danger));
    wrappedText(&p, g.failure.topLeft(), g.failure.width(), failureLine(*item),
                PlaceholderGridLayout::failureFont(), danger);
    if (!g.advice.isEmpty())
        wrappedText(&p, g.advice.topLeft(), g.advice.width(), adviceLine(*item),
                    PlaceholderGridLayout::adviceFont(), secondary);
    p.setPen(Qt::NoPen);
    p.setBrush(chipFill);
    p.drawRoundedRect(g.action, 4, 4);
    drawElided(p, g.action, item->actionTitle(), actionFont(), secondary, Qt::AlignCenter);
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
    const PlaceholderRowLayout r = PlaceholderRowLayout::make(option.rect, *item);
    const QColor muted = LibraryColors::mutedGrey().resolve(a);
    const QColor danger = Theme::Colors::danger().resolve(a);
    const QColor chipFill = LibraryColors::pillFill().resolve(a);
    paintPlaceholderCover(p, r.geometry.thumbnail, 4, *item, 16);
    const qreal iconSize = item->isFailed ? 12 : 10;
    const QString symbol = item->isFailed ? QStringLiteral("trash") : QStringLiteral("xmark");
    p.drawPixmap(QRectF(r.action.center().x() - iconSize / 2, r.action.center().y() - iconSize / 2,
                        iconSize, iconSize),
                 IconLibrary::pixmap(symbol, iconSize, item->isFailed ? danger : muted, dpr),
                 QRectF());
    if (!item->isFailed) {
        drawElided(p, r.trailingStage, item->stageText, PlaceholderRowText::stageFont(), muted,
                   Qt::AlignRight | Qt::AlignVCenter);
        // The ring's rectangle is set just when the item has a progress; without it the spinner on
        // the cover is the only one.
        if (!r.ring.isEmpty()) {
            BookStatusPainter::paintRing(p, r.ring, std::nullopt, m_controller.clock().now(),
                                         muted);
            rememberSpinner(r.ring.center(), r.ring.width());
        }
    }
    // The text column, centred on the row.
    const qreal left = r.textLeft;
    const qreal width = std::max(0.0, r.textRight - left);
    const PlaceholderRowText &t = r.text;
    const QRectF inner = QRectF(option.rect)
                             .adjusted(0, LibraryShelfMetrics::listRowPaddingV, 0,
                                       -LibraryShelfMetrics::listRowPaddingV);
    // Centred, but not above the padding: text of 60 in an inner height of 80 starts 10 down,
    // while text taller than that starts at the top.
    qreal y = std::max(inner.top(), inner.center().y() - t.height() / 2);
    drawElided(p, QRectF(left, y, width, t.titleHeight), item->displayTitle(),
               PlaceholderRowText::titleFont(), m_design.themes.spec().ink.resolve(a));
    y += t.titleHeight + 4;
    // The badge beside the stage's first line, or beside the failure chip.
    const qreal stageLine = QFontMetricsF(PlaceholderRowText::stageFont()).height();
    // height() counts the same row: the taller of badge and stage line holds the first line, and
    // the rest of a wrapped stage goes below.
    const qreal firstLine = item->isFailed ? t.chipsHeight : std::max(t.chipsHeight, stageLine);
    const QPointF chips(left, y + firstLine / 2);
    const qreal badge
        = paintChip(p, chips, formatBadge(*item), 10, QSizeF(5, 1.5), muted, chipFill);
    if (!item->isFailed) {
        // Half a line above the row's centre, which puts the first line level with the badge. The
        // width is the one the stage was measured with.
        wrappedText(&p, QPointF(r.stageLeft, chips.y() - stageLine / 2),
                    std::max(0.0, r.textRight - r.stageLeft), item->stageText,
                    PlaceholderRowText::stageFont(), m_design.themes.accent().resolve(a));
        return;
    }
    const qreal chipsRow = t.chipsHeight;
    paintChip(p, QPointF(left + badge + 6, chips.y()), importFailedText(), 10, QSizeF(5, 1.5),
              danger, dangerFill(danger));
    // The failed row is as high as its chips, and y moves down by the measured heights, so the
    // messages do not overlap.
    y += chipsRow + 4;
    wrappedText(&p, QPointF(left, y), width, failureLine(*item), PlaceholderRowText::failureFont(),
                danger);
    y += t.failureHeight + 4;
    if (t.adviceHeight > 0)
        wrappedText(&p, QPointF(left, y), width, adviceLine(*item),
                    PlaceholderRowText::adviceFont(), muted);
}

} // namespace folivo
