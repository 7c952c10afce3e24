/*
 * Shows the library's items in one scrolling view that is either a wrapped grid or a single-column
 * list, and turns mouse, keyboard and menu input into calls on the controller. The delegate paints
 * the cells and supplies the rectangles of most of their controls, which hit testing and the
 * public frame methods then share. Selection lives in the controller; the view itself holds the
 * current index, the state of one press or marquee drag, and the rectangles of animated marks.
 * Each paint renews those rectangles, and they decide whether the two animation timers keep
 * running.
 */
#include "library/view/LibraryShelfView.h"

#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/PopupPlacement.h"

#include "cloud/processing/TongduGridBadge.h"
#include "platform/AppForeground.h"

#include "library/view/BookCellLayout.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryCellDelegate.h"
#include "library/view/LibraryShelfAccessible.h"
#include "library/window/BookSelectionAction.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRubberBand>
#include <QScrollBar>

namespace folivo {

LibraryShelfView::LibraryShelfView(DesignContext design, LibraryController &controller,
                                   CoverImageCache &covers, QWidget *parent)
    : QListView(parent)
    , m_design(design)
    , m_controller(controller)
    , m_delegate(new LibraryCellDelegate(design, controller, covers, this))
    , m_band(new QRubberBand(QRubberBand::Rectangle, viewport()))
{
    setObjectName(QStringLiteral("libraryShelf"));
    setAccessibleName(tr("Library"));
    // Scroll bars over the covers that hide themselves, like the other lists.
    new OverlayScrollerEnforcer(viewport());
    setModel(&controller.itemModel());
    setItemDelegate(m_delegate);
    // The controller keeps the selection; the view only moves its focus.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The view gives Return and double-clicks meanings of its own, so no key or click may open an
    // item editor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A failed file's cell and row are as tall as its message needs; the
    // grid's rows take their tallest cell's height.
    setUniformItemSizes(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Items are laid out 200 at a time with event handling in between, so a library of 1000 items
    // takes five short passes instead of one long one.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setFrameShape(QFrame::NoFrame);
    // Rows and cells always fit the width; nothing scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt sends move events only while a button is down, and mouseMoveEvent could
    // not follow the pointer onto the import entry.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The viewport paints its whole background itself (the skin's), so a
    // scrolled frame repaints only the viewport, not the screen behind it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // This has to come after the delegate and model are set, because it writes to the delegate and
    // measures the viewport. The width may not be final yet; resizeEvent runs the column
    // calculation again when it changes.
    setGrid(true);
    LibraryShelfAccessible::install();

    // The viewport is the context object of these connections, so Qt drops them when it is
    // destroyed and no lambda reaches a dead widget. update() only asks for a paint, so a burst of
    // signals within one pass of the event loop costs one repaint.
    connect(&covers, &CoverImageCache::imageReady, viewport(), [this] { viewport()->update(); });
    connect(&covers, &CoverImageCache::framedReady, viewport(), [this] { viewport()->update(); });
    connect(&controller.selection(), &LibrarySelectionModel::changed, viewport(),
            [this] { viewport()->update(); });
    // Download progress, conflicts and Digest states change without the
    // rows changing: the visible cells are painted again.
    connect(&controller, &LibraryController::itemsChanged, viewport(),
            [this] { viewport()->update(); });
    connect(&controller, &LibraryController::downloadStatesChanged, viewport(),
            [this] { viewport()->update(); });
    // The spinners redraw at most every 50 ms, only their own squares.
    m_spinTimer.setInterval(BookProgressRing::spinnerIntervalMs);
    // Each tick asks for a repaint of the stored squares; that paint gathers the rectangles again
    // in paintEvent, which then calls updateSpinning. The timer therefore stops by itself after
    // the paint that finds no spinner left.
    connect(&m_spinTimer, &QTimer::timeout, this, [this] {
        for (const QRect &rect : std::as_const(m_spinners))
            viewport()->update(rect);
    });
    // The badges of books being processed breathe at 15 frames a second.
    m_breathTimer.setInterval(TongduGridBadge::breathingIntervalMs);
    connect(&m_breathTimer, &QTimer::timeout, this, [this] {
        for (const QRect &rect : std::as_const(m_breathers))
            viewport()->update(rect);
    });
}

void LibraryShelfView::setForeground(AppForeground *foreground)
{
    // The null signal and slot cut all links from the former object to this view, so it can no
    // longer start or stop the timers. Passing null is allowed: updateSpinning then treats the
    // application as being in the foreground.
    if (m_foreground)
        disconnect(m_foreground, nullptr, this, nullptr);
    m_foreground = foreground;
    if (foreground)
        connect(foreground, &AppForeground::foregroundChanged, this, [this] { updateSpinning(); });
    updateSpinning();
}

void LibraryShelfView::updateSpinning()
{
    const bool shown = isVisible() && (!m_foreground || m_foreground->isForeground());
    // Starting a QTimer that already runs restarts its interval. As updateSpinning runs after each
    // paint, repaints arriving faster than the interval would keep pushing the timeout away and
    // the animation would freeze, hence the isActive() check.
    const auto runWhile = [](QTimer &timer, bool on) {
        if (on && !timer.isActive())
            timer.start();
        else if (!on && timer.isActive())
            timer.stop();
    };
    runWhile(m_spinTimer, shown && !m_spinners.isEmpty());
    runWhile(m_breathTimer, shown && !m_breathers.isEmpty());
}

void LibraryShelfView::hideEvent(QHideEvent *event)
{
    // Qt delivers this event once the widget has been hidden, so isVisible() is already false and
    // updateSpinning stops both timers. Showing the view again brings a paint, which starts them
    // if animated marks remain.
    QListView::hideEvent(event);
    updateSpinning();
}

bool LibraryShelfView::isGrid() const { return m_delegate->isGrid(); }

// Narrows a grid item to the column width and centres it, so the spacing at its sides belongs to
// no cell. With 120-wide columns, an item 150 wide at left 0 gives a cell 120 wide at left 15.
// List rows and invalid rectangles pass through unchanged. The height is kept, which dataChanged
// relies on when it compares heights.
QRect LibraryShelfView::visualRect(const QModelIndex &index) const
{
    const QRect item = QListView::visualRect(index);
    if (!isGrid() || !item.isValid())
        return item;
    const int width = std::min(item.width(), int(LibraryShelfMetrics::columnWidth));
    return { item.left() + (item.width() - width) / 2, item.top(), width, item.height() };
}

void LibraryShelfView::setGrid(bool grid)
{
    // The delegate holds the mode and isGrid() reads it from there, so it must change first:
    // updateGridSize below returns early as long as isGrid() is false.
    m_delegate->setGrid(grid);
    if (grid) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setGridSize(QSize());
        setSpacing(0);
        setViewportMargins(0, 0, 0, 0);
    } else {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setGridSize(QSize());
        setSpacing(0);
        setViewportMargins(0, int(LibraryShelfMetrics::listPaddingVertical), 0,
                           int(LibraryShelfMetrics::listPaddingVertical));
    }
    updateGridSize();
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void LibraryShelfView::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before the base class opens its own on the same viewport, as
        // a paint device takes one active painter at a time. The viewport is marked as opaque, so
        // Qt clears nothing beforehand and this fill must cover the whole exposed rectangle.
        QPainter p(viewport());
        p.fillRect(
            event->rect(),
            m_design.themes.spec().bg.resolve(WidgetAppearance::of(this, m_design.appearance)));
    }
    // The results are dropped on purpose: emptying both lists here means that what is taken after
    // the base paint comes from this pass alone.
    m_delegate->takeSpinnerRects();
    m_delegate->takeBreathingRects();
    QListView::paintEvent(event);
    // A partial repaint sees only some animated marks: keep those outside it.
    const QRect area = event->rect();
    // Adds to the freshly painted marks those earlier ones that this pass did not fully cover and
    // that still touch the viewport. If a tick repaints just spinner A, spinner B outside the area
    // would otherwise leave the list and stand still. An earlier mark lying wholly inside the area
    // but not painted again has gone, so it is dropped.
    const auto keepOutside = [this, &area](QList<QRect> painted, const QList<QRect> &before) {
        for (const QRect &rect : before) {
            if (!area.contains(rect) && !painted.contains(rect)
                && viewport()->rect().intersects(rect))
                painted.append(rect);
        }
        return painted;
    };
    m_spinners = keepOutside(m_delegate->takeSpinnerRects(), m_spinners);
    m_breathers = keepOutside(m_delegate->takeBreathingRects(), m_breathers);
    updateSpinning();
}

