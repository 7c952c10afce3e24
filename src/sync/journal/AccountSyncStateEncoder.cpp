/*
 * Turns an account's sync state into JSON bytes, either whole or as the changes since the last
 * encoding, without encoding unchanged records again. take() feeds records into per-member parts
 * that cache each map record's bytes and note the changed keys; scalars and the two lists are only
 * kept until encode() or encodeChanges() compares them with what was last encoded. Both encoders
 * then move that baseline forward, so their outputs form a sequence: each set of changes builds on
 * the bytes before it. After a whole state, encode() has to come before encodeChanges(), because
 * replaced maps note no changed keys.
 */
#include "sync/journal/AccountSyncStateEncoder.h"

#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace folivo {

QByteArray AccountSyncStateEncoder::compact(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written inside an array, less its brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // QJsonDocument holds only an object or an array, hence the wrapping. For the string a, the
    // wrapped form is the five bytes ["a"], and sliced(1, 3) leaves "a" with its quotes and any
    // escapes intact.
    return wrapped.sliced(1, wrapped.size() - 2);
}

namespace {

// The key as a quoted, escaped JSON string, so keys with quotes or control characters stay valid
// when pasted into hand-built output.
QByteArray keyBytes(const QString &key)
{
    return AccountSyncStateEncoder::compact(QJsonValue(key));
}

void appendKeyList(QByteArray &out, const QList<QString> &keys)
{
    out += '[';
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0)
            out += ',';
        out += keyBytes(keys.at(i));
    }
    out += ']';
}

} // namespace

// ---- Maps

namespace {

// One member of a JSON object, key and value joined by a colon, with no comma: the callers place
// the separators, so the same bytes serve both whole and change output.
template <typename T> QByteArray recordBytes(const QString &key, const T &value)
{
    return keyBytes(key) + ':' + AccountSyncStateEncoder::compact(Json::encode(value));
}

} // namespace

// Encodes every record anew and forgets the noted keys, since a replaced map has no
// record-by-record difference to report.
template <typename T> void AccountSyncStateEncoder::MapPart<T>::replace(const QMap<QString, T> &map)
{
    m_bytes.clear();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        m_bytes.insert(it.key(), recordBytes(it.key(), it.value()));
    m_changed.clear();
    m_wholeValid = false;
}

template <typename T>
void AccountSyncStateEncoder::MapPart<T>::apply(const AccountSyncMapChanges<T> &changes)
{
    for (const auto &[key, value] : changes.records) {
        if (value)
            m_bytes.insert(key, recordBytes(key, *value));
        else
            m_bytes.remove(key);
        // The last change to a key wins: a record set and then removed before the next encoding is
        // noted only as deleted. The cached bytes change in the same step, so a key noted as
        // present has bytes for appendChanges to copy.
        m_changed.insert(key, value.has_value());
    }
    if (!changes.records.isEmpty())
        m_wholeValid = false;
}

// The joined text is kept until a record changes, so encoding an untouched map again costs one
// copy instead of a walk over its records.
template <typename T> void AccountSyncStateEncoder::MapPart<T>::appendWhole(QByteArray &out)
{
    if (!m_wholeValid) {
        m_whole.clear();
        m_whole += '{';
        bool first = true;
        for (const QByteArray &bytes : std::as_const(m_bytes)) {
            if (!first)
                m_whole += ',';
            first = false;
            m_whole += bytes;
        }
        m_whole += '}';
        m_wholeValid = true;
    }
    out += m_whole;
}

// Writes the noted keys only, for example {"set":{"a":1},"del":["b"]} when a was written and b
// removed. Deleted keys are gathered during the walk because their list follows the closed "set"
// object.
template <typename T> void AccountSyncStateEncoder::MapPart<T>::appendChanges(QByteArray &out) const
{
    out += "{\"set\":{";
    QList<QString> deleted;
    bool first = true;
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        if (!it.value()) {
            deleted.append(it.key());
            continue;
        }
        if (!first)
            out += ',';
        first = false;
        out += m_bytes.value(it.key());
    }
    out += "},\"del\":";
    appendKeyList(out, deleted);
    out += '}';
}

