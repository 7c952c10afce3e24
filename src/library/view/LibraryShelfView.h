#pragma once

#include "design/DesignContext.h"
#include "library/view/BookCellLayout.h"

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <optional>

class QMenu;
class QRubberBand;

namespace folivo {

class AppForeground;
class CoverImageCache;
class LibraryCellDelegate;
class LibraryController;

// The library's books as a grid of covers or a list of rows: one view over
// the controller's item model (no widget per book; the delegate paints).
// Clicks go to the controller (Ctrl toggles, Shift extends, a plain click
// opens, or toggles in selection mode); a drag from empty space draws the
// marquee, which selects exactly the cells it crosses; a double click or
// Enter opens, Delete asks to delete, Ctrl+A selects everything shown,
// Escape ends selection mode. The import entry, when the controller shows
// one, is the first item: a click on it, or Enter or Space while it is
// current, runs the controller's import for the scope; it is never selected,
// opened or framed for the marquee.
class LibraryShelfView : public QListView
{
    Q_OBJECT
public:
    LibraryShelfView(DesignContext design, LibraryController &controller, CoverImageCache &covers,
                     QWidget *parent = nullptr);

    bool isGrid() const;
    // A grid item shares out its row's width; what it shows and what takes
    // clicks is its cell's column, centred in that share (the rest is the
    // space between covers, where the marquee starts).
    QRect visualRect(const QModelIndex &index) const override;
    void setGrid(bool grid);
    LibraryCellDelegate *cellDelegate() const { return m_delegate; }
    // Every item's frame in content coordinates (the marquee's space).
    QHash<QString, QRectF> itemFrames() const;
    void setCoverPaths(const QHash<QString, QString> &paths);
    // The menu a right click on the shown book opens (deleted when closed):
    // the bulk actions when it is one of several selected books, else
    // Open, Mark as Read and Delete. Null for a book not shown.
    QMenu *makeContextMenu(const QString &bookId);
    // Spinning download rings turn only while the application is in the
    // foreground; without a monitor they always turn.
    void setForeground(AppForeground *foreground);
    bool isSpinning() const { return m_spinTimer.isActive(); }
    bool isBreathing() const { return m_breathTimer.isActive(); }

    // The row is the import entry.
    static bool isImportEntry(const QModelIndex &index);
    // A row of a book: neither the import entry nor an import placeholder.
    static bool isBook(const QModelIndex &index);
    // The import entry's frame in viewport coordinates, or an empty rectangle.
    QRect importEntryFrame() const;
    bool isImportHovered() const;
    // Runs the import entry of the row (nothing for any other row).
    void activateImportEntry(const QModelIndex &index);
    // What a click on the row does: the import for the entry, the book's
    // open (or toggle, in selection mode); nothing for a placeholder.
    void activate(const QModelIndex &index);
    // The book's "More" button, in viewport coordinates (empty when the
    // cell shows none), and pressing it as a click does.
    QRect moreButtonFrame(const QModelIndex &index) const;
    void pressMore(const QModelIndex &index);
    // The book's cloud mark, in viewport coordinates.
    QRect cloudMarkFrame(const QModelIndex &index) const;
    // The place of the book's Digest badge, in viewport coordinates.
    QRect digestBadgeFrame(const QModelIndex &index) const;
    // The book's pending-conflict badge, in viewport coordinates; empty
    // when the book has no conflict.
    QRect conflictBadgeFrame(const QModelIndex &index) const;
    // The title of a book's or an import placeholder's list row, in viewport
    // coordinates; empty in the grid, whose cell reads as its title.
    QRect titleFrame(const QModelIndex &index) const;
    // An import placeholder's cover in its list row; empty otherwise.
    QRect placeholderCoverFrame(const QModelIndex &index) const;
    // What the book's cloud mark tells ("In the cloud", "Downloading, 40%",
    // ...), or empty while it shows nothing (the book is on this device).
    QString cloudMarkText(const QModelIndex &index) const;

    // Who builds a book's context menu (the library view).
    void setContextMenuFactory(std::function<QMenu *(const QString &bookId)> factory);
    // An import placeholder's menu (deleted when closed): its one action,
    // "Remove" or "Cancel". Null for an item that is not a placeholder.
    QMenu *makePlaceholderMenu(const QString &itemId);
    // The placeholder's "Remove" or "Cancel" control in viewport
    // coordinates, or an empty rectangle where its cell shows none.
    QRect placeholderActionFrame(const QModelIndex &index) const;
    // Runs the placeholder's "Remove" or "Cancel", as a click on it does.
    void pressPlaceholderAction(const QModelIndex &index);

Q_SIGNALS:
    // The "More" button of a book was clicked; its frame on the screen.
    void moreRequested(const QString &bookId, const QRect &globalAnchor);
    // The failed Digest badge of a book was clicked.
    void digestDetailRequested(const QString &bookId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateGridSize();
    QString idAt(const QPoint &viewportPos, bool *isPlaceholder = nullptr) const;
    QPoint contentOffset() const;
    void deleteChosen();
    // A press on a book's trailing controls: true when one took it.
    bool pressTrailing(const QModelIndex &index, const QPoint &pos);
    // One of a book's trailing controls, in viewport coordinates; empty
    // for what is not a book.
    QRect trailingFrame(const QModelIndex &index,
                        QRectF BookStatusTrailing::Geometry::*control) const;
    BookStatusTrailing::Part trailingPartAt(const QModelIndex &index, const QPoint &pos,
                                            BookStatusTrailing::Geometry *geometry) const;
    void updateSpinning();
    void setImportHovered(bool hovered);
    // A press on a placeholder: its control runs its action, its cover (a
    // list row: anywhere) explains it.
    void pressPlaceholder(const QModelIndex &index, const QPoint &pos);

    DesignContext m_design;
    std::function<QMenu *(const QString &)> m_menuFactory;
    LibraryController &m_controller;
    LibraryCellDelegate *m_delegate;
    QRubberBand *m_band;
    std::optional<QPoint> m_pressContent; // press on empty space, content coordinates
    bool m_dragging = false;
    bool m_pressOnEntry = false;
    // The book the last press landed on, when and where: the second click of
    // a double-click acts on that book even when a sync moved another book
    // under the pointer between the clicks.
    QString m_pressedBookId;
    quint64 m_pressedAt = 0;
    QPoint m_pressedPos;
    QTimer m_spinTimer;
    QList<QRect> m_spinners;
    QTimer m_breathTimer;
    QList<QRect> m_breathers;
    QPointer<AppForeground> m_foreground;
};

} // namespace folivo
