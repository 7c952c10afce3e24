/*
 * Keeps a cached list of deletion and revival marks in step with a JSON file and answers from it
 * which books count as deleted. A query loads the file if its path or modification time changed,
 * folds the list to one entry per book and adds deletions that so far exist only in the defaults.
 * A mark runs the other way: load, fold in the pending deletions, replace the book's entries,
 * save, then settle the pending sets. A generation counter, raised whenever the cached list is
 * replaced or dropped, tells when the derived set of deleted ids is stale. Marks take m_marksLock
 * first and m_lock inside it, and that order must be kept.
 */
#include "sync/journal/TombstoneManager.h"

#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>

#include <limits>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcTombstones, "folivo.sync.tombstones")

const QString fileName = QStringLiteral("deleted.json");
const QString pendingRevivesKey = QStringLiteral("folivo.pendingRevives");
const QString pendingTombstonesKey = QStringLiteral("folivo.pendingTombstones");
const QString epochDate = QStringLiteral("1970-01-01T00:00:00Z");
constexpr qint64 ExpirySeconds = 15552000; // 180 days

std::optional<QDateTime> modificationDate(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime date = info.fileTime(QFileDevice::FileModificationTime);
    if (!info.exists() || !date.isValid())
        return std::nullopt;
    return date;
}

const QString &deletedAction = TombstoneManager::deletedAction;

// Afterwards `action`, `at` and `deletedAt` all hold a value, which loadEntries relies on when it
// dereferences `at`. `at` wins over `deletedAt` when the two differ.
TombstoneEntry normalised(TombstoneEntry entry)
{
    if (!entry.action)
        entry.action = deletedAction;
    const QString at = entry.at ? *entry.at : entry.deletedAt ? *entry.deletedAt : epochDate;
    entry.at = at;
    entry.deletedAt = at;
    return entry;
}

// Milliseconds since the Unix epoch; a missing or unparsable date is the
// most distant past.
qint64 dateOf(const TombstoneEntry &entry)
{
    if (entry.at) {
        if (std::optional<QDateTime> date = TombstoneManager::parseDate(*entry.at))
            return date->toMSecsSinceEpoch();
    }
    return std::numeric_limits<qint64>::min();
}

// The newest mark of this device is the truth for the book: its earlier
// entries go, so that a mark made within the same second as the previous one
// (dates have whole seconds) is not lost to the tie-break of
// latestEntryPerBook.
QString appendMark(const QString &bookId, const QString &action, QList<TombstoneEntry> &entries,
                   const QDateTime &at)
{
    entries.removeIf([&bookId](const TombstoneEntry &e) { return e.bookId == bookId; });
    const QString now = TombstoneManager::formatDate(at);
    entries.append(TombstoneEntry { bookId, action, now, now });
    // markDeleted keeps this text when the save fails, so the pending tombstone carries the same
    // date the file entry would have had.
    return now;
}

} // namespace

TombstoneManager::TombstoneManager(Defaults &defaults, const AccountSyncStorage &storage,
                                   Clock &clock)
    : m_defaults(defaults)
    , m_storage(storage)
    , m_clock(clock)
{
}

QString TombstoneManager::formatDate(const QDateTime &date)
{
    // A fraction is cut off, not rounded: 05:06:07.900 becomes "05:06:07Z". Two marks within one
    // second therefore get equal dates.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> TombstoneManager::parseDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; a month 13 is refused here. The first 19 characters are
    // everything before the "Z".
    QDateTime date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    // The text was read as local time. This relabels the same clock reading as UTC, where toUTC()
    // would shift it by the device's offset.
    date.setTimeSpec(Qt::UTC);
    return date;
}

// Takes no lock, because loadEntries, saveEntries and retireAccountFile call it while holding
// m_lock, which is not recursive.
QString TombstoneManager::filePath() const
{
    if (!m_storage.isStorageActivated())
        return QDir(m_storage.bundlesRootPath()).filePath(fileName);
    const QString user
        = m_storage.currentUserId().value_or(AccountSyncStorage::signedOutPlaceholder);
    return QDir(m_storage.accountDirectory(user)).filePath(fileName);
}