void LibraryShelfView::updateGridSize()
{
    using namespace LibraryShelfMetrics;
    if (!isGrid())
        return;
    // As many 120-point columns as fit, 24 apart, the shelf padded by 24.
    // Each grid cell keeps half the column spacing on either side, so the
    // viewport (inset by the padding less that half) holds whole cells.
    // The items are laid out by their own sizes (no fixed grid): a row
    // ends before the viewport's last pixel.
    const qreal pitch = columnWidth + columnSpacing;
    // With a pitch of 144, a viewport 601 wide has 600 usable, which holds 4 columns of 150 each.
    // A viewport 100 wide still gets one column, and its cell stays 144 wide, since a cell is
    // never narrower than the pitch.
    const int usable = std::max(0, viewport()->width() - 1);
    const int columns = std::max(1, int(usable / pitch));
    const int cellWidth = std::max(int(pitch), usable / columns);
    // Most small steps of a resize can leave the cell width as it was; the items are laid out
    // again only when it differs.
    if (cellWidth != m_delegate->gridItemWidth()) {
        m_delegate->setGridItemWidth(cellWidth);
        scheduleDelayedItemsLayout();
    }
    // The first row starts 24 below the top and 24 in from the side (less
    // the half spacing the grid cell already keeps).
    const int side = int(gridPadding - columnSpacing / 2);
    // With a padding and column spacing of 24, each side gets 24 - 12 = 12. New margins resize the
    // viewport, which leads back here through resizeEvent with the inset width. The margins depend
    // on constants alone, so that second pass sets the same values and the cycle ends.
    setViewportMargins(side, int(gridPadding - rowSpacing / 2), side, 0);
}