// ---- Lists

template <typename T>
template <typename KeyOf>
bool AccountSyncStateEncoder::ListPart<T>::update(const QList<T> &list, KeyOf keyOf)
{
    // A list still sharing its data with the one last seen cannot differ from it, which spares the
    // comparison of every element. The first update must not take this way out, even for an empty
    // list, because it has to count as a change.
    if (m_started && list.isSharedWith(m_last)) {
        changed = false;
        m_changes.clear();
        return false;
    }
    // Where each record stood in the list before (its first place).
    QHash<QString, qsizetype> before;
    before.reserve(m_last.size());
    for (qsizetype i = 0; i < m_last.size(); ++i)
        before.insert(keyOf(m_last.at(i)), i);
    QList<QByteArray> bytes;
    bytes.reserve(list.size());
    // The difference is an array whose items are either [start,count], a run copied from the list
    // before, or a whole record. From A,B,C,D to B,C,X,D it becomes [[1,2],X,[3,1]]: B and C from
    // index 1, X in full, D from index 3.
    QByteArray changes = "[";
    bool first = true;
    qsizetype runs = 0;
    qsizetype records = 0;
    qsizetype runStart = -1;
    qsizetype runEnd = -1;
    const auto separate = [&] {
        if (!first)
            changes += ',';
        first = false;
    };
    // Writes the open run, if there is one, and marks it closed. It has to run before a new record
    // is written, or the items would come out in the wrong order.
    const auto closeRun = [&] {
        if (runStart < 0)
            return;
        separate();
        changes += '[' + QByteArray::number(runStart) + ',' + QByteArray::number(runEnd - runStart)
            + ']';
        ++runs;
        runStart = -1;
    };
    for (const T &element : list) {
        qsizetype from = -1;
        // Tries the element right after the open run first, so a stretch of unchanged records
        // needs no key lookups.
        if (runStart >= 0 && runEnd < m_last.size() && m_last.at(runEnd) == element) {
            from = runEnd;
        } else {
            const auto it = before.constFind(keyOf(element));
            // A matching key is not enough: a record edited under the same operation id compares
            // unequal and is written in full.
            if (it != before.constEnd() && m_last.at(*it) == element)
                from = *it;
        }
        if (from >= 0) {
            if (runStart >= 0 && from == runEnd) {
                ++runEnd;
            } else {
                closeRun();
                runStart = from;
                runEnd = from + 1;
            }
            // An equal record reuses its bytes from before. The new byte list stays index for
            // index with the new list, which the next update relies on.
            bytes.append(m_bytes.at(from));
            continue;
        }
        closeRun();
        QByteArray encoded = compact(Json::encode(element));
        separate();
        changes += encoded;
        ++records;
        bytes.append(std::move(encoded));
    }
    // Unchanged: one run over the whole list before, or both empty.
    const bool same = records == 0 && runs == 0
        && ((runStart < 0 && m_last.isEmpty()) || (runStart == 0 && runEnd == m_last.size()));
    closeRun();
    changes += ']';
    changed = !m_started || !same;
    m_started = true;
    m_last = list;
    m_bytes = std::move(bytes);
    m_changes = changed ? changes : QByteArray();
    if (changed)
        m_wholeValid = false;
    return changed;
}

template <typename T> void AccountSyncStateEncoder::ListPart<T>::appendWhole(QByteArray &out)
{
    if (!m_wholeValid) {
        m_whole.clear();
        m_whole += '[';
        for (qsizetype i = 0; i < m_bytes.size(); ++i) {
            if (i > 0)
                m_whole += ',';
            m_whole += m_bytes.at(i);
        }
        m_whole += ']';
        m_wholeValid = true;
    }
    out += m_whole;
}

// ---- Sets

