#include "sync/journal/TombstoneManager.h"

#include "cloud/bundles/BookBundleManager.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"
#include "sync/journal/AccountSyncStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>

#include <limits>

namespace folivo {

namespace TombstoneManager {

namespace {

const QString fileName = QStringLiteral("deleted.json");
const QString pendingRevivesKey = QStringLiteral("folivo.pendingRevives");
const QString epochDate = QStringLiteral("1970-01-01T00:00:00Z");
constexpr qint64 ExpirySeconds = 15552000; // 180 days

struct State
{
    // The tombstone lock: guards every field below.
    QMutex lock;
    std::optional<QList<TombstoneEntry>> entries;
    QString path;
    std::optional<QDateTime> modified;
    qint64 generation = 0;
    std::optional<QSet<QString>> deletedIds;
    qint64 deletedIdsGeneration = -1;
    // Held across load, change and save of a mark, so that two marks on
    // different threads never lose each other's entry.
    QMutex marksLock;
};

State &state()
{
    static State *const s = new State;
    return *s;
}

std::optional<QDateTime> modificationDate(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime date = info.fileTime(QFileDevice::FileModificationTime);
    if (!info.exists() || !date.isValid())
        return std::nullopt;
    return date;
}

QString nowText() { return formatDate(QDateTime::currentDateTimeUtc()); }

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
        if (std::optional<QDateTime> date = parseDate(*entry.at))
            return date->toMSecsSinceEpoch();
    }
    return std::numeric_limits<qint64>::min();
}

// The newest mark of this device is the truth for the book: its earlier
// entries go, so that a mark made within the same second as the previous one
// (dates have whole seconds) is not lost to the tie-break of
// latestEntryPerBook.
void appendMark(const QString &bookId, const QString &action, QList<TombstoneEntry> &entries)
{
    entries.removeIf([&bookId](const TombstoneEntry &e) { return e.bookId == bookId; });
    const QString now = nowText();
    entries.append(TombstoneEntry { bookId, action, now, now });
}

} // namespace

QString formatDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeSpec(Qt::UTC);
    return date;
}

QString fileURL()
{
    if (!AccountSyncStorage::isStorageActivated())
        return QDir(BookBundleManager::bundlesRootURL()).filePath(fileName);
    const QString user
        = AccountSyncStorage::currentUserId().value_or(AccountSyncStorage::signedOutPlaceholder);
    return QDir(AccountSyncStorage::accountDirectory(user)).filePath(fileName);
}

QList<TombstoneEntry> loadEntries()
{
    if (AccountSyncStorage::isStorageActivated()) {
        retireAccountFile();
        return {};
    }
    State &s = state();
    QMutexLocker lock(&s.lock);
    const QString path = fileURL();
    if (!QFileInfo::exists(path)) {
        s.entries.reset();
        ++s.generation;
        s.path = path;
        s.modified.reset();
        return {};
    }
    const std::optional<QDateTime> modified = modificationDate(path);
    if (s.entries && s.modified == modified && s.path == path)
        return *s.entries;

    QFile file(path);
    JsonResult<QList<TombstoneEntry>> decoded = file.open(QIODevice::ReadOnly)
        ? Json::fromBytes<QList<TombstoneEntry>>(file.readAll())
        : JsonResult<QList<TombstoneEntry>>(JsonError::invalid(QStringLiteral("unreadable")));
    if (!decoded) {
        s.entries.reset();
        ++s.generation;
        s.modified.reset();
        return {};
    }

    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-ExpirySeconds);
    QList<TombstoneEntry> kept;
    for (const TombstoneEntry &raw : *decoded) {
        TombstoneEntry entry = normalised(raw);
        const std::optional<QDateTime> at = parseDate(*entry.at);
        if (!at || *at >= cutoff)
            kept.append(entry);
    }
    s.entries = kept;
    s.path = path;
    s.modified = modified;
    ++s.generation;
    return kept;
}

QList<TombstoneEntry> latestEntryPerBook(const QList<TombstoneEntry> &entries)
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
            if (entry.action.value_or(deletedAction) == revivedAction)
                stored = entry;
            else if (stored.action != revivedAction)
                stored = entry;
        }
    }
    return latest;
}

