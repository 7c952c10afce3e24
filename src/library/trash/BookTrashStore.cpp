// The trash store itself: its index, the membership test, the queries the
// library and sync put to it, the coalesced refresh request, and the
// synchronous revivals (reconciling a book the account reports live,
// completing a pending import).

#include "library/trash/BookTrashStore.h"

#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReadingProgress.h"
#include "library/trash/RecentlyDeletedSync.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DefaultsValueCodec.h"
#include "platform/JsonFields.h"
#include "platform/LogCategories.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/TombstoneManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace folivo {

namespace {

const QString foregroundDidChangeName = QStringLiteral("folivo.foregroundDidChange");

// These three states mean that the entry is still in the index but the book is returning:
// recentlyDeletedIds leaves it out and startAnewAfterImport declines to touch it. No pending
// state, a pending delete and a pending permanent deletion all give false.
bool isOnItsWayBack(const std::optional<QString> &pending)
{
    return pending
        && (*pending == BookTrashStore::pendingRestore
            || *pending == BookTrashStore::pendingReimport
            || *pending == BookTrashStore::pendingImport);
}

// The index's entries, or nullopt when the file exists but cannot be read or
// decoded; an empty list for a missing file.
std::optional<QList<BookTrashStore::Entry>> readIndex(const QString &path)
{
    QFile file(path);
    // Has to come before the open: a missing file is an ordinary empty list, while nullopt makes
    // reloadIndex move the file aside and refuse saves.
    if (!file.exists())
        return QList<BookTrashStore::Entry>();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::fromBytes<QList<BookTrashStore::Entry>>(file.readAll()).toOptional();
}

// One table drives both reading and writing of a CloudEntry, so the key names of the two
// directions cannot drift apart.
constexpr auto trashCloudEntryFields
    = std::tuple { jsonField("id", &BookTrashStore::CloudEntry::id),
                   jsonField("title", &BookTrashStore::CloudEntry::title),
                   jsonField("deletedAt", &BookTrashStore::CloudEntry::deletedAt),
                   jsonField("purgeAfter", &BookTrashStore::CloudEntry::purgeAfter) };

// The distant future of the platform's dates: 4001-01-01 00:00:00 UTC.
QDateTime distantFuture() { return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC); }

} // namespace

// ---- Records -----------------------------------------------------------------------------------

JsonResult<BookTrashStore::Entry> BookTrashStore::Entry::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Entry e;
    // Read before the other fields because the id check below needs it; the check runs only if the
    // read succeeded, so a missing id keeps its own error.
    e.id = r.required<QString>("id");
    // Ids become file names and defaults keys: one that is not a plain file
    // name is refused with the entry.
    if (r.ok() && !LocalBookStore::isValidBookId(e.id))
        r.fail("id", QStringLiteral("not a book id"));
    e.title = r.required<QString>("title");
    e.deletedAt = r.required<QDateTime>("deletedAt");
    e.purgeAfter = r.required<QDateTime>("purgeAfter");
    e.account = r.optional<QString>("account");
    e.synchronized = r.required<bool>("synchronized");
    e.pending = r.optional<QString>("pending");
    e.legacyMigration = r.optional<bool>("legacyMigration");
    e.defaults = r.required<QMap<QString, QString>>("defaults");
    e.collectionIDs = r.required<QStringList>("collectionIDs");
    // Times that do not read leave the entry as it was before they were kept.
    e.collectionTimes = readLenient<QMap<QString, QDateTime>>(obj, "collectionTimes", nullptr)
                            .value_or(QMap<QString, QDateTime>());
    return r.result(std::move(e));
}

QJsonObject BookTrashStore::Entry::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("title", title);
    w.write("deletedAt", deletedAt);
    w.write("purgeAfter", purgeAfter);
    w.write("account", account);
    w.write("synchronized", synchronized);
    w.write("pending", pending);
    w.write("legacyMigration", legacyMigration);
    w.write("defaults", defaults);
    w.write("collectionIDs", collectionIDs);
    // Left out when empty; fromJson turns the missing key back into an empty map, so the entry
    // survives the round trip unchanged.
    if (!collectionTimes.isEmpty())
        w.write("collectionTimes", collectionTimes);
    return w.object();
}

JsonResult<BookTrashStore::CloudEntry> BookTrashStore::CloudEntry::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<CloudEntry>(obj, trashCloudEntryFields);
}

QJsonObject BookTrashStore::CloudEntry::toJson() const
{
    return JsonFields::write(*this, trashCloudEntryFields);
}

// ---- The store ---------------------------------------------------------------------------------

