/*
 * Builds the entries of a book's action menu and does the folder changes behind its submenu.
 * menuItems() turns a plain set of facts into an ordered list, and title() and symbol() later turn
 * each entry into text and an icon, using the percent or folder name stored in the entry. The
 * submenu functions read the folders afresh from the store, so a choice made on an outdated menu
 * still acts on current data. They hand back the toast text instead of showing it.
 */
#include "library/window/BookActionMenu.h"

#include "library/store/CollectionStore.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

QString quoted(const QString &name) { return u'"' + name + u'"'; }

// The result points into the store's own list, so callers take what they need from it before
// changing the store. Null means that no folder has this id.
const BookCollection *findCollection(const CollectionStore &store, const QString &id)
{
    for (const BookCollection &collection : store.collections())
        if (collection.id == id)
            return &collection;
    return nullptr;
}

} // namespace

QString BookActionItem::title() const
{
    switch (kind) {
    case Kind::login:
        return QCoreApplication::translate("BookActionMenu", "Log in to sync across devices");
    // Only %1 is replaced and the percent sign after it stays, so a percent of 42 reads
    // "Digesting… (42%)".
    case Kind::digestProgress:
        // Our string tables key the in-progress entry by its English text.
        return QCoreApplication::translate("BookActionMenu", "Digesting… (%1%)").arg(percent);
    case Kind::digestStart:
        return QCoreApplication::translate("BookActionMenu", "Start Digest");
    case Kind::digestStop:
        return QCoreApplication::translate("BookActionMenu", "Stop Digest");
    case Kind::digestAgain:
        return QCoreApplication::translate("BookActionMenu", "Digest Again");
    case Kind::removeFromCollection:
        return QCoreApplication::translate("BookActionMenu", "Remove from %1")
            .arg(quoted(collectionName));
    case Kind::collections:
        return QCoreApplication::translate("BookActionMenu", "Favorites");
    case Kind::rename:
        return QCoreApplication::translate("BookActionMenu", "Rename");
    case Kind::exportBackup:
        return QCoreApplication::translate("BookActionMenu", "Export Backup");
    case Kind::info:
        return QCoreApplication::translate("BookActionMenu", "Show Info");
    case Kind::deleteBook:
        return QCoreApplication::translate("BookActionMenu", "Delete");
    // The switch has no default, so a compiler that checks enum switches can report a kind added
    // without a title. The divider leaves through the empty string below.
    case Kind::divider:
        break;
    }
    return QString();
}

QString BookActionItem::symbol() const
{
    switch (kind) {
    case Kind::login:
        return QStringLiteral("person.crop.circle");
    case Kind::digestProgress:
        return QStringLiteral("hourglass");
    case Kind::digestStart:
        return QStringLiteral("sparkles");
    case Kind::digestStop:
        return QStringLiteral("stop.circle");
    case Kind::digestAgain:
        return QStringLiteral("arrow.clockwise");
    case Kind::removeFromCollection:
        return QStringLiteral("folder.badge.minus");
    case Kind::collections:
        return QStringLiteral("folder");
    case Kind::rename:
        return QStringLiteral("pencil");
    case Kind::exportBackup:
        return QStringLiteral("square.and.arrow.up");
    case Kind::info:
        return QStringLiteral("info.circle");
    case Kind::deleteBook:
        return QStringLiteral("trash");
    case Kind::divider:
        break;
    }
    return QString();
}

bool BookActionItem::isDestructive() const
{
    // Removing a book from a folder is not counted here: it changes membership and leaves the book
    // in the library.
    return kind == Kind::digestStop || kind == Kind::deleteBook;
}

