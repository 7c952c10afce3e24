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
    return wrapped.sliced(1, wrapped.size() - 2);
}

namespace {

QByteArray keyBytes(const QString &key) { return AccountSyncStateEncoder::compact(QJsonValue(key)); }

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

template <typename T> bool AccountSyncStateEncoder::MapPart<T>::update(const QMap<QString, T> &map)
{
    m_set.clear();
    m_deleted.clear();
    if (m_started && map.isSharedWith(m_last)) {
        changed = false;
        return false;
    }
    // Both maps are in key order: one walk finds what was added, changed
    // and removed.
    auto a = m_last.cbegin();
    const auto aEnd = m_last.cend();
    auto b = map.cbegin();
    const auto bEnd = map.cend();
    const auto take = [this](const QString &key, const T &value) {
        m_bytes.insert(key, keyBytes(key) + ':' + compact(Json::encode(value)));
        m_set.append(key);
    };
    while (a != aEnd || b != bEnd) {
        if (b == bEnd || (a != aEnd && a.key() < b.key())) {
            m_deleted.append(a.key());
            m_bytes.remove(a.key());
            ++a;
        } else if (a == aEnd || b.key() < a.key()) {
            take(b.key(), b.value());
            ++b;
        } else {
            if (!(a.value() == b.value()))
                take(b.key(), b.value());
            ++a;
            ++b;
        }
    }
    changed = !m_started || !m_set.isEmpty() || !m_deleted.isEmpty();
    m_started = true;
    m_last = map;
    if (changed)
        m_wholeValid = false;
    return changed;
}

template <typename T> void AccountSyncStateEncoder::MapPart<T>::appendWhole(QByteArray &out)
{
    if (!m_wholeValid) {
        m_whole.clear();
        m_whole += '{';
        bool first = true;
        for (auto it = m_last.cbegin(); it != m_last.cend(); ++it) {
            if (!first)
                m_whole += ',';
            first = false;
            m_whole += m_bytes.value(it.key());
        }
        m_whole += '}';
        m_wholeValid = true;
    }
    out += m_whole;
}

template <typename T> void AccountSyncStateEncoder::MapPart<T>::appendChanges(QByteArray &out) const
{
    out += "{\"set\":{";
    for (qsizetype i = 0; i < m_set.size(); ++i) {
        if (i > 0)
            out += ',';
        out += m_bytes.value(m_set.at(i));
    }
    out += "},\"del\":";
    appendKeyList(out, m_deleted);
    out += '}';
}

// ---- Lists

template <typename T>
template <typename KeyOf>
bool AccountSyncStateEncoder::ListPart<T>::update(const QList<T> &list, KeyOf keyOf)
{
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
        if (runStart >= 0 && runEnd < m_last.size() && m_last.at(runEnd) == element) {
            from = runEnd;
        } else {
            const auto it = before.constFind(keyOf(element));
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

bool AccountSyncStateEncoder::SetPart::update(const QSet<QString> &set)
{
    m_added.clear();
    m_deleted.clear();
    // QSet has no isSharedWith: two sets of the same data begin at the same place.
    if (m_started && set.size() == m_last.size() && set.constBegin() == m_last.constBegin()) {
        changed = false;
        return false;
    }
    for (const QString &s : set) {
        if (!m_last.contains(s))
            m_added.append(s);
    }
    for (const QString &s : std::as_const(m_last)) {
        if (!set.contains(s))
            m_deleted.append(s);
    }
    std::sort(m_added.begin(), m_added.end());
    std::sort(m_deleted.begin(), m_deleted.end());
    changed = !m_started || !m_added.isEmpty() || !m_deleted.isEmpty();
    m_started = true;
    m_last = set;
    if (changed)
        m_wholeValid = false;
    return changed;
}

void AccountSyncStateEncoder::SetPart::appendWhole(QByteArray &out)
{
    if (!m_wholeValid) {
        QList<QString> sorted(m_last.begin(), m_last.end());
        std::sort(sorted.begin(), sorted.end());
        m_whole.clear();
        appendKeyList(m_whole, sorted);
        m_wholeValid = true;
    }
    out += m_whole;
}

void AccountSyncStateEncoder::SetPart::appendChanges(QByteArray &out) const
{
    out += "{\"add\":";
    appendKeyList(out, m_added);
    out += ",\"del\":";
    appendKeyList(out, m_deleted);
    out += '}';
}

// ---- The state

namespace {

QString operationIdOf(const AccountSyncMutation &mutation) { return mutation.operationId; }

} // namespace

void AccountSyncStateEncoder::update(const AccountSyncState &state)
{
    m_scalarsChanged = !m_written || state.schemaVersion != m_scalars.schemaVersion
        || state.cursor != m_scalars.cursor
        || state.migrationCompleted != m_scalars.migrationCompleted;
    m_scalars.schemaVersion = state.schemaVersion;
    m_scalars.cursor = state.cursor;
    m_scalars.migrationCompleted = state.migrationCompleted;
    m_entities.update(state.entities);
    m_conflicts.update(state.conflicts);
    m_files.update(state.files);
    m_pending.update(state.pending, operationIdOf);
    m_reviewedConflictCopies.update(state.reviewedConflictCopies, operationIdOf);
    m_uploads.update(state.uploads);
    m_installedFiles.update(state.installedFiles);
    m_migratedBooks.update(state.migratedBooks);
    m_legacyBooks.update(state.legacyBooks);
    m_dirtyBooks.update(state.dirtyBooks);
    m_publishRetryAfter.update(state.publishRetryAfter);
}

// The members in the order a QJsonObject keeps its keys (sorted), so the
// bytes are those of AccountSyncState::toBytes.
QByteArray AccountSyncStateEncoder::encode(const AccountSyncState &state)
{
    update(state);
    QByteArray out;
    out.reserve(1 << 16);
    out += "{\"conflicts\":";
    m_conflicts.appendWhole(out);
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
    m_written = true;
    return out;
}

QByteArray AccountSyncStateEncoder::encodeChanges(const AccountSyncState &state)
{
    update(state);
    QByteArray out = "{";
    const auto member = [&out](const char *name) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += name;
        out += "\":";
    };
    const auto map = [&](const char *name, const auto &part) {
        if (part.changed) {
            member(name);
            part.appendChanges(out);
        }
    };
    map("conflicts", m_conflicts);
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
    map("pending", m_pending);
    map("publishRetryAfter", m_publishRetryAfter);
    map("reviewedConflictCopies", m_reviewedConflictCopies);
    if (m_scalarsChanged) {
        member("schemaVersion");
        out += compact(QJsonValue(state.schemaVersion));
    }
    map("uploads", m_uploads);
    if (out.size() == 1)
        return QByteArray();
    out += '}';
    return out;
}

} // namespace folivo
