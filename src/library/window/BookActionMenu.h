#pragma once

#include "service/LibraryBook.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class CollectionStore;
struct BookCollection;

// One entry of a book's action menu.
struct BookActionItem
{
    enum class Kind {
        digestProgress,
        removeFromCollection,
        login,
        digestStart,
        digestStop,
        digestAgain,
        collections,
        rename,
        exportBackup,
        info,
        deleteBook,
        divider,
    };

    Kind kind = Kind::divider;
    int percent = 0; // digestProgress
    QString collectionId; // removeFromCollection
    QString collectionName;

    static BookActionItem make(Kind kind) { return BookActionItem { kind, 0, {}, {} }; }

    // The localised title ("Start Digest", "Remove from \"Name\"", ...);
    // empty for the divider and the Favorites submenu's own title.
    QString title() const;
    // The symbol the entry is drawn with; empty for the divider.
    QString symbol() const;
    bool isDestructive() const;
    // Only the progress entry is shown disabled.
    bool isEnabled() const { return kind != Kind::digestProgress; }

    friend bool operator==(const BookActionItem &, const BookActionItem &) = default;
};

// What the single-book action menu is built from.
struct BookActionMenuInput
{
    struct CollectionRef
    {
        QString id;
        QString name;
        friend bool operator==(const CollectionRef &, const CollectionRef &) = default;
    };

    bool isSignedIn = false;
    bool isLocalPrivate = false; // the user's own book ("user-" id)
    bool isDownloaded = false;
    bool digestInFlight = false;
    double digestFraction = 0;
    bool digestReady = false;
    bool vectorExpired = false;
    std::optional<bool> cloudDigestReady;
    bool digestRunningElsewhere = false;
    std::optional<CollectionRef> currentCollection;

    // The entries in order: account, digest, book and delete groups, one
    // divider between two non-empty groups.
    QList<BookActionItem> menuItems() const;

    friend bool operator==(const BookActionMenuInput &, const BookActionMenuInput &) = default;
};

// What choosing an entry does; supplied by the library.
struct BookActionMenuActions
{
    std::function<void()> onLogin;
    std::function<void()> onStartDigest;
    std::function<void()> onStopDigest;
    std::function<void(const QList<LibraryBook> &)> onAddToNewCollection;
    std::function<void()> onRename;
    std::function<void()> onExportBackup;
    std::function<void()> onShowInfo;
    std::function<void()> onDelete;
    std::function<void(const QString &)> onToast;
};

// The "Favorites" submenu: one row per folder, marked by how many of the
// books it already holds.
namespace CollectionSubMenu {

struct Row
{
    enum class Mark { none, partial, all };

    QString collectionId;
    QString name; // verbatim
    Mark mark = Mark::none;

    // "checkmark", "minus", or empty.
    QString symbol() const;
    friend bool operator==(const Row &, const Row &) = default;
};

// The rows for `books`, in the store's order.
QList<Row> rows(const QList<BookCollection> &collections, const QList<LibraryBook> &books);
// Choosing a row: a folder holding every book loses them all, any other gains
// the missing ones (in the order of `books`). Returns the toast text ("Removed
// from …" / "Added to …"); none when the folder no longer exists.
std::optional<QString> choose(CollectionStore &store, const QString &collectionId,
                              const QList<LibraryBook> &books);
// "Remove from …" of the folder the library shows: the book leaves it.
std::optional<QString> removeFromCurrent(CollectionStore &store, const QString &collectionId,
                                         const QString &bookId);

QString removedText(const QString &name);
QString addedText(const QString &name);

} // namespace CollectionSubMenu

} // namespace folivo