bool isDeleted(const QString &bookId)
{
    if (AccountSyncStorage::isStorageActivated()) {
        retireAccountFile();
        return false;
    }
    const QList<TombstoneEntry> entries = loadEntries();
    State &s = state();
    qint64 generation = 0;
    {
        QMutexLocker lock(&s.lock);
        generation = s.generation;
        if (s.deletedIds && s.deletedIdsGeneration == generation)
            return s.deletedIds->contains(bookId);
    }
    QSet<QString> deleted;
    for (const TombstoneEntry &entry : latestEntryPerBook(entries)) {
        if (entry.action == deletedAction)
            deleted.insert(entry.bookId);
    }
    {
        QMutexLocker lock(&s.lock);
        if (s.generation == generation) {
            s.deletedIds = deleted;
            s.deletedIdsGeneration = generation;
        }
    }
    return deleted.contains(bookId);
}

void markDeleted(const QString &bookId)
{
    if (AccountSyncStorage::isStorageActivated())
        return;
    QMutexLocker marks(&state().marksLock);
    QList<TombstoneEntry> entries = loadEntries();
    QSet<QString> revives = pendingRevives();
    revives.remove(bookId);
    setPendingRevives(revives);
    appendMark(bookId, deletedAction, entries);
    (void)saveEntries(latestEntryPerBook(entries));
}

Expected<void> markRevived(const QString &bookId)
{
    if (AccountSyncStorage::isStorageActivated())
        return {};
    QMutexLocker marks(&state().marksLock);
    QList<TombstoneEntry> entries = loadEntries();
    appendMark(bookId, revivedAction, entries);
    const Expected<void> saved = saveEntries(latestEntryPerBook(entries));
    if (!saved)
        return saved;
    QSet<QString> revives = pendingRevives();
    revives.remove(bookId);
    setPendingRevives(revives);
    return {};
}

void clearTombstoneOnReimport(const QString &bookId)
{
    if (AccountSyncStorage::isStorageActivated() || !isDeleted(bookId))
        return;
    const Expected<void> revived = markRevived(bookId);
    if (revived) {
        Diagnostics::print(QStringLiteral("[folivo:import] 重新导入已删文件,成功清除墓碑: "),
                           bookId);
        return;
    }
    Diagnostics::print(QStringLiteral("[folivo:import] 清除墓碑写入云端失败,标记为待重试: "),
                       bookId + QStringLiteral(", error: ") + revived.error().localizedDescription);
    QSet<QString> revives = pendingRevives();
    revives.insert(bookId);
    setPendingRevives(revives);
}

Expected<void> saveEntries(const QList<TombstoneEntry> &entries)
{
    if (AccountSyncStorage::isStorageActivated())
        return {};
    State &s = state();
    QMutexLocker lock(&s.lock);
    const QByteArray bytes = Json::toBytes(entries, QJsonDocument::Compact);
    const QString path = fileURL();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error(QStringLiteral("folivo.tombstones"), 1,
                     QStringLiteral("Cannot create the folder %1").arg(folder));
    QString reason;
    if (!AtomicFile::write(path, bytes, &reason))
        return Error(QStringLiteral("folivo.tombstones"), 2, reason);
    s.path = path;
    s.modified = modificationDate(path);
    s.entries = entries;
    ++s.generation;
    return {};
}

void retireAccountFile()
{
    if (!AccountSyncStorage::isStorageActivated())
        return;
    State &s = state();
    QMutexLocker lock(&s.lock);
    const QString path = fileURL();
    if (!QFileInfo::exists(path))
        return;
    const QDir folder = QFileInfo(path).dir();
    QString retired = folder.filePath(QStringLiteral("deleted.legacy.json"));
    if (QFileInfo::exists(retired))
        retired = folder.filePath(
            QStringLiteral("deleted.legacy.%1.json").arg(QDateTime::currentSecsSinceEpoch()));
    QFile::rename(path, retired);
    s.entries.reset();
    s.modified.reset();
    ++s.generation;
    s.deletedIds.reset();
}

QSet<QString> pendingRevives()
{
    const QStringList ids
        = Defaults::standard().stringList(AccountSyncStorage::scopedDefaultsKey(pendingRevivesKey));
    return QSet<QString>(ids.begin(), ids.end());
}

void setPendingRevives(const QSet<QString> &bookIds)
{
    QStringList ids(bookIds.begin(), bookIds.end());
    ids.sort();
    Defaults::standard().setValue(AccountSyncStorage::scopedDefaultsKey(pendingRevivesKey), ids);
}

void resetForTesting()
{
    State &s = state();
    QMutexLocker lock(&s.lock);
    s.entries.reset();
    s.path.clear();
    s.modified.reset();
    ++s.generation;
    s.deletedIds.reset();
}

} // namespace TombstoneManager

} // namespace folivo