BookTrashStore::BookTrashStore(const AccountSyncStorage &storage, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
    // The clock must be in place before the next two calls: now() reads it through m_services, and
    // reloadIndex may need the time to name an unreadable index.
    m_services.clock = &clock;
    m_lastCleanup = now();
    reloadIndex();
}

// m_alive is shared with any suspended requestRefresh, which holds its own reference and tests the
// flag after each wait. Setting it to false here is what keeps a resumed coroutine from touching
// the destroyed store.
BookTrashStore::~BookTrashStore()
{
    *m_alive = false;
    if (m_services.center && m_foregroundObserver)
        m_services.center->removeObserver(m_foregroundObserver);
}

void BookTrashStore::setServices(const Services &services)
{
    // Must happen while m_services still holds the old center, since the observer id belongs to
    // that center and would be useless with the new one.
    if (m_services.center && m_foregroundObserver)
        m_services.center->removeObserver(m_foregroundObserver);
    m_foregroundObserver = 0;
    // Replaces the whole set, including the clock given to the constructor, so the new services
    // have to carry a clock: the next line already reads it.
    m_services = services;
    m_lastCleanup = now();
    if (m_services.center) {
        m_foregroundObserver = m_services.center->addObserver(
            foregroundDidChangeName, this, [this](const Notification &) { foregroundDidChange(); },
            NotificationCenter::Delivery::ContextThread);
    }
}

Defaults &BookTrashStore::defaults() const { return m_storage.defaults(); }

Clock &BookTrashStore::clock() const { return requiredClock(m_services.clock, "BookTrashStore"); }

QDateTime BookTrashStore::now() const { return clock().now(); }

std::optional<QString> BookTrashStore::currentUserId() const { return m_storage.currentUserId(); }

void BookTrashStore::postLibraryChange() const
{
    if (m_services.center)
        m_services.center->post(LocalBookStore::libraryDidChange);
}

QString BookTrashStore::trashDirectory() const
{
    // QFileInfo::path() gives the parent, so the trash is a sibling of the library folder: for
    // "/data/books" it is "/data/recently-deleted".
    return QFileInfo(m_storage.localBooksDirectory()).path() + QStringLiteral("/recently-deleted");
}

QString BookTrashStore::indexPath() const
{
    return trashDirectory() + QStringLiteral("/index.json");
}

QString BookTrashStore::bookTrashDirectory(const QString &bookId) const
{
    return trashDirectory() + QLatin1Char('/') + bookId;
}

QString BookTrashStore::bundlesRoot() const { return m_storage.bundlesRootPath(); }

// Reads the file without touching m_entries or emitting a signal. An unreadable index looks empty
// here; only reloadIndex tells the two cases apart.
QList<BookTrashStore::Entry> BookTrashStore::loadIndex() const
{
    return readIndex(indexPath()).value_or(QList<Entry>());
}

// Replaces m_entries with what is on disk, dropping changes that were not saved. Operations that
// modify the index call this first, because saveIndex writes the whole list and would otherwise
// overwrite newer entries with old ones.
void BookTrashStore::reloadIndex()
{
    const QString path = indexPath();
    std::optional<QList<Entry>> read = readIndex(path);
    // Follows the latest read only. After an unreadable index has been moved aside, the next
    // reload finds no file, takes that as an empty list and allows saving again.
    m_saveRefused = !read.has_value();
    if (!read) {
        // Kept aside rather than overwritten by the first save of a list
        // that lost its entries.
        m_unreadableAside = QFileInfo(path).path() + QStringLiteral("/index.unreadable-")
            + now().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QStringLiteral(".json");
        // If the rename fails, the unreadable file is still at its old place, so the message shown
        // by saveIndex names that file instead.
        if (!QFile::rename(path, m_unreadableAside))
            m_unreadableAside = path;
        qCCritical(lcRestore, "trash.index unreadable path=%s kept=%s", qUtf8Printable(path),
                   qUtf8Printable(m_unreadableAside));
    }
    setEntries(read.value_or(QList<Entry>()));
}

// Emits on each call without comparing the lists, and so does each reload. A directly connected
// slot that calls an operation which reloads would re-enter here.
void BookTrashStore::setEntries(const QList<Entry> &entries)
{
    m_entries = entries;
    Q_EMIT entriesChanged();
}