void LibraryShelfView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                   const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A placeholder whose message changed may need another height: the
    // items are laid out again only then.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (!index.data(LibraryItemModel::IsPlaceholderRole).toBool())
            continue;
        // The option carries the view's own font and state, so the height measured here is
        // comparable with the one the layout used. One mismatch is enough to stop the loop,
        // because the scheduled layout covers all items.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        if (m_delegate->sizeHint(option, index).height() != visualRect(index).height()) {
            scheduleDelayedItemsLayout();
            return;
        }
    }
}

void LibraryShelfView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    if (isGrid())
        updateGridSize();
    else if (event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout(); // a placeholder's wrapped lines follow the width
}

void LibraryShelfView::setCoverPaths(const QHash<QString, QString> &paths)
{
    m_delegate->setCoverPaths(paths);
    viewport()->update();
}

// Adding this to a viewport position gives a position in the scrolled content, and subtracting it
// goes back. Scrolled down by 300, a point at y 50 in the viewport is at y 350 in the content.
QPoint LibraryShelfView::contentOffset() const { return { horizontalOffset(), verticalOffset() }; }

// Gives the frames in content coordinates, the same ones the marquee rectangle uses, so the two
// can be compared however far the shelf is scrolled. Rows outside the visible part are included,
// and so are placeholders.
QHash<QString, QRectF> LibraryShelfView::itemFrames() const
{
    QHash<QString, QRectF> frames;
    const LibraryItemModel &items = m_controller.itemModel();
    const QPoint offset = contentOffset();
    for (int row = 0; row < items.rowCount(); ++row) {
        const QModelIndex index = items.index(row);
        if (isImportEntry(index))
            continue; // not a book: the marquee never selects it
        frames.insert(items.items().at(row).id(), QRectF(visualRect(index).translated(offset)));
    }
    return frames;
}

// Returns an empty id for empty space and for the gaps beside a grid cell. In that case
// isPlaceholder is not written, so callers have to initialise it themselves.
QString LibraryShelfView::idAt(const QPoint &viewportPos, bool *isPlaceholder) const
{
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid() || !visualRect(index).contains(viewportPos))
        return {};
    if (isPlaceholder)
        *isPlaceholder = index.data(LibraryItemModel::IsPlaceholderRole).toBool();
    return index.data(LibraryItemModel::IdRole).toString();
}

