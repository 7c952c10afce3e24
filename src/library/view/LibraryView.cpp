/*
 * Assembles the library screen and keeps it in step with the controller. The controller's signals
 * lead to refresh methods that read its current state and push it into the bars, the shelf and the
 * empty page; user actions go the other way, to the controller or to a dialog opened here. One
 * stack holds the shelf, the empty page and an optional search panel, and an item refresh leaves
 * the page alone while the search panel is up. Cover paths are looked up asynchronously, so their
 * results are checked against the view's lifetime and, for the shelf, against newer lookups. In
 * selection mode an application-wide event filter notices clicks outside the list.
 */
#include "library/view/LibraryView.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/TongduDetailCard.h"
#include "cloud/processing/TongduDetailCardView.h"
#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/PopupPlacement.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"
#include "library/view/BookActionMenuView.h"
#include "library/view/BookInfoDialog.h"
#include "library/view/BookInfoSheet.h"
#include "library/view/CollectionBookPickerSheet.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryCellDelegate.h"
#include "library/view/LibraryCollectionsPanel.h"
#include "library/view/LibraryEmptyView.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryNoticeBar.h"
#include "library/view/LibrarySelectionBar.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryEmptyState.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QCoroTask>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace folivo {

namespace {

// Looks up cover paths and hands them to apply unless the view has gone meanwhile. The parameters
// are taken by value because the coroutine keeps running after its caller has returned and dropped
// the task.
QCoro::Task<void> lookUpPaths(QStringList ids, std::shared_ptr<bool> alive,
                              std::function<void(QHash<QString, QString>)> apply)
{
    QHash<QString, QString> paths = co_await LocalBookStore::coverPathsAsync(ids);
    // The flag is shared, so it can still be read once the view is destroyed. It must be tested
    // before apply runs, as the closure may hold a bare pointer to the view.
    if (*alive)
        apply(std::move(paths));
}

} // namespace