void AccountSyncStateEncoder::SetPart::replace(const QSet<QString> &set)
{
    m_members = set;
    m_changed.clear();
    m_wholeValid = false;
}

void AccountSyncStateEncoder::SetPart::apply(const AccountSyncSetChanges &changes)
{
    for (const auto &[value, present] : changes.members) {
        if (present)
            m_members.insert(value);
        else
            m_members.remove(value);
        m_changed.insert(value, present);
    }
    if (!changes.members.isEmpty())
        m_wholeValid = false;
}

void AccountSyncStateEncoder::SetPart::appendWhole(QByteArray &out)
{
    if (!m_wholeValid) {
        // QSet has no defined order, so the members are sorted to give equal sets equal bytes.
        QList<QString> sorted(m_members.begin(), m_members.end());
        std::sort(sorted.begin(), sorted.end());
        m_whole.clear();
        appendKeyList(m_whole, sorted);
        m_wholeValid = true;
    }
    out += m_whole;
}

void AccountSyncStateEncoder::SetPart::appendChanges(QByteArray &out) const
{
    QList<QString> added;
    QList<QString> deleted;
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it)
        (it.value() ? added : deleted).append(it.key());
    out += "{\"add\":";
    appendKeyList(out, added);
    out += ",\"del\":";
    appendKeyList(out, deleted);
    out += '}';
}

// ---- The state

namespace {

QString operationIdOf(const AccountSyncMutation &mutation) { return mutation.operationId; }

} // namespace

// Can be called several times between encodings: map and set changes accumulate in the parts,
// while scalars and lists are simply overwritten by the newest. When the changes are not whole,
// the state's maps and sets are not read, as it then carries only scalars and lists.
void AccountSyncStateEncoder::take(const AccountSyncStateChanges &changes)
{
    const AccountSyncState &s = changes.state;
    const auto part = [&changes](auto &encoded, const auto &whole, const auto &changed) {
        if (changes.whole)
            encoded.replace(whole);
        else
            encoded.apply(changed);
    };
    part(m_entities, s.entities, changes.entities);
    part(m_conflicts, s.conflicts, changes.conflicts);
    part(m_files, s.files, changes.files);
    part(m_uploads, s.uploads, changes.uploads);
    part(m_installedFiles, s.installedFiles, changes.installedFiles);
    part(m_migratedBooks, s.migratedBooks, changes.migratedBooks);
    part(m_legacyBooks, s.legacyBooks, changes.legacyBooks);
    part(m_dirtyBooks, s.dirtyBooks, changes.dirtyBooks);
    part(m_publishRetryAfter, s.publishRetryAfter, changes.publishRetryAfter);
    // After a whole state, what the file holds is no longer known record by record.
    if (changes.whole)
        m_written = false;
    m_latest.schemaVersion = s.schemaVersion;
    m_latest.cursor = s.cursor;
    m_latest.migrationCompleted = s.migrationCompleted;
    m_latest.pending = s.pending;
    m_latest.reviewedConflictCopies = s.reviewedConflictCopies;
}

// Runs first in both encoders, since it finds what differs from the last encoding. Until a whole
// state has been encoded, the scalars count as changed.
void AccountSyncStateEncoder::updateLists()
{
    m_scalarsChanged = !m_written || m_latest.schemaVersion != m_writtenScalars.schemaVersion
        || m_latest.cursor != m_writtenScalars.cursor
        || m_latest.migrationCompleted != m_writtenScalars.migrationCompleted;
    m_pending.update(m_latest.pending, operationIdOf);
    m_reviewedConflictCopies.update(m_latest.reviewedConflictCopies, operationIdOf);
}

// Makes the current scalars and parts the baseline for the next changes. The two lists are absent
// because their update() has already moved theirs.
void AccountSyncStateEncoder::written()
{
    m_writtenScalars.schemaVersion = m_latest.schemaVersion;
    m_writtenScalars.cursor = m_latest.cursor;
    m_writtenScalars.migrationCompleted = m_latest.migrationCompleted;
    m_entities.written();
    m_conflicts.written();
    m_files.written();
    m_uploads.written();
    m_installedFiles.written();
    m_migratedBooks.written();
    m_legacyBooks.written();
    m_dirtyBooks.written();
    m_publishRetryAfter.written();
}