// Writes all of m_entries and announces the change. On failure the file is as before but m_entries
// keeps the unsaved change until the next reload, so callers return the error and skip the steps
// that rely on the saved index.
Expected<void> BookTrashStore::saveIndex()
{
    if (m_saveRefused) {
        return Error(QStringLiteral("folivo.trash"), 2,
                     tr("The list of Recently Deleted could not be read. It was kept as %1.")
                         .arg(QFileInfo(m_unreadableAside).fileName()));
    }
    const QString folder = trashDirectory();
    if (!QDir().mkpath(folder))
        return Error(QStringLiteral("folivo.trash"), 3,
                     tr("The folder of Recently Deleted cannot be created."));
    QJsonArray array;
    for (const Entry &entry : std::as_const(m_entries))
        array.append(entry.toJson());
    // The index is replaced as a whole, so a reader such as recentlyDeletedIds does not meet a
    // half-written list.
    const Expected<void> written = TrashFiles::writeAtomically(
        indexPath(), QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!written)
        return written;
    {
        // Dropping the stamp forces the next recentlyDeletedIds to read the file even if its new
        // stamp equals the old one. The lock ends with this block, before the signal and the
        // notification, because their receivers may ask for membership and take the same lock.
        QMutexLocker lock(&m_membership.lock);
        m_membership.stamp.reset();
        m_membership.members.clear();
    }
    Q_EMIT entriesChanged();
    postLibraryChange();
    return {};
}

bool BookTrashStore::isInRecentlyDeleted(const QString &bookId) const
{
    return recentlyDeletedIds().contains(bookId);
}

// Separates "no answer" from "no bookmarks": nullopt when there is no entry, it belongs to another
// account or its data cannot be decoded; an empty list when the entry is fine but saved no
// bookmarks. It looks at m_entries as they stand, without a reload.
std::optional<QList<BookmarkEntry>> BookTrashStore::keptBookmarks(const QString &bookId) const
{
    const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const Entry &e) { return e.id == bookId; });
    // Both sides are optionals, so an entry made while signed out matches only while signed out.
    if (entry == m_entries.cend() || entry->account != currentUserId())
        return std::nullopt;
    const QString key = m_storage.scopedDefaultsKey(Bookmarks::listKey(bookId).name);
    const auto kept = entry->defaults.constFind(key);
    if (kept == entry->defaults.constEnd())
        return QList<BookmarkEntry> {};
    // A saved setting is wrapped twice: Base64 text around an encoded value, which for bookmarks
    // is in turn the bytes of a JSON list. Each layer can fail on its own.
    const std::optional<QVariant> value
        = DefaultsValueCodec::decode(QByteArray::fromBase64(kept->toLatin1()));
    if (!value)
        return std::nullopt;
    const JsonResult<QList<BookmarkEntry>> bookmarks
        = Json::fromBytes<QList<BookmarkEntry>>(value->toByteArray());
    if (!bookmarks)
        return std::nullopt;
    return *bookmarks;
}

// Answers from the index file rather than m_entries, so changes in memory count only once saved.
// The result is cached by path and file stamp, under a lock, so repeated membership tests do not
// parse the file again.
QSet<QString> BookTrashStore::recentlyDeletedIds() const
{
    const QString path = indexPath();
    // Taken before the file is read: if the file changes in between, the set is cached under the
    // older stamp and the next call sees a mismatch and reads again. Taken afterwards, an old set
    // could pass as current.
    const std::optional<LocalBookStore::FileStamp> stamp = LocalBookStore::FileStamp::of(path);
    if (!stamp)
        return {};
    MembershipCache &cache = m_membership;
    QMutexLocker lock(&cache.lock);
    if (cache.path == path && cache.stamp == stamp)
        return cache.members;
    const std::optional<QList<Entry>> entries = readIndex(path);
    // An unreadable index gives an empty set but leaves the cache alone, so the next call tries
    // the file again.
    if (!entries)
        return {};
    QSet<QString> members;
    for (const Entry &entry : *entries) {
        // An entry waiting for a restore or an import stays in the index but must not hide its
        // book. Of three entries with no pending state, pendingDelete and pendingRestore, the
        // first two are members.
        if (!isOnItsWayBack(entry.pending))
            members.insert(entry.id);
    }
    cache.path = path;
    cache.stamp = stamp;
    cache.members = members;
    return members;
}

void BookTrashStore::setDeletionError(const QString &text)
{
    if (text == m_deletionError)
        return;
    m_deletionError = text;
    Q_EMIT deletionErrorChanged();
}

void BookTrashStore::setErrorMessage(const QString &text)
{
    if (text == m_errorMessage)
        return;
    m_errorMessage = text;
    Q_EMIT errorMessageChanged();
}

// ---- Refresh requests --------------------------------------------------------------------------