LibraryView::LibraryView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_topBar(new LibraryTopBar(services.design, this))
    , m_selectionBar(new LibrarySelectionBar(services.design, this))
    , m_stack(new QStackedWidget(this))
    , m_shelf(new LibraryShelfView(services.design, services.controller, services.covers, m_stack))
    , m_empty(new LibraryEmptyView(services.design, m_stack))
    , m_notice(new LibraryNoticeBar(services.design, services.controller, this))
{
    setObjectName(QStringLiteral("libraryView"));
    LibraryController &c = services.controller;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    column->addWidget(m_selectionBar);
    m_stack->addWidget(m_shelf);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);
    // The notice is a child outside the column layout: it floats over the stack and gets its size
    // and position from placeNotice().
    m_notice->raise();

    m_filterPanel = new LibraryFilterPanel(
        services.design, c, [this](LibraryMenuItem item) { performMenuItem(int(item)); }, false,
        this);
    // Collections are optional. Without them there is no panel, and the favorites button is
    // disabled below.
    if (services.collections)
        m_collectionsPanel
            = new LibraryCollectionsPanel(services.design, c, *services.collections, this);

    connect(m_topBar, &LibraryTopBar::filterRequested, this, &LibraryView::openFilterPanel);
    connect(m_topBar, &LibraryTopBar::favoritesRequested, this, &LibraryView::openCollectionsPanel);
    m_topBar->favoritesButton()->setEnabled(m_collectionsPanel != nullptr);
    // The controller is the connection's context, so the lambda, which uses the controller, is
    // dropped along with it.
    connect(m_topBar, &LibraryTopBar::importRequested, &c,
            [&c] { c.importing().presentImportPanel(); });
    connect(m_topBar, &LibraryTopBar::searchRequested, this, &LibraryView::searchRequested);
    LibraryScreenLinks *links = &c.links();
    connect(m_topBar, &LibraryTopBar::settingsRequested, &c, [links] { links->openSettings(); });
    connect(m_topBar, &LibraryTopBar::updateRequested, &c, [links] { links->checkForUpdates(); });
    // The same click both runs the check above and is passed on as the view's own signal.
    connect(m_topBar, &LibraryTopBar::updateRequested, this, &LibraryView::updateRequested);
    // No control leads to a screen that does not exist.
    m_topBar->settingsButton()->setVisible(c.links().offersSettings());
    connect(m_topBar, &LibraryTopBar::clearScopeRequested, &c,
            [&c] { c.setScope(LibraryScope::all()); });
    connect(&c, &LibraryController::settingsRequested, this, &LibraryView::settingsRequested);

    LibrarySelectionGestures *gestures = &c.gestures();
    connect(m_selectionBar, &LibrarySelectionBar::done, &c,
            [gestures] { gestures->exitSelectionMode(); });
    connect(m_selectionBar, &LibrarySelectionBar::toggleAll, &c,
            [gestures] { gestures->toggleSelectAll(); });
    connect(m_selectionBar, &LibrarySelectionBar::actionTriggered, &c,
            [gestures](BookSelectionAction action) { gestures->runSelectionAction(action); });
    // The empty library imports; an empty favourites folder picks its books.
    connect(m_empty, &LibraryEmptyView::buttonClicked, this, [this] {
        // The state is read at the click, so one button serves both empty pages whichever was
        // shown last.
        LibraryController &c = m_services.controller;
        if (c.emptyState() == LibraryController::EmptyState::favoritesFolder)
            openCollectionPicker();
        else
            c.importing().presentImportPanel();
    });
    // The shelf's "Add Books" entry in a favorites folder.
    connect(&c, &LibraryController::bookPickerRequested, this, &LibraryView::openCollectionPicker);
    // A right click asks this factory for its menu. The "More" button takes another way, through
    // bookMoreRequested to showBookMenu(), but both end in makeBookMenu() and so offer the same
    // actions.
    m_shelf->setContextMenuFactory([this](const QString &id) { return makeBookMenu(id); });
    connect(this, &LibraryView::bookMoreRequested, this, &LibraryView::showBookMenu);

    connect(m_shelf, &LibraryShelfView::moreRequested, this, &LibraryView::bookMoreRequested);
    connect(m_shelf, &LibraryShelfView::digestDetailRequested, this,
            &LibraryView::digestDetailRequested);
    connect(this, &LibraryView::digestDetailRequested, this,
            [this](const QString &id) { openDigestCard(id); });
    m_shelf->setForeground(services.foreground);

    connect(&c, &LibraryController::itemsChanged, this, &LibraryView::refreshItems);
    connect(&c, &LibraryController::loaded, this, &LibraryView::refreshItems);
    connect(&c, &LibraryController::displayOptionsChanged, this, &LibraryView::refreshOptions);
    connect(&c, &LibraryController::scopeChanged, this, &LibraryView::refreshScope);
    connect(&c.selection(), &LibrarySelectionModel::changed, this, &LibraryView::refreshSelection);
    connect(&c, &LibraryController::noticeChanged, this, &LibraryView::placeNotice);
    connect(&c, &LibraryController::coverVersionChanged, this, [this] {
        // The cached images are dropped before the new lookup, so that an unchanged path cannot
        // bring back the old picture.
        m_services.covers.removeAll();
        lookUpCoverPaths();
    });
    connect(&c, &LibraryController::revealBookRequested, this, [this](const QString &id) {
        const QModelIndex index = m_services.controller.itemModel().indexOf(id);
        // A book that the model does not list gives an invalid index, and the shelf stays where it
        // is.
        if (index.isValid())
            m_shelf->scrollTo(index, QAbstractItemView::PositionAtCenter);
    });
    // One book's cover changed: only the image cached under its known path is forgotten, then the
    // paths are looked up again, since the path may have changed too. Delivery on the context's
    // thread matters because the handler touches widgets.
    if (services.notifications)
        services.notifications->addObserver(
            LocalBookStore::coverDidChange, this,
            [this](const Notification &note) {
                const QString id = note.object.toString();
                const QString path = m_shelf->cellDelegate()->coverPaths().value(id);
                if (!path.isEmpty())
                    m_services.covers.forget(path);
                lookUpCoverPaths();
            },
            NotificationCenter::Delivery::ContextThread);
    connect(&services.design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    connect(&services.design.appearance, &AppearanceManager::changed, this,
            qOverload<>(&QWidget::update));

    // The signals above report later changes only, so the state the controller already holds is
    // read once here.
    refreshOptions();
    refreshScope();
    refreshItems();
    refreshSelection();
}

