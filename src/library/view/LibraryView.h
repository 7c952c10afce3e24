#pragma once

#include "design/DesignContext.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;
class QStackedWidget;

namespace folivo {

class TongduDetailCardView;

class AppForeground;
class BookInfoDialog;
class BookInfoSheet;
class CollectionBookPickerSheet;
class CollectionStore;
class CoverImageCache;
class LibraryCollectionsPanel;
class LibraryController;
class LibraryEmptyView;
class LibraryFilterPanel;
class LibraryNoticeBar;
class LibrarySelectionBar;
class LibraryShelfView;
class LibraryTopBar;
class NotificationCenter;

// The library screen: the top bar, the selection bar in selection mode, the
// shelf (or the empty state), the notice at its foot, and the Favorites and
// Filter & Sort panels. Everything it shows comes from the controller; it
// reads no file on the GUI thread (cover paths are looked up on the thread
// pool, covers decoded by the cover cache).
//
// Search: the top bar's Search button emits searchRequested(); whoever owns
// the library search panel hands it over with setSearchPanel() and shows it
// with showSearchPanel(true): it then stands in place of the shelf until
// showSearchPanel(false) (or Escape in the panel's owner) brings the shelf back.
class LibraryView : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        DesignContext design;
        LibraryController &controller;
        CoverImageCache &covers;
        CollectionStore *collections = nullptr; // none: no Favorites panel
        NotificationCenter *notifications = nullptr; // cover changes
        AppForeground *foreground = nullptr; // download spinners pause in the background
    };

    explicit LibraryView(Services services, QWidget *parent = nullptr);
    ~LibraryView() override;

    LibraryTopBar *topBar() const { return m_topBar; }
    LibrarySelectionBar *selectionBar() const { return m_selectionBar; }
    LibraryShelfView *shelf() const { return m_shelf; }
    LibraryEmptyView *emptyView() const { return m_empty; }
    LibraryNoticeBar *noticeBar() const { return m_notice; }
    LibraryFilterPanel *filterPanel() const { return m_filterPanel; }
    LibraryCollectionsPanel *collectionsPanel() const { return m_collectionsPanel; }

    // The version of an available update, shown by the top bar's badge
    // when the controller can check for updates; none hides it.
    void setUpdateVersion(const std::optional<QString> &version);

    void setSearchPanel(QWidget *panel);
    void showSearchPanel(bool shown);
    bool isSearchPanelShown() const;

    // Opens the panels under their buttons, as the buttons do.
    void openFilterPanel();
    void openCollectionsPanel();
    // A book's menu: the bulk menu when it is one of several selected
    // books, else its action menu. None for a book that is not shown.
    QMenu *makeBookMenu(const QString &bookId);
    // Opens the book's menu under the anchor (screen coordinates).
    void showBookMenu(const QString &bookId, const QRect &globalAnchor);
    // The edit dialog (title, author, cover) over the library.
    void openBookEditor(const QString &bookId);
    BookInfoDialog *bookEditor() const;
    // The information sheet of the book.
    void openBookInfo(const QString &bookId);
    BookInfoSheet *bookInfoSheet() const;
    // The book's Digest card over the library; onClosed runs when it closes.
    void openDigestCard(const QString &bookId, std::function<void()> onClosed = nullptr);
    TongduDetailCardView *digestCard() const;
    // The sheet choosing the books of the favourites folder shown.
    void openCollectionPicker();
    CollectionBookPickerSheet *collectionPicker() const;

    // The cover paths looked up for the listed books (tests wait on it).
    bool hasCoverPaths() const { return m_coverPathsLoaded; }

Q_SIGNALS:
    void searchRequested();
    void settingsRequested();
    void updateRequested();
    // A book's "More" button was clicked: its menu belongs under `globalAnchor`.
    void bookMoreRequested(const QString &bookId, const QRect &globalAnchor);
    // A book's failed Digest badge was clicked: its Digest details are asked for.
    void digestDetailRequested(const QString &bookId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Each time the library comes on screen (the window shown, the reader
    // closed) it reads the library again.
    void showEvent(QShowEvent *event) override;
    // While books are selected: a press anywhere else in the window.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshItems();
    void refreshSelection();
    void refreshOptions();
    void refreshScope();
    void placeNotice();
    void performMenuItem(int item);
    void lookUpCoverPaths();
    // In selection mode the application's presses are watched, so that a
    // click in the window outside the book list (the selection bar and the
    // shelf) ends it; sheets over the window, the menu bar and other
    // windows do not.
    void watchClicksOutside(bool watch);
    bool isOutsideList(const QWidget *target, const QPoint &globalPos) const;

    Services m_services;
    LibraryTopBar *m_topBar;
    LibrarySelectionBar *m_selectionBar;
    QStackedWidget *m_stack;
    LibraryShelfView *m_shelf;
    LibraryEmptyView *m_empty;
    LibraryNoticeBar *m_notice;
    LibraryFilterPanel *m_filterPanel;
    LibraryCollectionsPanel *m_collectionsPanel = nullptr;
    QPointer<QWidget> m_searchPanel;
    QPointer<BookInfoDialog> m_editor;
    QPointer<BookInfoSheet> m_infoSheet;
    QPointer<TongduDetailCardView> m_digestCard;
    QPointer<CollectionBookPickerSheet> m_picker;
    bool m_coverPathsLoaded = false;
    bool m_watchingClicks = false;
    quint64 m_coverLookup = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