QList<TombstoneEntry> TombstoneManager::loadEntries()
{
    // Must come before the lock below: retireAccountFile takes m_lock itself and would deadlock.
    if (m_storage.isStorageActivated()) {
        retireAccountFile();
        return {};
    }
    QMutexLocker lock(&m_lock);
    const QString path = filePath();
    if (!QFileInfo::exists(path)) {
        m_entries.reset();
        ++m_generation;
        m_path = path;
        m_modified.reset();
        return {};
    }
    // Read before the file is opened: if the file is replaced in between, the remembered time is
    // older than the file's and the next call reads it again.
    const std::optional<QDateTime> modified = modificationDate(path);
    if (m_entries && m_modified == modified && m_path == path)
        return *m_entries;

    QFile file(path);
    JsonResult<QList<TombstoneEntry>> decoded = file.open(QIODevice::ReadOnly)
        ? Json::fromBytes<QList<TombstoneEntry>>(file.readAll())
        : JsonResult<QList<TombstoneEntry>>(JsonError::invalid(QStringLiteral("unreadable")));
    // A failed read is not cached, so the next call tries the file again; the new generation also
    // drops the ids derived from earlier contents.
    if (!decoded) {
        m_entries.reset();
        ++m_generation;
        m_modified.reset();
        return {};
    }

    const QDateTime cutoff = m_clock.now().addSecs(-ExpirySeconds);
    QList<TombstoneEntry> kept;
    for (const TombstoneEntry &raw : *decoded) {
        // An id that could name a path ("../x") is nobody's book.
        if (!isAcceptableBookId(raw.bookId))
            continue;
        TombstoneEntry entry = normalised(raw);
        // An entry whose date does not parse is kept and later ranks as the oldest. One without
        // any date was given 1970 by normalised() and so falls before the cutoff and is dropped.
        const std::optional<QDateTime> at = parseDate(*entry.at);
        if (!at || *at >= cutoff)
            kept.append(entry);
    }
    m_entries = kept;
    m_path = path;
    m_modified = modified;
    ++m_generation;
    return kept;
}

// Folds in one pass: `slot` maps a book to its index in `latest`, so a book keeps the place of its
// first entry even when a later one replaces the contents. For x deleted 10:00, y deleted 10:01, x
// revived 10:02 the result is x revived, y deleted.
QList<TombstoneEntry> TombstoneManager::latestEntryPerBook(const QList<TombstoneEntry> &entries)
{
    QHash<QString, qsizetype> slot;
    QList<TombstoneEntry> latest;
    for (const TombstoneEntry &entry : entries) {
        const auto it = slot.constFind(entry.bookId);
        if (it == slot.constEnd()) {
            slot.insert(entry.bookId, latest.size());
            latest.append(entry);
            continue;
        }
        TombstoneEntry &stored = latest[*it];
        const qint64 newDate = dateOf(entry);
        const qint64 storedDate = dateOf(stored);
        if (newDate > storedDate) {
            stored = entry;
        } else if (newDate == storedDate) {
            // With equal dates a new "revived" replaces whatever is stored, and a new "deleted"
            // replaces only another "deleted". The outcome for deleted and revived in the same
            // second is thus "revived" in either order.
            if (entry.action.value_or(deletedAction) == revivedAction)
                stored = entry;
            else if (stored.action != revivedAction)
                stored = entry;
        }
    }
    return latest;
}

bool TombstoneManager::isDeleted(const QString &bookId)
{
    return deletedBookIds().contains(bookId);
}

// Caches only the ids that come from the file. The pending deletions are worked out anew on each
// call, since they live in the defaults and a change there does not raise m_generation.
QSet<QString> TombstoneManager::deletedBookIds()
{
    if (m_storage.isStorageActivated()) {
        retireAccountFile();
        return {};
    }
    const QList<TombstoneEntry> entries = loadEntries();
    qint64 generation = 0;
    {
        QMutexLocker lock(&m_lock);
        generation = m_generation;
        if (m_deletedIds && m_deletedIdsGeneration == generation)
            return *m_deletedIds + unsavedDeletions(entries);
    }
    QSet<QString> deleted;
    for (const TombstoneEntry &entry : latestEntryPerBook(entries)) {
        if (entry.action == deletedAction)
            deleted.insert(entry.bookId);
    }
    {
        // The set was computed without the lock, so it is stored only if no load or save has
        // raised the generation since; otherwise the next call computes it again.
        QMutexLocker lock(&m_lock);
        if (m_generation == generation) {
            m_deletedIds = deleted;
            m_deletedIdsGeneration = generation;
        }
    }
    return deleted + unsavedDeletions(entries);
}