// Lookups still running hold a bare pointer to this view; clearing the flag makes them skip their
// apply step when they resume.
LibraryView::~LibraryView()
{
    *m_alive = false;
    watchClicksOutside(false);
}

void LibraryView::watchClicksOutside(bool watch)
{
    // refreshSelection() calls this at each change, so a repeated request does nothing and the
    // filter goes on and off just when selection mode starts or ends.
    if (watch == m_watchingClicks)
        return;
    m_watchingClicks = watch;
    if (watch)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Tells whether a press should end selection mode. The list is the stack plus the visible
// selection bar; a press on the top bar, for example, is outside it. Presses in dialogs, the menu
// bar, the book editor or another window never count as outside.
bool LibraryView::isOutsideList(const QWidget *target, const QPoint &globalPos) const
{
    if (!target || !isVisible() || target->window() != window())
        return false; // another window: a menu, a panel, a dialog of its own
    // A press its target ignores reaches the target's parents too: what
    // counts is the widget under the pointer.
    const QWidget *under = window()->childAt(window()->mapFromGlobal(globalPos));
    // Climbs from the innermost widget, since a press on a label or button inside a dialog must be
    // recognised by one of its parents. Where childAt() finds nothing, the event's target is the
    // start.
    for (const QWidget *w = under ? under : target; w; w = w->parentWidget()) {
        if (qobject_cast<const LivoDialogHost *>(w) || qobject_cast<const QMenuBar *>(w)
            || w == m_editor)
            return false;
    }
    // Both geometries are in this view's coordinates, and the bar sits directly above the stack in
    // the column, so the united rectangle covers no other widget of the column.
    QRect list = m_stack->geometry();
    if (m_selectionBar->isVisible())
        list = list.united(m_selectionBar->geometry());
    // Not laid out yet: no click can be told to be outside it.
    return !list.isEmpty() && !list.contains(mapFromGlobal(globalPos));
}

bool LibraryView::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees events for objects of many kinds, windows
    // included. The widget test is what makes the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto *press = static_cast<QMouseEvent *>(event);
        // The click goes on to its target; selection mode ends after it.
        if (press->button() == Qt::LeftButton
            && isOutsideList(static_cast<QWidget *>(watched), press->globalPosition().toPoint()))
            m_services.controller.gestures().clickOutsideList();
    }
    return QWidget::eventFilter(watched, event);
}

// Chooses the page and its texts after the list has changed, then updates what depends on the
// listed books: the selection counts and the cover paths.
void LibraryView::refreshItems()
{
    LibraryController &c = m_services.controller;
    // An empty shelf that still has its import entry is shown with it; the
    // empty states are for a filter, a search or selection mode that leave
    // nothing to list.
    const LibraryController::EmptyState state = c.emptyState();
    const bool empty = state != LibraryController::EmptyState::none;
    // An open search panel is not replaced when books change behind it; showSearchPanel(false)
    // calls this method again to choose the right page.
    if (!isSearchPanelShown())
        m_stack->setCurrentWidget(empty ? static_cast<QWidget *>(m_empty) : m_shelf);
    if (state == LibraryController::EmptyState::favoritesFolder) {
        m_empty->setTexts(LibraryEmptyState::emptyCollectionHeadline(),
                          LibraryEmptyState::emptyCollectionDetail(c.scope().name),
                          tr("Add Books"));
    } else {
        const LibraryEmptyStateCopy copy = LibraryEmptyState::copy();
        m_empty->setTexts(copy.headline, copy.detail, copy.actionTitle);
    }
    refreshSelection();
    lookUpCoverPaths();
}

// Asks for the covers of the displayed books and gives the result to the shelf, unless a newer
// lookup has begun by then.
void LibraryView::lookUpCoverPaths()
{
    QStringList ids;
    for (const LibraryBook &book : m_services.controller.displayedBooks())
        ids.append(book.id);
    // Lookups may finish out of order. If lookup 4 starts while 3 is running, the counter is 4, so
    // the result of 3 is dropped whether it arrives before or after that of 4.
    const quint64 lookup = ++m_coverLookup;
    std::function<void(QHash<QString, QString>)> apply
        = [this, lookup](QHash<QString, QString> paths) {
              if (lookup != m_coverLookup)
                  return;
              m_shelf->setCoverPaths(paths);
              m_coverPathsLoaded = true;
          };
    (void)lookUpPaths(std::move(ids), m_alive, std::move(apply));
}