QCoro::Task<void> BookTrashStore::requestRefresh()
{
    // A request during a running refresh only leaves a mark and returns at once, without waiting
    // for the result. Three such requests lead to one more pass, not three.
    if (m_refreshing) {
        m_refreshRequested = true;
        co_return;
    }
    // A copy held by the coroutine itself, so the flag can still be read after the store is gone.
    // After each co_await it has to be tested before any member is used.
    const std::shared_ptr<bool> alive = m_alive;
    m_refreshing = true;
    m_refreshRequested = false;
    if (m_services.sessionLoaded) {
        co_await m_services.sessionLoaded();
        if (!*alive)
            co_return;
    }
    do {
        // Cleared before the pass, not after it: a request that arrives while refresh() is
        // suspended sets it again and the loop runs once more. Clearing it afterwards would lose
        // that request.
        m_refreshRequested = false;
        co_await refresh();
        if (!*alive)
            co_return;
    } while (m_refreshRequested);
    m_refreshing = false;
}

void BookTrashStore::foregroundDidChange()
{
    // On a later turn, as a task of its own.
    QTimer::singleShot(0, this, [this] {
        // If no isForeground function was supplied, the app counts as not in the foreground and
        // nothing is refreshed.
        if (!m_services.isForeground || !m_services.isForeground())
            return;
        // At most one refresh an hour comes from this path. With the last one at 10:00:00, a
        // return at 10:59:59 (3599 s) is ignored and one at 11:00:00 goes through. Construction
        // and setServices also start the hour.
        if (m_lastCleanup.secsTo(now()) < 3600)
            return;
        // Set when the refresh is requested, not when it ends, so switching back and forth during
        // a long pass does not request another.
        m_lastCleanup = now();
        (void)requestRefresh();
    });
}

// ---- Helpers shared by the operations
// ------------------------------------------------------------

int BookTrashStore::firstIndexOf(const QString &bookId) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == bookId)
            return i;
    }
    return -1;
}

// Changes the list in memory only; the removal lasts once saveIndex succeeds. Entries that stay
// keep their order.
void BookTrashStore::removeEntries(const std::function<bool(const Entry &)> &which)
{
    QList<Entry> kept;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!which(entry))
            kept.append(entry);
    }
    setEntries(kept);
}

BookTrashStore::Entry BookTrashStore::newEntry(const QString &bookId, const QString &title) const
{
    Entry entry;
    entry.id = bookId;
    entry.title = title;
    entry.deletedAt = now();
    // Purge time equals deletion time, so an entry used as it comes from here is due at once. The
    // import placeholders below therefore move it to the distant future.
    entry.purgeAfter = entry.deletedAt;
    entry.account = currentUserId();
    return entry;
}

bool BookTrashStore::ownsLegacyItem(const QString &bookId) const
{
    return TrashFiles::ownsLegacyItem(m_storage, bookId);
}

// Chooses the key under which a saved setting goes back. A key that already carries an account
// prefix stays as it is, as does any key while account storage is not activated; otherwise a plain
// key "x" becomes "folivo.account.", 64 hex digits, a dot and "x", hashed from the current user or
// the signed-out placeholder.
QString BookTrashStore::scopedRestoreKey(const QString &savedKey) const
{
    if (savedKey.startsWith(QLatin1String("folivo.account.")) || !m_storage.isStorageActivated())
        return savedKey;
    return QStringLiteral("folivo.account.")
        + AccountSyncStorage::sha256Hex(
               currentUserId().value_or(AccountSyncStorage::signedOutPlaceholder))
        + QLatin1Char('.') + savedKey;
}