// A left press never reaches the base class, so focus and the current index are set by hand here.
// The press leaves at most one trace for the later events: m_pressContent for empty space,
// m_pressOnEntry for the import entry, or m_pressedBookId for a book. A placeholder or a trailing
// control acts at once and leaves none.
void LibraryShelfView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    bool placeholder = false;
    QString id = idAt(pos, &placeholder);
    m_dragging = false;
    m_pressOnEntry = false;
    // The second press of a double-click, the pointer where it was: the book
    // the first press chose, wherever the rows have moved it since.
    const bool secondClick = !m_pressedBookId.isEmpty()
        && event->timestamp() - m_pressedAt
            <= quint64(std::max(0, QApplication::doubleClickInterval()))
        && (pos - m_pressedPos).manhattanLength() < QApplication::startDragDistance()
        && m_controller.itemModel().indexOf(m_pressedBookId).isValid();
    // The time is measured from the first press, because m_pressedAt is not renewed here. With an
    // interval of 400 ms and a first press at 1000, a press at 1300 still belongs to that book,
    // while one at 1500 is treated as new.
    if (secondClick && !id.isEmpty() && !placeholder && !isImportEntry(indexAt(pos))) {
        id = m_pressedBookId;
        m_pressContent.reset();
        setCurrentIndex(m_controller.itemModel().indexOf(id));
        m_controller.gestures().handleBookClick(id, event->modifiers());
        return;
    }
    m_pressedBookId.clear();
    if (!id.isEmpty() && isImportEntry(indexAt(pos))) {
        // Like a button: it runs when the press is released over it.
        m_pressContent.reset();
        m_pressOnEntry = true;
        setCurrentIndex(indexAt(pos));
        return;
    }
    if (id.isEmpty()) {
        // The anchor is stored in content coordinates, so it stays with the items if the shelf
        // scrolls during the drag.
        m_pressContent = pos + contentOffset();
        return;
    }
    m_pressContent.reset();
    setCurrentIndex(indexAt(pos));
    if (placeholder) {
        pressPlaceholder(indexAt(pos), pos);
        return;
    }
    if (pressTrailing(indexAt(pos), pos))
        return;
    // Stored before the click is handled, as the handling may change the rows. Only a press that
    // reaches the book itself gets this far, so mouseDoubleClickEvent finds an empty id after a
    // press on anything else.
    m_pressedBookId = id;
    m_pressedAt = event->timestamp();
    m_pressedPos = pos;
    // The cloud mark runs the same select action as the rest of the cell.
    m_controller.gestures().handleBookClick(id, event->modifiers());
}

// Tells which trailing control lies under a viewport position. The geometry depends on selection
// mode, so it is worked out anew on each call; the optional pointer hands it to pressTrailing,
// which places the menu from the very rectangle that was hit.
BookStatusTrailing::Part
LibraryShelfView::trailingPartAt(const QModelIndex &index, const QPoint &pos,
                                 BookStatusTrailing::Geometry *geometry) const
{
    const QString id = index.data(LibraryItemModel::IdRole).toString();
    const bool selectionMode = m_controller.selection().isInSelectionMode();
    const BookStatusTrailing::Geometry g
        = m_delegate->trailingGeometry(visualRect(index), selectionMode);
    if (geometry)
        *geometry = g;
    // Only a failed Digest badge takes clicks.
    const bool failedDigest = g.digestBadge.contains(QPointF(pos))
        && TongduGridBadge::badgeState(m_controller.states().digestFacts(id))
            == TongduGridBadge::BadgeState::failed;
    return BookStatusTrailing::hitTest(g, QPointF(pos), true, failedDigest);
}