// Builds the menu for a displayed book, or returns null for any other id. The actions run later,
// when the user picks one, so they capture what they need by value, apart from the controller,
// which must outlive the menu.
QMenu *LibraryView::makeBookMenu(const QString &bookId)
{
    LibraryController &c = m_services.controller;
    const QList<LibraryBook> &shown = c.displayedBooks();
    const auto found = std::find_if(shown.begin(), shown.end(),
                                    [&bookId](const LibraryBook &b) { return b.id == bookId; });
    if (found == shown.end())
        return nullptr;
    // A copy, because the displayed list can change while the menu is open and the iterator would
    // then be invalid.
    const LibraryBook book = *found;
    const BookContextMenu content = c.gestures().contextMenu(bookId, c.isSignedIn());
    // Renaming and showing information open widgets of this view, so those two actions check that
    // it still exists.
    QPointer<LibraryView> self(this);
    BookActionMenuActions actions;
    // Without a sign-in screen the action stays unset.
    if (c.links().offersSignIn())
        actions.onLogin = [&c] { c.requestSignIn(); };
    actions.onStartDigest = [&c, book] { c.commands().startDigest(book); };
    actions.onStopDigest = [&c, book] { c.commands().confirmStopDigest(book); };
    actions.onAddToNewCollection
        = [&c](const QList<LibraryBook> &books) { c.commands().presentNewFavoriteFolder(books); };
    actions.onRename = [self, bookId] {
        if (self)
            self->openBookEditor(bookId);
    };
    actions.onShowInfo = [self, bookId] {
        if (self)
            self->openBookInfo(bookId);
    };
    actions.onDelete = [&c, book] { c.deletion().confirmDelete(book); };
    actions.onToast = [&c](const QString &text) { c.notices().showToast(text); };
    BookActionMenuView::BulkActions bulk;
    bulk.onMarkRead = [&c](const QList<LibraryBook> &books) { c.commands().markAsRead(books); };
    bulk.onBulkDelete
        = [&c](const QList<LibraryBook> &books) { c.deletion().confirmBulkDelete(books); };
    return BookActionMenuView::make(m_services.design, book, content, actions, bulk,
                                    m_services.collections, this);
}

BookInfoDialog *LibraryView::bookEditor() const { return m_editor; }

BookInfoSheet *LibraryView::bookInfoSheet() const { return m_infoSheet; }

CollectionBookPickerSheet *LibraryView::collectionPicker() const { return m_picker; }

void LibraryView::showBookMenu(const QString &bookId, const QRect &globalAnchor)
{
    // popup() returns at once, unlike exec(). A book that left the list between the click and this
    // call has no menu, and nothing opens.
    if (QMenu *menu = makeBookMenu(bookId))
        menu->popup(PopupPlacement::within(this, globalAnchor.bottomLeft(), menu->sizeHint()));
}