namespace {

// Whether a saved key is one of the book's own: its reading progress or its
// bookmarks, under an account's prefix or none. An index written by someone
// else must not set any other preference.
QString withoutAccountPrefix(const QString &savedKey)
{
    // Matches the shape scopedRestoreKey builds: 15 characters, 64 lower-case hex digits and a
    // dot, so 80 characters are cut from the front. A prefix of any other shape is left on, and
    // the key then fails the ownership test.
    static const QRegularExpression accountPrefix(
        QStringLiteral("^folivo\\.account\\.[0-9a-f]{64}\\."));
    if (const QRegularExpressionMatch match = accountPrefix.match(savedKey); match.hasMatch())
        return savedKey.mid(match.capturedLength());
    return savedKey;
}

bool isBookmarksKey(const QString &savedKey, const QString &bookId)
{
    return withoutAccountPrefix(savedKey) == Bookmarks::listKey(bookId).name;
}

bool isBooksOwnKey(const QString &savedKey, const QString &bookId)
{
    const QString key = withoutAccountPrefix(savedKey);
    const QString progressPrefix = ReadingProgressKeys::fieldName(bookId);
    // The progress prefix alone is not enough, something has to follow it; the bookmarks key has
    // to match exactly.
    return (key.startsWith(progressPrefix) && key.size() > progressPrefix.size())
        || isBookmarksKey(savedKey, bookId);
}

// The bookmarks saved with the entry and those the account brought while the
// book was away (the library's delete removed its list, so whatever list is
// stored now came from the pull): both stay, newest first.
QVariant mergedBookmarks(const QVariant &saved, const QVariant &current)
{
    // Nothing stored now gives an invalid QVariant, which ends here too: with nothing comparable
    // to merge, the saved value is used unchanged.
    if (current.typeId() != QMetaType::QByteArray || saved.typeId() != QMetaType::QByteArray)
        return saved;
    const JsonResult<QList<BookmarkEntry>> kept
        = Json::fromBytes<QList<BookmarkEntry>>(saved.toByteArray());
    const JsonResult<QList<BookmarkEntry>> arrived
        = Json::fromBytes<QList<BookmarkEntry>>(current.toByteArray());
    if (!kept || !arrived || arrived->isEmpty())
        return saved;
    QList<BookmarkEntry> merged = *kept;
    for (const BookmarkEntry &entry : *arrived) {
        // The position identifies a bookmark and the saved one wins. Saved positions 10 and 40
        // with arrived 40 and 70 give 10, 40 and 70, where 40 is the saved entry. Testing against
        // the growing list also drops repeats among the arrivals.
        if (std::none_of(merged.cbegin(), merged.cend(),
                         [&](const BookmarkEntry &b) { return b.position == entry.position; }))
            merged.append(entry);
    }
    // The sort is stable, so bookmarks with the same creation time keep the saved ones ahead of
    // those that arrived.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const BookmarkEntry &a, const BookmarkEntry &b) { return a.createdAt > b.createdAt; });
    return Json::toBytes(merged, QJsonDocument::Compact);
}

} // namespace

// Works through the keys in order and stops at the first value that cannot be decoded, leaving
// those already written in place. Running it again does not double bookmarks, because the merge
// skips positions already present.
Expected<void> BookTrashStore::putBackDefaults(const Entry &entry)
{
    for (auto it = entry.defaults.constBegin(); it != entry.defaults.constEnd(); ++it) {
        // A foreign key is skipped rather than treated as an error, so it does not block the rest
        // of the book's settings.
        if (!isBooksOwnKey(it.key(), entry.id)) {
            qCWarning(lcRestore, "trash.restore skipped a key not of the book id=%s",
                      qUtf8Printable(entry.id));
            continue;
        }
        const std::optional<QVariant> value
            = DefaultsValueCodec::decode(QByteArray::fromBase64(it.value().toLatin1()));
        if (!value)
            return Error(QStringLiteral("folivo.trash"), 4,
                         tr("A saved setting of this book cannot be read."));
        // The current list has to be read under this final key, the one written to, while the kind
        // of setting is judged from the key as saved.
        const QString key = scopedRestoreKey(it.key());
        defaults().setValue(key,
                            isBookmarksKey(it.key(), entry.id)
                                ? mergedBookmarks(*value, defaults().value(key))
                                : *value);
    }
    return {};
}

void BookTrashStore::putBackCollections(const Entry &entry)
{
    if (!m_services.collections)
        return;
    // value() gives a null QDateTime for a collection without a recorded time, as in entries saved
    // before the times were kept.
    for (const QString &collectionId : entry.collectionIDs)
        m_services.collections->addBook(entry.id, collectionId,
                                        entry.collectionTimes.value(collectionId));
}

// Both revivals call this before they save the index, so on an error the entry on disk, with its
// copy of the data, is still there for another try.
Expected<void> BookTrashStore::putBackUserData(const Entry &entry)
{
    if (const Expected<void> put = putBackDefaults(entry); !put)
        return put;
    // What the account changed of the book meanwhile (a bookmark removed,
    // a later position) holds over the copy saved at the deletion.
    if (m_services.sync)
        m_services.sync->applyAccountRecordsOfBook(entry.id);
    putBackCollections(entry);
    // The defaults are written about 100 ms after a change; the entry that
    // holds the only other copy must not go before they are on the disk.
    if (!defaults().synchronize())
        return Error(QStringLiteral("folivo.trash"), 4,
                     tr("The saved settings of this book cannot be written."));
    return {};
}

// ---- Queries -----------------------------------------------------------------------------------

bool BookTrashStore::hasPendingRevival(const QString &bookId)
{
    reloadIndex();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.id == bookId && isOnItsWayBack(entry.pending))
            return true;
    }
    return m_services.sync && m_services.sync->hasPendingBookMutation(bookId);
}