// Returns true when the press is used up by a control. A press on the cloud mark returns false, so
// mousePressEvent goes on to treat it as a click on the book.
bool LibraryShelfView::pressTrailing(const QModelIndex &index, const QPoint &pos)
{
    const QString id = index.data(LibraryItemModel::IdRole).toString();
    BookStatusTrailing::Geometry g;
    switch (trailingPartAt(index, pos, &g)) {
    case BookStatusTrailing::Part::moreButton: {
        const QRect frame = g.moreButton.toAlignedRect();
        Q_EMIT moreRequested(id, QRect(viewport()->mapToGlobal(frame.topLeft()), frame.size()));
        return true;
    }
    case BookStatusTrailing::Part::digestBadge:
        Q_EMIT digestDetailRequested(id);
        return true;
    case BookStatusTrailing::Part::cloudMark:
    case BookStatusTrailing::Part::none:
        break;
    }
    return false;
}

namespace {

// The pointer leads into the model's own list and is good only until the items are rebuilt. An
// invalid index, an index of another model and a row past the end all give null, so callers have
// to test the result.
const BookPlaceholderItem *placeholderOf(const QModelIndex &index)
{
    const auto *model = qobject_cast<const LibraryItemModel *>(index.model());
    if (!model || !index.isValid() || index.row() >= model->items().size())
        return nullptr;
    return model->items().at(index.row()).placeholderItem();
}

} // namespace

QRect LibraryShelfView::placeholderActionFrame(const QModelIndex &index) const
{
    const BookPlaceholderItem *item = placeholderOf(index);
    return item ? m_delegate->placeholderActionRect(visualRect(index), *item).toAlignedRect()
                : QRect();
}

void LibraryShelfView::pressPlaceholder(const QModelIndex &index, const QPoint &pos)
{
    const BookPlaceholderItem *item = placeholderOf(index);
    if (!item)
        return;
    // Copies: either call rebuilds the items the pointer points into.
    const BookPlaceholderItem chosen = *item;
    // The button is tested before the tap area, so where the two overlap a press removes or
    // cancels instead of explaining.
    if (placeholderActionFrame(index).contains(pos))
        m_controller.importing().removeOrCancel(chosen);
    else if (m_delegate->placeholderTapRect(visualRect(index)).contains(QPointF(pos)))
        m_controller.importing().explainPlaceholder(chosen);
}

void LibraryShelfView::pressPlaceholderAction(const QModelIndex &index)
{
    if (const BookPlaceholderItem *item = placeholderOf(index)) {
        const BookPlaceholderItem chosen = *item;
        m_controller.importing().removeOrCancel(chosen);
    }
}

// Returns null when the id is no longer that of a placeholder. The menu deletes itself on closing,
// so the caller must show it and not keep the pointer.
QMenu *LibraryShelfView::makePlaceholderMenu(const QString &itemId)
{
    const BookPlaceholderItem *item = placeholderOf(m_controller.itemModel().indexOf(itemId));
    if (!item)
        return nullptr;
    const BookPlaceholderItem chosen = *item;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("placeholderMenu"));
    menu->setAccessibleName(chosen.displayTitle());
    // A menu is a window of its own: it takes the design's palette.
    menu->setPalette(FolivoAppearanceModifier::palette(
        WidgetAppearance::of(this, m_design.appearance), m_design.themes));
    const ThemeColor danger = Theme::Colors::danger();
    // Icon and title are settled when the menu is made: a failed import gets the trash icon, any
    // other the xmark. An open menu does not follow later changes of the item.
    QAction *action = menu->addAction(
        IconLibrary::icon(chosen.isFailed ? QStringLiteral("trash") : QStringLiteral("xmark"),
                          danger, m_design.appearance),
        chosen.actionTitle());
    // The menu can still be open after the items were rebuilt or the controller was destroyed. The
    // action therefore works on its own copy of the item and on a guarded pointer that turns null
    // with the controller.
    QPointer<LibraryController> controller(&m_controller);
    connect(action, &QAction::triggered, menu, [controller, chosen] {
        if (controller)
            controller->importing().removeOrCancel(chosen);
    });
    return menu;
}

bool LibraryShelfView::isImportEntry(const QModelIndex &index)
{
    return index.isValid() && index.data(LibraryItemModel::IsImportEntryRole).toBool();
}

bool LibraryShelfView::isBook(const QModelIndex &index)
{
    return index.isValid() && !isImportEntry(index)
        && !index.data(LibraryItemModel::IsPlaceholderRole).toBool();
}

