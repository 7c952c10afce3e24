/*
 * Builds QMenu objects whose entries run callbacks supplied by the caller. make chooses by
 * content.isBulk between a bulk menu, filled here from the prepared entries, and makeSingle, which
 * turns the input's item list into actions and hangs the submenu from makeCollectionSubMenu under
 * it. Handlers run long after the builders have returned, so they capture copies of books, ids and
 * callbacks instead of references to the arguments. The two top-level menus carry
 * WA_DeleteOnClose, so a caller must not use the returned pointer once the menu has closed.
 */
#include "library/view/BookActionMenuView.h"

#include "design/Theme.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/CollectionStore.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

namespace folivo {

namespace {

// An empty symbol gives a null QIcon, which leaves the entry with text only. Otherwise the symbol
// is tinted in the danger colour for destructive entries and in the theme's primary text colour
// for the rest.
QIcon iconFor(DesignContext design, const QString &symbol, bool destructive)
{
    if (symbol.isEmpty())
        return QIcon();
    const ThemeColor color
        = destructive ? Theme::Colors::danger() : Theme::Colors::textPrimary(design.themes);
    return IconLibrary::icon(symbol, color, design.appearance);
}

// A menu is a window of its own: it takes the design's palette for the
// appearance each time it opens.
void followAppearance(DesignContext design, QMenu *menu)
{
    // design is captured by value because the lambda outlives this call: it stays connected for as
    // long as the menu exists.
    auto apply = [design, menu] {
        menu->setPalette(FolivoAppearanceModifier::palette(
            WidgetAppearance::of(menu, design.appearance), design.themes));
    };
    // Applied once now, so the menu has its palette before the first opening, then again on each
    // aboutToShow. With the menu as context object, the connection ends when the menu is
    // destroyed.
    apply();
    QObject::connect(menu, &QMenu::aboutToShow, menu, apply);
}

// Invoking an empty std::function throws std::bad_function_call, hence the test.
void call(const std::function<void()> &f)
{
    if (f)
        f();
}

} // namespace

QMenu *BookActionMenuView::make(DesignContext design, const LibraryBook &book,
                                const BookContextMenu &content,
                                const BookActionMenuActions &actions, const BulkActions &bulk,
                                CollectionStore *collections, QWidget *parent)
{
    // For a single book only content.input is used; the bulk callbacks are ignored. In the bulk
    // case it is the other way round: book, actions and collections play no part.
    if (!content.isBulk)
        return makeSingle(design, book, content.input, actions, collections, parent);
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("bookBulkMenu"));
    followAppearance(design, menu);
    // A copy, since content is only a reference and the handlers below need the selection when an
    // entry is chosen.
    const QList<LibraryBook> books = content.books;
    for (int i = 0; i < content.entries.size(); ++i) {
        const BookContextMenu::BulkEntry &entry = content.entries.at(i);
        QAction *action
            = menu->addAction(iconFor(design, entry.symbol, entry.destructive), entry.title);
        // Only markRead is told apart; any other action value gets onBulkDelete. A further kind of
        // bulk entry therefore needs its own branch here, or it would run the delete callback.
        const auto run
            = entry.action == BookSelectionAction::markRead ? bulk.onMarkRead : bulk.onBulkDelete;
        QObject::connect(action, &QAction::triggered, menu, [run, books] {
            if (run)
                run(books);
        });
        // The separator can only follow entry 0: with three entries and the flag set, the menu
        // reads entry 0, separator, entry 1, entry 2.
        if (i == 0 && content.separatorAfterFirst)
            menu->addSeparator();
    }
    return menu;
}