namespace {

bool matchesUser(const std::optional<QString> &account, const std::optional<QString> &user)
{
    // Two empty optionals are equal: entries made while signed out belong to the signed-out state
    // and to no account.
    return account == user;
}

} // namespace

bool BookTrashStore::hasPendingImportForCurrentUser(const QString &bookId)
{
    reloadIndex();
    const std::optional<QString> user = currentUserId();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.id == bookId && entry.pending == pendingImport
            && matchesUser(entry.account, user))
            return true;
    }
    return false;
}

QStringList BookTrashStore::pendingImportIDsForCurrentUser()
{
    reloadIndex();
    const std::optional<QString> user = currentUserId();
    QStringList ids;
    for (const Entry &entry : std::as_const(m_entries)) {
        // Only imports whose book can already be read on this device are listed; a placeholder
        // still waiting for its files is left out.
        if (entry.pending == pendingImport && matchesUser(entry.account, user)
            && LocalBookStore::isLocallyReadable(entry.id))
            ids.append(entry.id);
    }
    return ids;
}

Expected<void> BookTrashStore::removePendingImport(const QString &bookId)
{
    reloadIndex();
    const std::optional<QString> user = currentUserId();
    removeEntries([&](const Entry &entry) {
        return entry.id == bookId && entry.pending == pendingImport
            && matchesUser(entry.account, user);
    });
    // Saves even if nothing matched, so the change signals go out in either case and the error
    // tells only whether the write worked.
    return saveIndex();
}

Expected<void> BookTrashStore::markPermanentlyDeleted(const QString &bookId)
{
    reloadIndex();
    if (const std::optional<QString> user = currentUserId()) {
        // Done before anything else is changed: if the legacy record cannot be updated, the entry,
        // the folder and the library stay as they were.
        if (const Expected<void> forgot = TrashFiles::forgetLegacyBooks(m_storage, bookId, *user);
            !forgot)
            return forgot;
    }
    // What the pull wrote for the book while it waited here (a position, a
    // bookmark list) goes with it; a copy in the library is the caller's.
    if (!LocalBookStore::hasContent(bookId))
        LocalBookStore::deleteBook(bookId);
    // Deleted for good, not taken off this device: a book the account holds
    // live again later (imported anew elsewhere) is downloaded as a new one.
    // (The library's deletion of the book marked it so.)
    LocalBookStore::clearLocallyRemoved(bookId);
    const int index = firstIndexOf(bookId);
    // A book without an entry is not an error: the cleanup above has been done and there is
    // nothing to mark.
    if (index < 0)
        return {};
    // The entry is marked and due now rather than removed, so the index still records the
    // permanent deletion after its files are gone.
    m_entries[index].purgeAfter = now();
    m_entries[index].pending = pendingPermanent;
    // The folder goes only after the mark is on disk. The other way round, a failed save would
    // leave an entry that still looks restorable but has no files.
    if (const Expected<void> saved = saveIndex(); !saved)
        return saved;
    TrashFiles::removeBookFolder(trashDirectory(), bookId);
    return {};
}

// Returns no error. A step that fails after the revival was recorded marks the book deleted again
// and leaves the index file as it was, so a later call can start over.
void BookTrashStore::reconcileEntries(const QString &bookId)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return;
    reloadIndex();
    const int index = firstIndexOf(bookId);
    if (index < 0)
        return;
    // A deletion the journal has sent (the entry only waits to settle) is
    // settled: the live record came after it, from a restore elsewhere.
    const Entry &found = m_entries.at(index);
    const bool sentByJournal = found.pending == pendingDelete && found.synchronized
        && m_services.sync && !m_services.sync->hasPendingBookMutation(bookId);
    // Only an entry with no pending state or a deletion already sent goes on. One in
    // pendingRestore, or in pendingDelete with synchronized still false, is left to the operation
    // that set it.
    if (found.pending && !sentByJournal)
        return;
    // A copy, because found refers into m_entries, which is replaced before this function ends.
    const Entry entry = m_entries.at(index);
    TombstoneManager *tombstones = m_services.tombstones;
    const auto markDeleted = [&] {
        if (tombstones)
            tombstones->markDeleted(bookId);
    };
    if (tombstones) {
        if (!tombstones->markRevived(bookId)) {
            markDeleted();
            return;
        }
    }
    LocalBookStore::clearLocallyRemoved(bookId);
    const QString library = m_storage.localBooksDirectory();
    // KeepExisting here, Replace in completePendingImport: in this case the account already
    // reports the book live, so the library may hold files that came with it.
    const Expected<void> copied = TrashFiles::copyBack(bookTrashDirectory(bookId), library,
                                                       TrashFiles::CopyMode::KeepExisting);
    if (!copied) {
        markDeleted();
        return;
    }
    // The discussions go back with the book, as in a restore here; a pull
    // that already wrote the book's threads keeps them.
    const QString threads = m_storage.threadsDirectory();
    if (!QFileInfo::exists(threads + QLatin1Char('/') + TrashFiles::threadsFileName(bookId))
        && !TrashFiles::restoreThreads(bookTrashDirectory(bookId), threads, bookId)) {
        markDeleted();
        return;
    }
    if (!putBackUserData(entry)) {
        markDeleted();
        return;
    }
    // Comes last because the entry and its folder are the source for all the steps above. In
    // memory it is gone even if the save fails; the next reload brings it back.
    removeEntries([&](const Entry &e) { return e.id == bookId; });
    if (saveIndex())
        LocalBookStore::resetCaches();
    else
        markDeleted();
}