// The entry is looked for in the first row alone. Without one, or with an empty model, the
// rectangle is empty and contains no point, so mouseMoveEvent simply switches the hover off.
QRect LibraryShelfView::importEntryFrame() const
{
    const QModelIndex first = m_controller.itemModel().index(0);
    return isImportEntry(first) ? visualRect(first) : QRect();
}

bool LibraryShelfView::isImportHovered() const { return m_delegate->isImportHovered(); }

void LibraryShelfView::setImportHovered(bool hovered)
{
    // Every mouse move comes through here, so nothing is repainted unless the state really
    // changes.
    if (hovered == m_delegate->isImportHovered())
        return;
    m_delegate->setImportHovered(hovered);
    viewport()->update(importEntryFrame());
}

void LibraryShelfView::leaveEvent(QEvent *event)
{
    // No move events arrive once the pointer has left the view, so the highlight would stay on
    // without this.
    setImportHovered(false);
    QListView::leaveEvent(event);
}

void LibraryShelfView::activateImportEntry(const QModelIndex &index)
{
    const QVariant entry = index.data(LibraryItemModel::ImportEntryRole);
    if (entry.isValid())
        m_controller.importing().handleImportEntry(LibraryImportEntry(entry.toInt()));
}

// Does what a plain click on the row would do, without a pointer position. A book gets the click
// gesture here, whereas Return in keyPressEvent opens it; placeholders and invalid indexes do
// nothing.
void LibraryShelfView::activate(const QModelIndex &index)
{
    if (isImportEntry(index)) {
        activateImportEntry(index);
        return;
    }
    if (!index.isValid() || index.data(LibraryItemModel::IsPlaceholderRole).toBool())
        return;
    m_controller.gestures().handleBookClick(index.data(LibraryItemModel::IdRole).toString(),
                                            Qt::NoModifier);
}

// The member pointer picks which rectangle of the trailing geometry is wanted, so the three frame
// methods share one path and one selection-mode rule. Rows that are not books give an empty
// rectangle.
QRect LibraryShelfView::trailingFrame(const QModelIndex &index,
                                      QRectF BookStatusTrailing::Geometry::*control) const
{
    if (!isBook(index))
        return {};
    return (m_delegate->trailingGeometry(visualRect(index),
                                         m_controller.selection().isInSelectionMode())
            .*control)
        .toAlignedRect();
}

QRect LibraryShelfView::moreButtonFrame(const QModelIndex &index) const
{
    return trailingFrame(index, &BookStatusTrailing::Geometry::moreButton);
}

void LibraryShelfView::pressMore(const QModelIndex &index)
{
    // The frame is empty for rows that are not books, so they emit nothing. Otherwise the signal
    // carries the same global rectangle as a mouse press on the button does.
    const QRect frame = moreButtonFrame(index);
    if (frame.isEmpty())
        return;
    Q_EMIT moreRequested(index.data(LibraryItemModel::IdRole).toString(),
                         QRect(viewport()->mapToGlobal(frame.topLeft()), frame.size()));
}

QRect LibraryShelfView::cloudMarkFrame(const QModelIndex &index) const
{
    return trailingFrame(index, &BookStatusTrailing::Geometry::cloudMark);
}

QRect LibraryShelfView::digestBadgeFrame(const QModelIndex &index) const
{
    return trailingFrame(index, &BookStatusTrailing::Geometry::digestBadge);
}

QRect LibraryShelfView::conflictBadgeFrame(const QModelIndex &index) const
{
    if (!isBook(index)
        || !m_controller.states()
                .displayModel(index.data(LibraryItemModel::IdRole).toString())
                .hasConflict)
        return {};
    return m_delegate
        ->conflictBadgeRect(visualRect(index), m_controller.selection().isInSelectionMode())
        .toAlignedRect();
}

QRect LibraryShelfView::titleFrame(const QModelIndex &index) const
{
    const bool placeholder = index.data(LibraryItemModel::IsPlaceholderRole).toBool();
    if ((!isBook(index) && !placeholder) || isGrid())
        return {};
    // A placeholder's row is laid out as outside selection mode.
    return ListRowGeometry::make(visualRect(index),
                                 !placeholder && m_controller.selection().isInSelectionMode())
        .title.toAlignedRect();
}