// The members in the order a QJsonObject keeps its keys (sorted), so the
// bytes are those of AccountSyncState::toBytes.
QByteArray AccountSyncStateEncoder::encode()
{
    updateLists();
    const AccountSyncState &state = m_latest;
    QByteArray out;
    out.reserve(1 << 16);
    out += "{\"conflicts\":";
    m_conflicts.appendWhole(out);
    // Without a cursor the member is left out altogether, whereas encodeChanges writes null.
    if (state.cursor)
        out += ",\"cursor\":" + compact(QJsonValue(*state.cursor));
    out += ",\"dirtyBooks\":";
    m_dirtyBooks.appendWhole(out);
    out += ",\"entities\":";
    m_entities.appendWhole(out);
    out += ",\"files\":";
    m_files.appendWhole(out);
    out += ",\"installedFiles\":";
    m_installedFiles.appendWhole(out);
    out += ",\"legacyBooks\":";
    m_legacyBooks.appendWhole(out);
    out += ",\"migratedBooks\":";
    m_migratedBooks.appendWhole(out);
    out += ",\"migrationCompleted\":";
    out += state.migrationCompleted ? "true" : "false";
    out += ",\"pending\":";
    m_pending.appendWhole(out);
    out += ",\"publishRetryAfter\":";
    m_publishRetryAfter.appendWhole(out);
    out += ",\"reviewedConflictCopies\":";
    m_reviewedConflictCopies.appendWhole(out);
    out += ",\"schemaVersion\":" + compact(QJsonValue(state.schemaVersion));
    out += ",\"uploads\":";
    m_uploads.appendWhole(out);
    out += '}';
    written();
    m_written = true;
    return out;
}

// Holds only the members that changed, in the same sorted order as encode(), and returns empty
// bytes when nothing did. The baseline moves on before the bytes are returned, so later changes
// assume that these were kept.
QByteArray AccountSyncStateEncoder::encodeChanges()
{
    updateLists();
    const AccountSyncState &state = m_latest;
    QByteArray out = "{";
    const auto member = [&out](const char *name) {
        // The opening brace is the first byte, so a longer buffer already holds a member and needs
        // a comma.
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += name;
        out += "\":";
    };
    const auto map = [&](const char *name, const auto &part) {
        if (part.changed()) {
            member(name);
            part.appendChanges(out);
        }
    };
    map("conflicts", m_conflicts);
    // The three scalars go out together when any one of them changed. A cleared cursor is written
    // as null, because leaving it out here means unchanged.
    if (m_scalarsChanged) {
        member("cursor");
        out += state.cursor ? compact(QJsonValue(*state.cursor)) : QByteArray("null");
    }
    map("dirtyBooks", m_dirtyBooks);
    map("entities", m_entities);
    map("files", m_files);
    map("installedFiles", m_installedFiles);
    map("legacyBooks", m_legacyBooks);
    map("migratedBooks", m_migratedBooks);
    if (m_scalarsChanged) {
        member("migrationCompleted");
        out += state.migrationCompleted ? "true" : "false";
    }
    const auto list = [&](const char *name, const auto &part) {
        if (part.changed) {
            member(name);
            part.appendChanges(out);
        }
    };
    list("pending", m_pending);
    map("publishRetryAfter", m_publishRetryAfter);
    list("reviewedConflictCopies", m_reviewedConflictCopies);
    if (m_scalarsChanged) {
        member("schemaVersion");
        out += compact(QJsonValue(state.schemaVersion));
    }
    map("uploads", m_uploads);
    written();
    // Only the opening brace was written, so there is nothing to save.
    if (out.size() == 1)
        return QByteArray();
    out += '}';
    return out;
}

} // namespace folivo