QList<BookActionItem> BookActionMenuInput::menuItems() const
{
    using Kind = BookActionItem::Kind;
    QList<BookActionItem> account;
    if (!isSignedIn)
        account.append(BookActionItem::make(Kind::login));

    QList<BookActionItem> digest;
    if (digestInFlight) {
        // The fraction is capped at 1 before scaling, so 1.7 gives 100, while zero or a negative
        // value gives 0.
        BookActionItem progress = BookActionItem::make(Kind::digestProgress);
        // NaN counts as no progress; truncation, so 0.999 reads 99.
        progress.percent = digestFraction > 0 ? int(std::min(digestFraction, 1.0) * 100) : 0;
        digest.append(progress);
        digest.append(BookActionItem::make(Kind::digestStop));
    } else if (digestReady) {
        // A digest that is ready and not expired adds nothing, which leaves this group empty and
        // lets the loop below skip it.
        if (vectorExpired)
            digest.append(BookActionItem::make(Kind::digestAgain));
    } else if (!(cloudDigestReady.value_or(false) || digestRunningElsewhere)) {
        // Reached only with no digest running or ready here. An unknown cloud state counts as not
        // ready, so the start entry is still offered; a known cloud digest or a run elsewhere
        // hides it.
        digest.append(BookActionItem::make(Kind::digestStart));
    }

    QList<BookActionItem> book { BookActionItem::make(Kind::collections) };
    if (currentCollection) {
        // The entry carries both the id to act on and the name its title quotes.
        BookActionItem remove = BookActionItem::make(Kind::removeFromCollection);
        remove.collectionId = currentCollection->id;
        remove.collectionName = currentCollection->name;
        book.append(remove);
    }
    if (isLocalPrivate)
        book.append(BookActionItem::make(Kind::rename));
    book.append(BookActionItem::make(Kind::info));

    const QList<BookActionItem> deletion { BookActionItem::make(Kind::deleteBook) };

    QList<BookActionItem> items;
    // The divider goes in before a group, and only when something precedes it, so the menu never
    // starts or ends with one. Signed in with a current digest, the first two groups are empty and
    // the list begins directly with the Favorites entry; one divider then separates the delete
    // entry.
    for (const QList<BookActionItem> *group : std::initializer_list<const QList<BookActionItem> *> {
             &account, &digest, &book, &deletion }) {
        if (group->isEmpty())
            continue;
        if (!items.isEmpty())
            items.append(BookActionItem::make(Kind::divider));
        items.append(*group);
    }
    return items;
}

namespace CollectionSubMenu {

QString Row::symbol() const
{
    switch (mark) {
    case Mark::all:
        return QStringLiteral("checkmark");
    case Mark::partial:
        return QStringLiteral("minus");
    case Mark::none:
        break;
    }
    return QString();
}

QString removedText(const QString &name)
{
    return QCoreApplication::translate("BookActionMenu", "Removed from %1").arg(quoted(name));
}

QString addedText(const QString &name)
{
    return QCoreApplication::translate("BookActionMenu", "Added to %1").arg(quoted(name));
}

QList<Row> rows(const QList<BookCollection> &collections, const QList<LibraryBook> &books)
{
    QList<Row> result;
    for (const BookCollection &collection : collections) {
        // Built once per folder so that each book's lookup does not scan the folder's whole id
        // list.
        const QSet<QString> members(collection.bookIds.begin(), collection.bookIds.end());
        const auto held = std::count_if(books.begin(), books.end(), [&](const LibraryBook &b) {
            return members.contains(b.id);
        });
        Row row { collection.id, collection.name, Row::Mark::none };
        // Full membership is tested first: of three books, three held gives all, two gives partial
        // and zero gives none. An empty book list compares 0 with 0 and counts as all, as all_of
        // does in choose().
        if (held == books.size())
            row.mark = Row::Mark::all;
        else if (held > 0)
            row.mark = Row::Mark::partial;
        result.append(row);
    }
    return result;
}

std::optional<QString> choose(CollectionStore &store, const QString &collectionId,
                              const QList<LibraryBook> &books)
{
    const BookCollection *collection = findCollection(store, collectionId);
    if (!collection)
        return std::nullopt; // deleted while the menu was open: nothing changed
    // Copies: each store call replaces the list the pointer points into.
    const QString name = collection->name;
    const QStringList members = collection->bookIds;
    // Decided once, before any store call, from the copied id list. The changes made below
    // therefore cannot alter the direction halfway through.
    const bool holdsAll = std::all_of(books.begin(), books.end(),
                                      [&](const LibraryBook &b) { return members.contains(b.id); });
    if (holdsAll) {
        for (const LibraryBook &book : books)
            store.removeBook(book.id, collectionId);
        return removedText(name);
    }
    // With A in the folder and A and B chosen, only B is added; choosing the same row again then
    // finds both and removes both.
    for (const LibraryBook &book : books)
        if (!members.contains(book.id))
            store.addBook(book.id, collectionId);
    return addedText(name);
}

std::optional<QString> removeFromCurrent(CollectionStore &store, const QString &collectionId,
                                         const QString &bookId)
{
    const BookCollection *collection = findCollection(store, collectionId);
    if (!collection)
        return std::nullopt;
    // Copied before the removal because the store call can invalidate the pointer. The text is
    // returned without checking that the book was in the folder.
    const QString name = collection->name;
    store.removeBook(bookId, collectionId);
    return removedText(name);
}

} // namespace CollectionSubMenu

} // namespace folivo