QRect LibraryShelfView::placeholderCoverFrame(const QModelIndex &index) const
{
    if (!index.data(LibraryItemModel::IsPlaceholderRole).toBool() || isGrid())
        return {};
    return ListRowGeometry::make(visualRect(index), false).thumbnail.toAlignedRect();
}

QString LibraryShelfView::cloudMarkText(const QModelIndex &index) const
{
    if (!isBook(index))
        return {};
    const QString id = index.data(LibraryItemModel::IdRole).toString();
    const std::optional<BookDownloadState> download = m_controller.states().downloadState(id);
    switch (BookCloudMark::content(download, m_controller.states().isLocallyReadable(id))) {
    case BookCloudMark::Content::nothing:
        break;
    case BookCloudMark::Content::ring:
        // The fraction is turned into a rounded percentage: 0.426 reads as 43%. If the fraction is
        // not known, the text says 0%.
        return tr("Downloading, %1%").arg(qRound(download->fraction.value_or(0) * 100));
    case BookCloudMark::Content::spinner:
        return tr("Downloading");
    case BookCloudMark::Content::cloud:
        return download && download->kind == BookDownloadState::Kind::paused ? tr("Download paused")
                                                                             : tr("In the cloud");
    case BookCloudMark::Content::dangerCloud:
        return tr("Download failed");
    }
    return {};
}