void TombstoneManager::markDeleted(const QString &bookId)
{
    if (m_storage.isStorageActivated())
        return;
    if (!isAcceptableBookId(bookId)) {
        qCWarning(lcTombstones, "tombstone refused for an unacceptable book id");
        return;
    }
    // Separate from m_lock because loadEntries and saveEntries lock that one themselves.
    QMutexLocker marks(&m_marksLock);
    QList<TombstoneEntry> entries = withPendingTombstones(loadEntries());
    // Done before the save and whatever its outcome: a book deleted just now must not stay listed
    // for revival.
    QSet<QString> revives = pendingRevives();
    revives.remove(bookId);
    setPendingRevives(revives);
    const QString at = appendMark(bookId, deletedAction, entries, m_clock.now());
    QMap<QString, QString> pending = pendingTombstones();
    if (const Expected<void> saved = saveEntries(latestEntryPerBook(entries)); !saved) {
        // The deletion goes ahead: it must not be lost with the file.
        qCWarning(lcTombstones, "tombstone save failed, kept pending: %s",
                  qUtf8Printable(saved.error().toString()));
        // Deletions already pending stay in the map beside this one, as none of them reached the
        // file.
        pending.insert(bookId, at);
    } else {
        // The list just saved had every pending tombstone folded in, so all of them can go, not
        // only this book's.
        pending.clear();
    }
    setPendingTombstones(pending);
}

Expected<void> TombstoneManager::markRevived(const QString &bookId)
{
    if (m_storage.isStorageActivated())
        return {};
    if (!isAcceptableBookId(bookId))
        return Error(QStringLiteral("folivo.tombstones"), 3,
                     QStringLiteral("Not a book id: %1").arg(bookId));
    // Nothing pending is changed until the save has succeeded. Clearing the pending tombstones
    // earlier would lose other books' deletions if the write then failed.
    QMutexLocker marks(&m_marksLock);
    QList<TombstoneEntry> entries = withPendingTombstones(loadEntries());
    appendMark(bookId, revivedAction, entries, m_clock.now());
    const Expected<void> saved = saveEntries(latestEntryPerBook(entries));
    if (!saved)
        return saved;
    setPendingTombstones({});
    QSet<QString> revives = pendingRevives();
    revives.remove(bookId);
    setPendingRevives(revives);
    return {};
}

void TombstoneManager::clearTombstoneOnReimport(const QString &bookId)
{
    // A book that is not tombstoned gets no "revived" entry, so ordinary imports leave the file
    // untouched.
    if (m_storage.isStorageActivated() || !isDeleted(bookId))
        return;
    const Expected<void> revived = markRevived(bookId);
    if (revived) {
        Diagnostics::print(
            QStringLiteral("[folivo:import] Deleted file imported again, tombstone cleared: "),
            bookId);
        return;
    }
    Diagnostics::print(
        QStringLiteral(
            "[folivo:import] Clearing the tombstone in the cloud failed, marked for retry: "),
        bookId + QStringLiteral(", error: ") + revived.error().localizedDescription);
    // markRevived returned before it touched the pending sets, so the stored set is read again and
    // only extended by this id.
    QSet<QString> revives = pendingRevives();
    revives.insert(bookId);
    setPendingRevives(revives);
}

// Replaces the whole file, so callers must pass the complete list, not just the changed entry.
// Error code 1 means the folder could not be created, 2 that the write failed; in both cases the
// cache stays as it was.
Expected<void> TombstoneManager::saveEntries(const QList<TombstoneEntry> &entries)
{
    if (m_storage.isStorageActivated())
        return {};
    QMutexLocker lock(&m_lock);
    const QByteArray bytes = Json::toBytes(entries, QJsonDocument::Compact);
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error(QStringLiteral("folivo.tombstones"), 1,
                     QStringLiteral("Cannot create the folder %1").arg(folder));
    QString reason;
    if (!AtomicFile::write(path, bytes, &reason))
        return Error(QStringLiteral("folivo.tombstones"), 2, reason);
    // The cache takes over what was just written together with the file's new modification time,
    // so the next loadEntries answers without reading the file back.
    m_path = path;
    m_modified = modificationDate(path);
    m_entries = entries;
    ++m_generation;
    return {};
}