QMenu *BookActionMenuView::makeSingle(DesignContext design, const LibraryBook &book,
                                      const BookActionMenuInput &input,
                                      const BookActionMenuActions &actions,
                                      CollectionStore *collections, QWidget *parent)
{
    using Kind = BookActionItem::Kind;
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("bookActionMenu"));
    menu->setAccessibleName(book.title);
    followAppearance(design, menu);
    // Signing in is offered only where a sign-in screen exists to lead to;
    // without it its group's divider goes too.
    QList<BookActionItem> items = input.menuItems();
    // Removing the login item can leave its divider at the top. For example, login, divider,
    // rename becomes divider, rename, and the loop then strips it to rename. Only leading dividers
    // go; those further down still separate their groups.
    if (!actions.onLogin) {
        items.removeIf([](const BookActionItem &item) { return item.kind == Kind::login; });
        while (!items.isEmpty() && items.first().kind == Kind::divider)
            items.removeFirst();
    }
    for (const BookActionItem &item : std::as_const(items)) {
        if (item.kind == Kind::divider) {
            menu->addSeparator();
            continue;
        }
        if (item.kind == Kind::collections) {
            // The submenu takes a list of books, so the single book is wrapped in one. Its parent
            // is this menu, so it is destroyed along with it.
            QMenu *sub = makeCollectionSubMenu(design, collections, { book },
                                               actions.onAddToNewCollection, actions.onToast, menu);
            menu->addMenu(sub);
            continue;
        }
        QAction *action
            = menu->addAction(iconFor(design, item.symbol(), item.isDestructive()), item.title());
        action->setEnabled(item.isEnabled());
        // Stays empty for kinds without a callback, and also when the caller left that callback
        // unset. The entry is still shown then, but nothing is connected to it.
        std::function<void()> run;
        switch (item.kind) {
        case Kind::login:
            run = actions.onLogin;
            break;
        case Kind::digestStart:
        case Kind::digestAgain:
            run = actions.onStartDigest;
            break;
        case Kind::digestStop:
            run = actions.onStopDigest;
            break;
        case Kind::rename:
            run = actions.onRename;
            break;
        case Kind::exportBackup:
            run = actions.onExportBackup;
            break;
        case Kind::info:
            run = actions.onShowInfo;
            break;
        case Kind::deleteBook:
            run = actions.onDelete;
            break;
        case Kind::removeFromCollection: {
            // The ids and the toast callback are copied out because item belongs to a list local
            // to this function and book is the caller's reference.
            const QString collectionId = item.collectionId;
            const QString bookId = book.id;
            const auto toast = actions.onToast;
            run = [collections, collectionId, bookId, toast] {
                if (!collections)
                    return;
                const std::optional<QString> text
                    = CollectionSubMenu::removeFromCurrent(*collections, collectionId, bookId);
                // The toast needs both a text from removeFromCurrent and a callback; with nullopt
                // the click ends silently.
                if (text && toast)
                    toast(*text);
            };
            break;
        }
        // Collections and dividers were handled above with continue and never get here. They are
        // listed so that the switch names its kinds without a default, which lets compilers warn
        // when a new kind is not handled.
        case Kind::digestProgress:
        case Kind::collections:
        case Kind::divider:
            break;
        }
        if (run)
            QObject::connect(action, &QAction::triggered, menu, [run] { call(run); });
    }
    return menu;
}

QMenu *BookActionMenuView::makeCollectionSubMenu(
    DesignContext design, CollectionStore *collections, const QList<LibraryBook> &books,
    std::function<void(const QList<LibraryBook> &)> onAddToNew,
    std::function<void(const QString &)> onApplied, QWidget *parent)
{
    auto *sub = new QMenu(QCoreApplication::translate("BookActionMenu", "Favorites"), parent);
    sub->setObjectName(QStringLiteral("favoritesSubMenu"));
    sub->setIcon(iconFor(design, QStringLiteral("folder"), false));
    followAppearance(design, sub);
    // The QPointer turns null when the store is destroyed, so a submenu that outlives it shows no
    // folders and its handlers return early.
    QPointer<CollectionStore> store(collections);
    // Filled as it opens, so a folder made or renamed meanwhile shows.
    auto fill = [sub, design, store, books, onAddToNew, onApplied] {
        // clear deletes the actions the submenu owns, and their connections with them, so
        // refilling neither duplicates entries nor lets one click run twice.
        sub->clear();
        const QList<CollectionSubMenu::Row> rows = store
            ? CollectionSubMenu::rows(store->collections(), books)
            : QList<CollectionSubMenu::Row>();
        // Covers both a store without folders and a missing store. The disabled entry only
        // informs; the entry for a new folder is still added below.
        if (rows.isEmpty()) {
            sub->addAction(QCoreApplication::translate("BookActionMenu", "No favorite folders"))
                ->setEnabled(false);
        }
        for (const CollectionSubMenu::Row &row : rows) {
            QAction *action = sub->addAction(iconFor(design, row.symbol(), false), row.name);
            // The handler keeps the folder's id, not the row, and choose looks it up in the store
            // as it is at the time of the click.
            const QString id = row.collectionId;
            QObject::connect(action, &QAction::triggered, sub, [store, id, books, onApplied] {
                if (!store)
                    return;
                const std::optional<QString> text = CollectionSubMenu::choose(*store, id, books);
                if (text && onApplied)
                    onApplied(*text);
            });
        }
        sub->addSeparator();
        QAction *add
            = sub->addAction(iconFor(design, QStringLiteral("plus"), false),
                             QCoreApplication::translate("BookActionMenu", "New Favorites Folder"));
        QObject::connect(add, &QAction::triggered, sub, [onAddToNew, books] {
            if (onAddToNew)
                onAddToNew(books);
        });
    };
    // Filled once at creation so that the submenu has entries before it is first shown; the
    // connection below repeats this on each opening.
    fill();
    QObject::connect(sub, &QMenu::aboutToShow, sub, fill);
    return sub;
}

} // namespace folivo