void LibraryShelfView::mouseMoveEvent(QMouseEvent *event)
{
    const QRect entry = importEntryFrame();
    setImportHovered(entry.contains(event->position().toPoint()));
    if (!m_pressContent || !(event->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint here = event->position().toPoint() + contentOffset();
    // Until the pointer has moved the platform's drag distance, the press still counts as a click.
    // With a distance of 10, a move of (4, 3) adds up to 7 and is ignored, while (6, 5) makes 11
    // and starts the marquee. Once started, it goes on even if the pointer returns to the anchor.
    if (!m_dragging
        && (here - *m_pressContent).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragging = true;
    // Normalising lets the drag run up or to the left of the anchor. The band is a child of the
    // viewport and needs viewport coordinates, while the gesture gets the content rectangle that
    // matches itemFrames().
    const QRect content = QRect(*m_pressContent, here).normalized();
    m_band->setGeometry(content.translated(-contentOffset()));
    m_band->show();
    m_controller.gestures().updateMarquee(QRectF(content), itemFrames());
}

void LibraryShelfView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing anywhere but on the entry cancels the action, and the release is used up in both
    // cases.
    if (m_pressOnEntry && event->button() == Qt::LeftButton) {
        m_pressOnEntry = false;
        const QModelIndex index = indexAt(event->position().toPoint());
        if (isImportEntry(index) && visualRect(index).contains(event->position().toPoint()))
            activateImportEntry(index);
        return;
    }
    if (m_pressContent && event->button() == Qt::LeftButton) {
        if (m_dragging) {
            m_band->hide();
            m_controller.gestures().endMarquee();
        } else {
            // A click on the shelf's empty space ends selection mode.
            m_controller.gestures().clickOutsideList();
        }
        m_pressContent.reset();
        m_dragging = false;
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void LibraryShelfView::mouseDoubleClickEvent(QMouseEvent *event)
{
    bool placeholder = false;
    const QPoint pos = event->position().toPoint();
    const QString id = idAt(pos, &placeholder);
    if (id.isEmpty() || placeholder || isImportEntry(indexAt(pos))
        || m_controller.selection().isInSelectionMode())
        return;
    // A quick second click on the "More" button or the badge is not an open.
    const BookStatusTrailing::Part part = trailingPartAt(indexAt(pos), pos, nullptr);
    if (part == BookStatusTrailing::Part::moreButton
        || part == BookStatusTrailing::Part::digestBadge)
        return;
    // The rows may have been re-sorted since the first click (a sync, an
    // import): the book that click pressed is the one meant.
    const QString pressed = std::exchange(m_pressedBookId, QString());
    // The stored id is taken and emptied at once, so it serves a single double-click. If the press
    // left no id, or that book has since gone from the model, the book now under the pointer is
    // opened.
    const bool pressedListed
        = !pressed.isEmpty() && m_controller.itemModel().indexOf(pressed).isValid();
    m_controller.openBook(pressedListed ? pressed : id);
}

// The selection takes precedence over the current row: several selected books are confirmed
// together, one by itself, and the current book is used only if nothing is selected.
void LibraryShelfView::deleteChosen()
{
    const QList<LibraryBook> selected = m_controller.gestures().selectedBooks();
    if (selected.size() > 1) {
        m_controller.deletion().confirmBulkDelete(selected);
        return;
    }
    if (selected.size() == 1) {
        m_controller.deletion().confirmDelete(selected.first());
        return;
    }
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.data(LibraryItemModel::IsPlaceholderRole).toBool()
        || isImportEntry(current))
        return;
    const QString id = current.data(LibraryItemModel::IdRole).toString();
    // The model row yields an id, but the confirmation takes the whole book, so it is looked up
    // among the displayed ones. If it is not there, nothing happens.
    for (const LibraryBook &book : m_controller.displayedBooks()) {
        if (book.id == id) {
            m_controller.deletion().confirmDelete(book);
            return;
        }
    }
}

void LibraryShelfView::setContextMenuFactory(std::function<QMenu *(const QString &bookId)> factory)
{
    m_menuFactory = std::move(factory);
}

QMenu *LibraryShelfView::makeContextMenu(const QString &bookId)
{
    // With no factory set, there is no menu for books. The view shows the menu with popup(), which
    // returns at once, and does not delete it afterwards, so the factory has to see to its
    // lifetime.
    return m_menuFactory ? m_menuFactory(bookId) : nullptr;
}

void LibraryShelfView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint at = event->pos();
    QString id;
    bool placeholder = false;
    bool entry = false;
    // A menu asked for by keyboard belongs to the current row, wherever the pointer rests, and
    // opens at that row's centre. With no current row, the event's position decides as it does for
    // the mouse.
    if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid()) {
        at = visualRect(currentIndex()).center();
        placeholder = currentIndex().data(LibraryItemModel::IsPlaceholderRole).toBool();
        entry = isImportEntry(currentIndex());
        id = currentIndex().data(LibraryItemModel::IdRole).toString();
    } else {
        id = idAt(at, &placeholder);
        entry = isImportEntry(indexAt(at));
    }
    if (id.isEmpty() || entry)
        return;
    if (QMenu *menu = placeholder ? makePlaceholderMenu(id) : makeContextMenu(id))
        menu->popup(PopupPlacement::within(this, viewport()->mapToGlobal(at), menu->sizeHint()));
}

void LibraryShelfView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool onEntry = isImportEntry(current);
    const bool onBook = current.isValid() && !onEntry
        && !current.data(LibraryItemModel::IsPlaceholderRole).toBool();
    const QString currentId
        = onBook ? current.data(LibraryItemModel::IdRole).toString() : QString();
    // Return, Enter, Space, Delete and Backspace end here even if there is nothing to act on, so
    // the base class never gives them its own meaning. Space acts like a click with Control held.
    // Escape is kept only in selection mode and otherwise goes on to the base class.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (onEntry)
            activateImportEntry(current);
        else if (onBook)
            m_controller.openBook(currentId);
        return;
    case Qt::Key_Space:
        if (onEntry)
            activateImportEntry(current);
        else if (onBook)
            m_controller.gestures().handleBookClick(currentId, Qt::ControlModifier);
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        deleteChosen();
        return;
    case Qt::Key_Escape:
        if (m_controller.selection().isInSelectionMode()) {
            m_controller.gestures().exitSelectionMode();
            return;
        }
        break;
    default:
        break;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        m_controller.gestures().enterSelectionMode();
        // The call is a toggle, so it is skipped when the counts already match: with 5 of 12 books
        // selected it runs, with 12 of 12 it does not, and repeating the shortcut leaves the
        // selection alone.
        if (m_controller.selection().selectedIds().size() != m_controller.displayedBooks().size())
            m_controller.gestures().toggleSelectAll();
        return;
    }
    QListView::keyPressEvent(event);
    if (currentIndex() != current)
        viewport()->update();
}

} // namespace folivo