QStringList BookTrashStore::libraryFilesForBook(const QString &libraryDirectory,
                                                const QString &bookId)
{
    return TrashFiles::libraryFilesForBook(libraryDirectory, bookId);
}

QString BookTrashStore::relativePath(const QString &file, const QString &base)
{
    return TrashFiles::relativePath(file, base);
}

// ---- Completing a pending import ---------------------------------------------------------------

Expected<std::optional<QString>> BookTrashStore::takeBackOnImport(const QString &bookId,
                                                                  bool requiresNewImport)
{
    const QList<Entry> index = loadIndex();
    // Uses loadIndex so that an import with nothing to take back causes no signals. An entry with
    // no pending state counts as waiting; one in pendingImport does not, since it already stands
    // for a new import.
    const bool waiting = std::any_of(index.cbegin(), index.cend(), [&bookId](const Entry &entry) {
        return entry.id == bookId && entry.pending != pendingImport;
    });
    if (!waiting)
        return std::optional<QString>();
    // A passed purge date discards the entry as the account's answer does.
    const Expected<bool> readable = completePendingImport(bookId, requiresNewImport);
    if (!readable)
        return readable.error();
    // The id means the book is back and readable; an empty optional means the import has to go
    // ahead.
    return *readable ? std::optional<QString>(bookId) : std::nullopt;
}

// Either puts the trashed copy back or clears it away for a new import. True means the book can be
// read now, false that it cannot yet, in two of the paths because a placeholder was stored, and an
// error that a step failed.
Expected<bool> BookTrashStore::completePendingImport(const QString &bookId, bool requiresNewImport)
{
    reloadIndex();
    int index = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        // Not firstIndexOf: a pendingImport placeholder with the same id has to be passed over
        // here.
        if (m_entries.at(i).id == bookId && m_entries.at(i).pending != pendingImport) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (!requiresNewImport)
            return LocalBookStore::isLocallyReadable(bookId);
        // discardEntry also deletes the library's copy of the book and reloads and saves the
        // index; addImportPlaceholder then relies on that fresh list, from which the id has been
        // removed.
        if (const Expected<void> discarded = discardEntry(bookId); !discarded)
            return discarded.error();
        if (const Expected<void> added = addImportPlaceholder(bookId); !added)
            return added.error();
        return false;
    }
    // A copy, since discardEntry below rebuilds m_entries and the title and user data are needed
    // after that.
    const Entry found = m_entries.at(index);
    // The limit itself counts as passed: with purgeAfter at 12:00:00 the copy is still put back at
    // 11:59:59 and discarded at 12:00:00.
    if (requiresNewImport || found.purgeAfter <= now()) {
        if (const Expected<void> discarded = discardEntry(bookId); !discarded)
            return discarded.error();
        Entry placeholder = newEntry(bookId, found.title);
        placeholder.purgeAfter = distantFuture();
        placeholder.pending = pendingImport;
        m_entries.append(placeholder);
        if (const Expected<void> saved = saveIndex(); !saved)
            return saved.error();
        return false;
    }

    if (!LocalBookStore::isValidBookId(bookId))
        return TrashFiles::invalidId(bookId);
    // Files, discussions and user data go back before the index changes. If one of them fails, the
    // entry on disk is untouched and the whole sequence can be repeated.
    const QString folder = bookTrashDirectory(bookId);
    if (const Expected<void> copied = TrashFiles::copyBack(folder, m_storage.localBooksDirectory(),
                                                           TrashFiles::CopyMode::Replace);
        !copied)
        return copied.error();
    if (const Expected<void> threads
        = TrashFiles::restoreThreads(folder, m_storage.threadsDirectory(), bookId);
        !threads)
        return threads.error();
    if (const Expected<void> put = putBackUserData(found); !put)
        return put.error();
    // Looked up again instead of using index, as the calls in between may have led to a reload
    // that moved the entries.
    const int current = firstIndexOf(bookId);
    // The entry is kept, not removed: once saved in this state it no longer counts as recently
    // deleted, but the restore is still on record for the refresh requested below.
    if (current >= 0)
        m_entries[current].pending = pendingRestore;
    if (m_services.tombstones) {
        if (const Expected<void> revived = m_services.tombstones->markRevived(bookId); !revived)
            return revived.error();
    }
    LocalBookStore::clearLocallyRemoved(bookId);
    if (ownsLegacyItem(bookId))
        QFile::remove(bundlesRoot() + QLatin1Char('/') + bookId + QStringLiteral(".trash.json"));
    // Before saveIndex, which posts the library change: receivers that read the library then do
    // not get the cached state from before the restore.
    LocalBookStore::resetCaches();
    if (const Expected<void> saved = saveIndex(); !saved)
        return saved.error();
    // A QCoro task starts running at the call, so it is put off to a later turn to let the caller
    // have its answer first. With this as context the timer does nothing if the store is destroyed
    // before then.
    QTimer::singleShot(0, this, [this] { (void)requestRefresh(); });
    return LocalBookStore::isLocallyReadable(bookId);
}

