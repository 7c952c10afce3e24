/*
 * Builds the lines of a change log, lays a log's changes over a decoded state and makes log writes
 * and removals durable. Reading runs through apply, which ties the log to the journal file by
 * digest, checks each line and passes its object to applyChanges; that sends each key to a map,
 * set or list helper. Writing takes its text from header and entry and stores it with
 * appendDurably. Nothing is kept between calls, and a failure comes back as false with its text in
 * reason.
 */
#include "sync/journal/AccountSyncJournalLog.h"

#include "platform/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace folivo {

namespace AccountSyncJournalLog {

namespace {

// Writing and reading share this width: entry puts a space after 16 digits, so apply takes the
// JSON from offset 17. Another value would make the lines of existing logs fail their check.
constexpr qsizetype checkDigits = 16;

// The hash covers the exact bytes, so the same object encoded with other spacing or key order does
// not match.
QByteArray lineCheck(const QByteArray &json)
{
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex().left(checkDigits);
}

// An absent key means the map did not change. Both halves of the change are checked before the map
// is touched, so a refused change leaves this map as it was.
template <typename T>
bool applyMap(const QJsonObject &changes, const char *name, QMap<QString, T> &map, QString *reason)
{
    const QJsonValue value = changes.value(QLatin1String(name));
    if (value.isUndefined())
        return true;
    const QJsonObject object = value.toObject();
    const JsonResult<QMap<QString, T>> set
        = Json::decode<QMap<QString, T>>(object.value(QLatin1String("set")));
    const QJsonValue deleted = object.value(QLatin1String("del"));
    if (!value.isObject() || !set || !deleted.isArray()) {
        *reason = QStringLiteral("%1: %2").arg(
            QLatin1String(name), set ? QStringLiteral("not a change") : set.error().toString());
        return false;
    }
    // Deletions run before insertions, so a key named in both ends up present: {a:1, b:2} with
    // "del" [a, b] and "set" {b:3} becomes {b:3}.
    for (const QJsonValue &key : deleted.toArray())
        map.remove(key.toString());
    for (auto it = set->cbegin(); it != set->cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool applySet(const QJsonObject &changes, const char *name, QSet<QString> &set, QString *reason)
{
    const QJsonValue value = changes.value(QLatin1String(name));
    if (value.isUndefined())
        return true;
    const QJsonObject object = value.toObject();
    const JsonResult<QList<QString>> added
        = Json::decode<QList<QString>>(object.value(QLatin1String("add")));
    const JsonResult<QList<QString>> deleted
        = Json::decode<QList<QString>>(object.value(QLatin1String("del")));
    if (!value.isObject() || !added || !deleted) {
        *reason = QStringLiteral("%1: not a change").arg(QLatin1String(name));
        return false;
    }
    // As with maps, a text listed as both deleted and added stays in the set.
    for (const QString &s : *deleted)
        set.remove(s);
    for (const QString &s : *added)
        set.insert(s);
    return true;
}

// Rebuilds a list from runs of the old one and new records. With the old list A, B, C, D, the
// value [[0,1],X,[2,2]] gives A, X, C, D; B goes because no run names it. An array element is read
// as a run, so T must not itself encode as an array.
template <typename T>
bool applyList(const QJsonObject &changes, const char *name, QList<T> &list, QString *reason)
{
    const QJsonValue value = changes.value(QLatin1String(name));
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        *reason = QStringLiteral("%1: not a change").arg(QLatin1String(name));
        return false;
    }
    // Runs count positions in the old list, so the result is built aside; the old list also
    // survives a record that fails to decode.
    QList<T> out;
    for (const QJsonValue &part : value.toArray()) {
        if (part.isArray()) {
            const QJsonArray run = part.toArray();
            // A run that is not a pair, or holds something other than whole numbers, becomes -1
            // and is refused below.
            const qint64 start = run.size() == 2 ? run.at(0).toInteger(-1) : -1;
            const qint64 count = run.size() == 2 ? run.at(1).toInteger(-1) : -1;
            if (start < 0 || count < 0 || start + count > list.size()) {
                *reason = QStringLiteral("%1: a run outside the list").arg(QLatin1String(name));
                return false;
            }
            out.append(list.mid(start, count));
            continue;
        }
        JsonResult<T> record = Json::decode<T>(part);
        if (!record) {
            *reason = QStringLiteral("%1: %2").arg(QLatin1String(name), record.error().toString());
            return false;
        }
        out.append(std::move(record).value());
    }
    list = std::move(out);
    return true;
}

// Absent keys leave their fields alone, while a null cursor clears it. The parts are applied one
// after another and the first failure stops the rest, so after false the state may be half changed
// and must be dropped.
bool applyChanges(const QJsonObject &c, AccountSyncState &state, QString *reason)
{
    if (const QJsonValue cursor = c.value(QLatin1String("cursor")); !cursor.isUndefined()) {
        if (!cursor.isNull() && !cursor.isString()) {
            *reason = QStringLiteral("cursor: not a text");
            return false;
        }
        state.cursor = cursor.isNull() ? std::nullopt : std::optional<QString>(cursor.toString());
    }
    if (const QJsonValue done = c.value(QLatin1String("migrationCompleted")); !done.isUndefined()) {
        if (!done.isBool()) {
            *reason = QStringLiteral("migrationCompleted: not a boolean");
            return false;
        }
        state.migrationCompleted = done.toBool();
    }
    if (const QJsonValue version = c.value(QLatin1String("schemaVersion"));
        !version.isUndefined()) {
        // A version that is not a number reads as 0 and is refused like any version other than 1.
        if (version.toInteger(0) != 1) {
            *reason = QStringLiteral("Unsupported sync journal version");
            return false;
        }
        state.schemaVersion = 1;
    }
    return applyMap(c, "conflicts", state.conflicts.untracked(), reason)
        && applyMap(c, "dirtyBooks", state.dirtyBooks.untracked(), reason)
        && applyMap(c, "entities", state.entities.untracked(), reason)
        && applyMap(c, "files", state.files.untracked(), reason)
        && applyMap(c, "installedFiles", state.installedFiles.untracked(), reason)
        && applySet(c, "legacyBooks", state.legacyBooks.untracked(), reason)
        && applySet(c, "migratedBooks", state.migratedBooks.untracked(), reason)
        && applyList(c, "pending", state.pending, reason)
        && applyMap(c, "publishRetryAfter", state.publishRetryAfter.untracked(), reason)
        && applyList(c, "reviewedConflictCopies", state.reviewedConflictCopies, reason)
        && applyMap(c, "uploads", state.uploads.untracked(), reason);
}

// Removing a file changes its folder, so the folder itself has to be synced for the removal to
// last through a power loss.
bool syncFolder(const QString &folder, QString *reason)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    // The error text is taken before close, which could overwrite errno.
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    ::close(descriptor);
    return true;
}

} // namespace

QString pathFor(const QString &journalPath) { return journalPath + QStringLiteral(".log"); }

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The digest is pasted in without escaping, so it has to be plain hex as digestOf returns it.
QByteArray header(const QByteArray &baseDigest)
{
    return "{\"base\":\"" + baseDigest + "\",\"log\":1}\n";
}

// The changes must hold no raw line break, because apply splits the log at each one; compact JSON
// meets this.
QByteArray entry(const QByteArray &changes) { return lineCheck(changes) + ' ' + changes + '\n'; }

// The state must already hold what base decodes to. Lines are applied in file order, since the
// list runs of one line count in the list the line before it left.
bool apply(const QByteArray &base, const QByteArray &log, AccountSyncState &state, QString *reason)
{
    qsizetype end = log.indexOf('\n');
    if (end < 0)
        return true; // the header cut short: nothing was confirmed after the file
    // A header that does not parse gives an empty object, so its "log" reads as 0 and the whole
    // log is ignored.
    const QJsonObject head = QJsonDocument::fromJson(log.first(end)).object();
    if (head.value(QLatin1String("log")).toInteger() != 1
        || head.value(QLatin1String("base")).toString().toLatin1() != digestOf(base))
        return true; // left over from before the file was written whole
    for (qsizetype at = end + 1; at < log.size(); at = end + 1) {
        end = log.indexOf('\n', at);
        if (end < 0)
            return true; // the last write, cut short
        const QByteArray line = log.sliced(at, end - at);
        const QByteArray json = line.mid(checkDigits + 1);
        // The length is tested first, because reading position 16 of a shorter line would be out
        // of bounds.
        if (line.size() <= checkDigits + 1 || line.at(checkDigits) != ' '
            || line.first(checkDigits) != lineCheck(json)) {
            // Only the last line can have been cut short.
            if (end + 1 == log.size())
                return true;
            *reason = QStringLiteral("a damaged line in the journal's change log");
            return false;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        if (!document.isObject()) {
            *reason = error.errorString();
            return false;
        }
        if (!applyChanges(document.object(), state, reason))
            return false;
    }
    return true;
}

// One write may take fewer bytes than asked: of 100 bytes, 60 may go first and the other 40 follow
// from offset 60. After a failure, part of the bytes may already be in the file.
bool appendDurably(int descriptor, const QByteArray &bytes, QString *reason)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n
            = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                            : QStringLiteral("nothing written");
            return false;
        }
        written += n;
    }
    if (::fdatasync(descriptor) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// A log that is already gone counts as removed, and the folder is then not synced.
bool removeDurably(const QString &logPath, QString *reason)
{
    if (::unlink(QFile::encodeName(logPath).constData()) != 0) {
        if (errno == ENOENT)
            return true;
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return syncFolder(QFileInfo(logPath).absolutePath(), reason);
}

} // namespace AccountSyncJournalLog

} // namespace folivo