// Opens the editor as a child laid over the whole view, replacing one already open. A book the
// controller no longer lists opens nothing.
void LibraryView::openBookEditor(const QString &bookId)
{
    LibraryController &c = m_services.controller;
    const std::optional<LibraryBook> book = c.listedBook(bookId);
    if (!book)
        return;
    if (m_editor)
        m_editor->deleteLater();
    BookInfoDialog::Services services { m_services.design, m_services.covers, std::nullopt,
                                        c.facts().value(bookId).locallyReadable, nullptr };
    const QString path = m_shelf->cellDelegate()->coverPaths().value(bookId);
    if (!path.isEmpty())
        services.coverPath = path;
    QPointer<LibraryView> self(this);
    // Hidden at once but deleted later: the editor calls this from its own code and must survive
    // until that has returned.
    auto close = [self] {
        if (self && self->m_editor) {
            self->m_editor->hide();
            self->m_editor->deleteLater();
        }
    };
    auto save = [self, bookId, close](const QString &title, const QString &author,
                                      const std::optional<QByteArray> &png) {
        // The save is started and its result dropped; the editor closes without waiting for it.
        if (self)
            (void)self->m_services.controller.commands().saveBookInfo(bookId, title, author, png);
        close();
    };
    m_editor = new BookInfoDialog(std::move(services), *book, close, save, this);
    if (path.isEmpty()) {
        // Not known yet: looked up off the GUI thread.
        QPointer<BookInfoDialog> editor = m_editor;
        std::function<void(QHash<QString, QString>)> apply
            = [editor, bookId](QHash<QString, QString> paths) {
                  if (editor && paths.contains(bookId))
                      editor->setCoverPath(paths.value(bookId));
              };
        (void)lookUpPaths(QStringList { bookId }, m_alive, std::move(apply));
    }
    // The editor is not in the layout; resizeEvent() keeps it the size of the view.
    m_editor->setGeometry(rect());
    m_editor->show();
    m_editor->raise();
}

// Opens the information sheet on the window, replacing one already open. The facts are passed as a
// function, so the sheet can ask for current values rather than keep those of the moment it
// opened.
void LibraryView::openBookInfo(const QString &bookId)
{
    LibraryController &c = m_services.controller;
    const std::optional<LibraryBook> book = c.listedBook(bookId);
    if (!book)
        return;
    if (m_infoSheet)
        m_infoSheet->close();
    BookInfoSheet::Services services { m_services.design, m_services.covers, std::nullopt,
                                       [&c, bookId] { return c.states().infoFacts(bookId); } };
    const QString path = m_shelf->cellDelegate()->coverPaths().value(bookId);
    if (!path.isEmpty())
        services.coverPath = path;
    m_infoSheet = new BookInfoSheet(std::move(services), *book, window());
    // Closing the sheet also deletes it, so reopening builds a new one.
    m_infoSheet->setAttribute(Qt::WA_DeleteOnClose);
    if (path.isEmpty()) {
        QPointer<BookInfoSheet> sheet = m_infoSheet;
        std::function<void(QHash<QString, QString>)> apply
            = [sheet, bookId](QHash<QString, QString> paths) {
                  if (sheet && paths.contains(bookId))
                      sheet->setCoverPath(paths.value(bookId));
              };
        (void)lookUpPaths(QStringList { bookId }, m_alive, std::move(apply));
    }
    // The failure's details are told over the window: the sheet steps aside
    // and comes back when they are closed.
    connect(m_infoSheet, &BookInfoSheet::digestDetailRequested, this, [this](const QString &id) {
        // The step that reopens the sheet runs when the card is destroyed, by which time this view
        // may be gone as well.
        QPointer<LibraryView> self(this);
        if (m_infoSheet)
            m_infoSheet->close();
        openDigestCard(id, [self, id] {
            if (self)
                self->openBookInfo(id);
        });
    });
    m_infoSheet->show();
}

void LibraryView::openCollectionPicker()
{
    LibraryController &c = m_services.controller;
    // Only a favorites folder can be filled; the whole library has no membership to edit.
    if (!m_services.collections || c.scope().isAll())
        return;
    if (m_picker)
        m_picker->close();
    // Copied into the closure below, so the picker works with the covers known when it opened. A
    // book without a known path yields no value rather than an empty path.
    const QHash<QString, QString> paths = m_shelf->cellDelegate()->coverPaths();
    CollectionBookPickerSheet::Services services {
        m_services.design, *m_services.collections, m_services.covers,
        [paths](const QString &id) -> std::optional<QString> {
            const QString path = paths.value(id);
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        }
    };
    m_picker = new CollectionBookPickerSheet(
        std::move(services), c.scope().id, c.scope().name,
        [&c](int added, int removed) {
            // After the user's changes the notice tells the counts, and the books are read again
            // because the folder in view may have gained or lost some.
            c.notices().showCollectionChange(added, removed);
            c.reloadBooks();
        },
        window());
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker->show();
}

