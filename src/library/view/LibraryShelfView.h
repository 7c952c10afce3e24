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
// Escape ends selection mode.
class LibraryShelfView : public QListView
{
    Q_OBJECT
public:
    LibraryShelfView(DesignContext design, LibraryController &controller, CoverImageCache &covers,
                     QWidget *parent = nullptr);

    bool isGrid() const;
    void setGrid(bool grid);
    LibraryCellDelegate *cellDelegate() const { return m_delegate; }
    // Every item's frame in content coordinates (the marquee's space).
    QHash<QString, QRectF> itemFrames() const;
    // The item's frame in viewport coordinates, or an empty rectangle.
    QRect frameOf(const QString &itemId) const;
    void setCoverPaths(const QHash<QString, QString> &paths);
    // The menu a right click on the shown book opens (deleted when closed):
    // the bulk actions when it is one of several selected books, else
    // Open, Mark as Read and Delete. Null for a book not shown.
    QMenu *makeContextMenu(const QString &bookId);
    // Spinning download rings turn only while the application is in the
    // foreground; without a monitor they always turn.
    void setForeground(AppForeground *foreground);
    bool isSpinning() const { return m_spinTimer.isActive(); }

    // Who builds a book's context menu (the library view).
    void setContextMenuFactory(std::function<QMenu *(const QString &bookId)> factory);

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
    void paintEvent(QPaintEvent *event) override;

private:
    void updateGridSize();
    QString idAt(const QPoint &viewportPos, bool *isPlaceholder = nullptr) const;
    QPoint contentOffset() const;
    void deleteChosen();
    // A press on a book's trailing controls: true when one took it.
    bool pressTrailing(const QModelIndex &index, const QPoint &pos);
    BookStatusTrailing::Part trailingPartAt(const QModelIndex &index, const QPoint &pos,
                                            BookStatusTrailing::Geometry *geometry) const;
    void updateSpinning();

    DesignContext m_design;
    std::function<QMenu *(const QString &)> m_menuFactory;
    LibraryController &m_controller;
    LibraryCellDelegate *m_delegate;
    QRubberBand *m_band;
    std::optional<QPoint> m_pressContent; // press on empty space, content coordinates
    bool m_dragging = false;
    QTimer m_spinTimer;
    QList<QRect> m_spinners;
    QPointer<AppForeground> m_foreground;
};

} // namespace folivo
