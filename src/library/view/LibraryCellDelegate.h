#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "library/view/BookStatusPainter.h"
#include "library/view/CoverImageCache.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/LibraryImportEntry.h"

#include <QHash>
#include <QStyledItemDelegate>

namespace folivo {

struct BookPlaceholderItem;
struct LibraryBook;
class LibraryController;

// Paints the library's items as grid cells (cover, caption, selection mark
// and ring) or list rows (thumbnail, title, metadata line, status), books
// and import placeholders alike, and the entry for adding books as a tile
// or a row of the same shape. Covers come from the cover cache: an image
// not held yet is requested and the generated jacket stands in until it
// arrives, so painting never waits on a file.
class LibraryCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    LibraryCellDelegate(DesignContext design, LibraryController &controller,
                        CoverImageCache &covers, QObject *parent = nullptr);

    bool isGrid() const { return m_grid; }
    void setGrid(bool grid) { m_grid = grid; }
    // The width of a grid item, the shelf's width shared out among its
    // columns; each item is its cell centred in that width.
    void setGridItemWidth(int width) { m_gridItemWidth = width; }
    int gridItemWidth() const { return m_gridItemWidth; }
    // Cover files by book id (books without one are absent).
    void setCoverPaths(const QHash<QString, QString> &paths) { m_coverPaths = paths; }
    const QHash<QString, QString> &coverPaths() const { return m_coverPaths; }
    // The pointer is over the import entry: its title and border take the accent.
    bool isImportHovered() const { return m_importHovered; }
    void setImportHovered(bool hovered) { m_importHovered = hovered; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // A grid cover's tooltip is its book's title (the cell shows no title).
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The cloud marks painted as spinners since the last call (viewport
    // coordinates): the shelf redraws just these while they turn.
    QList<QRect> takeSpinnerRects() const;
    // The grid's badges of books being processed painted since the last call.
    QList<QRect> takeBreathingRects() const;
    // The trailing controls of the book cell in `itemRect` (viewport
    // coordinates), as paint() lays them out.
    BookStatusTrailing::Geometry trailingGeometry(const QRect &itemRect, bool selectionMode) const;
    // Where a book's conflict badge goes in the cell in `itemRect`.
    QRectF conflictBadgeRect(const QRect &itemRect, bool selectionMode) const;
    // An import placeholder's "Remove" or "Cancel" control in the cell in
    // `itemRect`: a button under a failed grid cell's message, an icon
    // button at a list row's end. Empty where the cell shows none (a
    // grid cell of a file in flight offers it in its context menu only).
    QRectF placeholderActionRect(const QRect &itemRect, const BookPlaceholderItem &item) const;
    // Where a click on a placeholder explains it: a grid cell's cover, a
    // list row's whole rectangle.
    QRectF placeholderTapRect(const QRect &itemRect) const;

private:
    struct CellState
    {
        Appearance appearance;
        qreal dpr;
        bool selectionMode;
        bool selected;
    };
    CellState cellState(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // A spinner painted now, of `side` around `centre`, to be redrawn as it turns.
    void rememberSpinner(const QPointF &centre, qreal side) const;
    // A placeholder's jacket in `rect`, with its spinner while in flight.
    void paintPlaceholderCover(QPainter &p, const QRectF &rect, qreal radius,
                               const BookPlaceholderItem &item, qreal spinnerSide) const;
    void paintGridBook(QPainter &p, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const;
    void paintListBook(QPainter &p, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const;
    void paintGridPlaceholder(QPainter &p, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const;
    void paintListPlaceholder(QPainter &p, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const;
    void paintImportEntry(QPainter &p, const QStyleOptionViewItem &option,
                          LibraryImportEntry entry) const;
    const QImage *coverImage(const QString &bookId, QImage &holder) const;
    BookStatusPainter::Inputs statusInputs(const QString &bookId, const BookDisplayModel &display,
                                           const QRectF &markBox) const;
    void paintMetaStrip(QPainter &p, const QRectF &rect, const LibraryBook &book,
                        const std::optional<BookStatusLine> &status, const Appearance &a) const;

    DesignContext m_design;
    LibraryController &m_controller;
    CoverImageCache &m_covers;
    QHash<QString, QString> m_coverPaths;
    bool m_grid = true;
    int m_gridItemWidth = 0;
    bool m_importHovered = false;
    mutable QList<QRect> m_spinners;
    mutable QList<QRect> m_breathers;
};

} // namespace folivo