// Removes each trace of the book: the library copy, all entries with this id, the trash folder and
// owned legacy files. The index is saved before the folder is removed, so the saved list does not
// point to missing files.
Expected<void> BookTrashStore::discardEntry(const QString &bookId)
{
    reloadIndex();
    if (const std::optional<QString> user = currentUserId()) {
        if (const Expected<void> forgot = TrashFiles::forgetLegacyBooks(m_storage, bookId, *user);
            !forgot)
            return forgot;
    }
    LocalBookStore::deleteBook(bookId);
    removeEntries([&](const Entry &e) { return e.id == bookId; });
    if (const Expected<void> saved = saveIndex(); !saved)
        return saved;
    TrashFiles::removeBookFolder(trashDirectory(), bookId);
    if (ownsLegacyItem(bookId))
        TrashFiles::removeLegacyFiles(bundlesRoot(), bookId, TrashFiles::LegacyFiles::SideFile);
    if (ownsLegacyItem(bookId))
        TrashFiles::removeLegacyFiles(bundlesRoot(), bookId, TrashFiles::LegacyFiles::Bundle);
    // The id is free for a new import, so the revival is recorded although the old content is
    // gone. An error from here comes after the entry and folder were removed; it does not mean
    // that nothing changed.
    if (m_services.tombstones) {
        if (const Expected<void> revived = m_services.tombstones->markRevived(bookId); !revived)
            return revived;
    }
    LocalBookStore::clearLocallyRemoved(bookId);
    LocalBookStore::resetCaches();
    return {};
}

// Called when the import is already in the library: swaps the old entry for a placeholder. False
// means the book was already on its way back and the index was left alone, true that the
// placeholder was saved.
Expected<bool> BookTrashStore::startAnewAfterImport(const QString &bookId)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return TrashFiles::invalidId(bookId);
    reloadIndex();
    // Stands in as the title when no entry with this id is found.
    QString title = bookId;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.id != bookId)
            continue;
        // pendingImport counts too, so a second call for the same book returns false instead of
        // adding another placeholder.
        if (isOnItsWayBack(entry.pending))
            return false;
        title = entry.title;
    }
    // Not discardEntry: that deletes the library's copy, which is the import.
    removeEntries([&](const Entry &e) { return e.id == bookId; });
    Entry placeholder = newEntry(bookId, title);
    placeholder.purgeAfter = distantFuture();
    placeholder.pending = pendingImport;
    m_entries.append(placeholder);
    // The old entry leaves and the placeholder enters in one write, so the index on disk has one
    // or the other; the old files are deleted only after that.
    if (const Expected<void> saved = saveIndex(); !saved)
        return saved.error();
    TrashFiles::removeBookFolder(trashDirectory(), bookId);
    return true;
}

Expected<void> BookTrashStore::addImportPlaceholder(const QString &bookId)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return TrashFiles::invalidId(bookId);
    // No entry is left to take a title from, so the id serves as one. There is no reload or
    // duplicate check here: the caller has just removed the entries with this id through
    // discardEntry.
    Entry placeholder = newEntry(bookId, bookId);
    placeholder.purgeAfter = distantFuture();
    placeholder.pending = pendingImport;
    m_entries.append(placeholder);
    return saveIndex();
}

} // namespace folivo