// Switches the screen in and out of selection mode and updates the counts. It also runs after list
// changes, because "all selected" depends on what is displayed.
void LibraryView::refreshSelection()
{
    LibraryController &c = m_services.controller;
    const bool selecting = c.selection().isInSelectionMode();
    m_selectionBar->setVisible(selecting);
    watchClicksOutside(selecting);
    m_topBar->setButtonsVisible(!selecting);
    QSet<QString> shown;
    for (const LibraryBook &book : c.displayedBooks())
        shown.insert(book.id);
    const QSet<QString> &selected = c.selection().selectedIds();
    const bool canSelectAll = !shown.isEmpty();
    // The empty set is contained in any set, so without the first test an empty list would read as
    // fully selected. With a and b shown and a, b and c selected the result is true: selected
    // books that are not shown do not matter.
    const bool allSelected = canSelectAll && selected.contains(shown);
    m_selectionBar->setCounts(int(c.gestures().selectedBooks().size()), allSelected, canSelectAll);
}

void LibraryView::refreshOptions()
{
    LibraryController &c = m_services.controller;
    m_shelf->setGrid(c.viewMode() == LibraryViewMode::grid);
    m_topBar->setFilterActive(c.contentFilter().isActive());
}

void LibraryView::refreshScope()
{
    const LibraryScope &scope = m_services.controller.scope();
    m_topBar->setTitle(scope.isAll() ? tr("All") : scope.name, !scope.isAll());
}

void LibraryView::performMenuItem(int item)
{
    LibraryController &c = m_services.controller;
    // There is no default case, so a compiler that checks enum switches can point out a menu item
    // added later.
    switch (LibraryMenuItem(item)) {
    case LibraryMenuItem::select:
        c.gestures().enterSelectionMode();
        break;
    case LibraryMenuItem::import:
        c.importing().presentImportPanel();
        break;
    case LibraryMenuItem::recentlyDeleted:
        c.links().showRecentlyDeleted();
        break;
    }
}

void LibraryView::openFilterPanel() { m_filterPanel->popup(m_topBar->filterButton()); }

void LibraryView::openCollectionsPanel()
{
    if (m_collectionsPanel)
        m_collectionsPanel->popup(m_topBar->favoritesButton());
}

void LibraryView::setSearchPanel(QWidget *panel)
{
    if (m_searchPanel == panel)
        return;
    // Removing a page from the stack does not delete the old panel.
    if (m_searchPanel)
        m_stack->removeWidget(m_searchPanel);
    m_searchPanel = panel;
    if (panel)
        m_stack->addWidget(panel);
}

void LibraryView::showSearchPanel(bool shown)
{
    if (shown && m_searchPanel) {
        m_stack->setCurrentWidget(m_searchPanel);
        return;
    }
    // The panel must leave the front first: refreshItems() does not change the page while it is
    // current. The shelf is a stopgap that the refresh may replace with the empty page.
    if (m_stack->currentWidget() == m_searchPanel)
        m_stack->setCurrentWidget(m_shelf);
    refreshItems();
}

void LibraryView::setUpdateVersion(const std::optional<QString> &version)
{
    // With no update check on offer, the badge would lead nowhere, so the version is withheld and
    // the badge hidden.
    m_topBar->setUpdateVersion(m_services.controller.links().offersUpdateCheck() ? version
                                                                                 : std::nullopt);
}

bool LibraryView::isSearchPanelShown() const
{
    return m_searchPanel && m_stack->currentWidget() == m_searchPanel;
}

void LibraryView::placeNotice()
{
    // Hidden only by its own state: a notice raised while the library itself
    // was hidden (behind the reader or the launch cover) is placed all the
    // same, or it showed unplaced when the library came back.
    if (m_notice->isHidden())
        return;
    m_notice->adjustSize();
    // Leaves at least 24 on each side. In a view 400 wide a notice that wants 500 gets 352, and
    // one that wants 300 keeps it and starts at x 50.
    const int width = std::min(m_notice->sizeHint().width(), this->width() - 48);
    // heightForWidth() is not positive for a widget whose height does not depend on its width; the
    // size hint's height is used then.
    m_notice->resize(width,
                     m_notice->heightForWidth(width) > 0 ? m_notice->heightForWidth(width)
                                                         : m_notice->sizeHint().height());
    m_notice->move((this->width() - m_notice->width()) / 2, height() - m_notice->height() - 24);
    m_notice->raise();
}

void LibraryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeNotice();
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and do not count as the library being shown.
    if (!event->spontaneous())
        m_services.controller.libraryShown();
}

void LibraryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeNotice();
    if (m_editor)
        m_editor->setGeometry(rect());
}

void LibraryView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(),
               m_services.design.themes.spec().bg.resolve(
                   WidgetAppearance::of(this, m_services.design.appearance)));
}

// Shows the Digest details of a book in a popup, closing the one already open. The view owns the
// card and is deleted on closing, so both go together. The popup stays hidden until the card
// reports its facts.
void LibraryView::openDigestCard(const QString &bookId, std::function<void()> onClosed)
{
    if (m_digestCard)
        m_digestCard->close();
    LibraryController &c = m_services.controller;
    TongduDetailCard::Services services;
    services.cloudImport = c.cloudImport();
    services.defaults = c.defaults();
    services.dialogs = c.dialogs();
    // Without cloud import the library service keeps its default value.
    if (services.cloudImport)
        services.library = services.cloudImport->services().library;
    auto *card = new TongduDetailCard(bookId, services);
    auto *view = new TongduDetailCardView(m_services.design, *card, this);
    card->setParent(view);
    // As a popup the view is a window of its own despite its parent, so the positions below are
    // screen coordinates.
    view->setWindowFlags(Qt::Popup);
    view->setAttribute(Qt::WA_DeleteOnClose);
    m_digestCard = view;
    QPointer<LibraryView> self(this);
    // At the book's Digest badge when it is on screen (below it, else above
    // it, centred on it), kept inside the library; otherwise over the
    // library's centre.
    auto place = [self, view, bookId] {
        if (!self)
            return;
        const QRect area(self->mapToGlobal(QPoint(0, 0)), self->size());
        LibraryShelfView *shelf = self->m_shelf;
        QWidget *viewport = shelf->viewport();
        // Clipped to the viewport: a badge scrolled fully out of sight leaves an empty rectangle
        // and the card is centred instead, while one partly in sight counts by its visible part.
        const QRect badge
            = shelf->digestBadgeFrame(self->m_services.controller.itemModel().indexOf(bookId))
                  .intersected(viewport->rect());
        if (badge.isEmpty() || !shelf->isVisible()) {
            view->move(area.center() - QPoint(view->width() / 2, view->height() / 2));
            return;
        }
        const QRect onScreen(viewport->mapToGlobal(badge.topLeft()), badge.size());
        constexpr int gap = 6;
        // QRect::bottom() is the last row inside, hence the 1. A badge at y 500 and 20 high has
        // bottom() 519, so the card starts at 526 with 6 free rows between. If a card 200 high
        // would then pass the library's bottom edge, it goes to 500 - 6 - 200 = 294.
        QPoint at(onScreen.x() + (onScreen.width() - view->width()) / 2,
                  onScreen.bottom() + 1 + gap);
        if (at.y() + view->height() > area.bottom())
            at.setY(onScreen.top() - gap - view->height());
        // std::clamp needs its lower bound to be no greater than its upper one. For a card wider
        // than the library the std::max keeps that true and pins the card to the left edge; the
        // vertical clamp does the same at the top.
        at.setX(
            std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - view->width())));
        at.setY(
            std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - view->height())));
        view->move(at);
    };
    // Queued: placed at its size, once the view has built the face the
    // facts call for (on the change that follows them).
    connect(
        card, &TongduDetailCard::loaded, view,
        [view, place] {
            // Placed before it is shown, so the popup does not appear elsewhere and jump. With the
            // view as context, nothing happens if it was destroyed before the facts arrived.
            place();
            view->show();
        },
        Qt::QueuedConnection);
    // Closing deletes the view, so its destruction serves as the sign that the card was closed,
    // however that came about.
    if (onClosed)
        connect(view, &QObject::destroyed, this, [onClosed] { onClosed(); });
    // Shown once its facts are in, so a ready book never flashes "Queued".
    card->load();
}

TongduDetailCardView *LibraryView::digestCard() const { return m_digestCard; }

} // namespace folivo