void TombstoneManager::retireAccountFile()
{
    if (!m_storage.isStorageActivated())
        return;
    QMutexLocker lock(&m_lock);
    const QString path = filePath();
    // The usual exit: queries call this each time while account storage is active, and after the
    // first rename there is normally nothing left to move.
    if (!QFileInfo::exists(path))
        return;
    const QDir folder = QFileInfo(path).dir();
    QString retired = folder.filePath(QStringLiteral("deleted.legacy.json"));
    // An earlier retired file is kept; at Unix second 1700000000 the new one would become
    // "deleted.legacy.1700000000.json".
    if (QFileInfo::exists(retired))
        retired = folder.filePath(
            QStringLiteral("deleted.legacy.%1.json").arg(m_clock.now().toSecsSinceEpoch()));
    QFile::rename(path, retired);
    m_entries.reset();
    m_modified.reset();
    ++m_generation;
    m_deletedIds.reset();
}

QSet<QString> TombstoneManager::pendingRevives() const
{
    const QStringList ids = m_defaults.stringList(m_storage.scopedDefaultsKey(pendingRevivesKey));
    return QSet<QString>(ids.begin(), ids.end());
}

QMap<QString, QString> TombstoneManager::pendingTombstones() const
{
    QMap<QString, QString> tombstones;
    const QVariantMap stored
        = m_defaults.dictionary(m_storage.scopedDefaultsKey(pendingTombstonesKey));
    // Values in the defaults are checked like those in the file: an unacceptable id or a date that
    // is not a string is skipped and the rest is still used.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (isAcceptableBookId(it.key()) && it->typeId() == QMetaType::QString)
            tombstones.insert(it.key(), it->toString());
    }
    return tombstones;
}

void TombstoneManager::setPendingTombstones(const QMap<QString, QString> &tombstones)
{
    const QString key = m_storage.scopedDefaultsKey(pendingTombstonesKey);
    // No pending deletions means no key at all, rather than an empty dictionary.
    if (tombstones.isEmpty()) {
        m_defaults.remove(key);
        return;
    }
    QVariantMap stored;
    for (auto it = tombstones.constBegin(); it != tombstones.constEnd(); ++it)
        stored.insert(it.key(), *it);
    m_defaults.setValue(key, stored);
}

// Pending entries go behind the file's, so on equal dates a pending deletion replaces a "deleted"
// entry but loses to a "revived" one. They do not pass through the 180-day cutoff of loadEntries.
QList<TombstoneEntry> TombstoneManager::withPendingTombstones(QList<TombstoneEntry> entries) const
{
    const QMap<QString, QString> pending = pendingTombstones();
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
        entries.append(TombstoneEntry { it.key(), deletedAction, *it, *it });
    return entries;
}

// With x pending from 10:00 and revived in the file at 10:05, the fold yields "revived" and x is
// left out; without that entry x is returned. Books deleted only in the file are left out too, as
// deletedBookIds already has them.
QSet<QString> TombstoneManager::unsavedDeletions(const QList<TombstoneEntry> &entries) const
{
    QSet<QString> deleted;
    const QList<TombstoneEntry> folded = latestEntryPerBook(withPendingTombstones(entries));
    const QMap<QString, QString> pending = pendingTombstones();
    for (const TombstoneEntry &entry : folded) {
        if (pending.contains(entry.bookId) && entry.action == deletedAction)
            deleted.insert(entry.bookId);
    }
    return deleted;
}

bool TombstoneManager::isAcceptableBookId(const QString &bookId)
{
    return AccountSyncStorage::isSafePathComponent(bookId);
}

void TombstoneManager::setPendingRevives(const QSet<QString> &bookIds)
{
    QStringList ids(bookIds.begin(), bookIds.end());
    // A QSet has no fixed iteration order; sorting makes the same set always store the same list.
    ids.sort();
    m_defaults.setValue(m_storage.scopedDefaultsKey(pendingRevivesKey), ids);
}

} // namespace folivo
