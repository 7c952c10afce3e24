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

template <typename T>
const QByteArray &AccountSyncStateEncoder::Fragments<T>::bytesFor(const QString &key,
                                                                  const T &value, bool member)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end() || !(it->value == value)) {
        QByteArray bytes;
        if (member)
            bytes = compact(QJsonValue(key)) + ':';
        bytes += compact(Json::encode(value));
        it = m_entries.insert(key, Entry { value, std::move(bytes), 0 });
    } else {
        // Equal, perhaps decoded afresh: keeping this copy shares its data, so
        // the next comparison ends at the shared pointers.
        it->value = value;
    }
    it->generation = m_generation;
    return it->bytes;
}

// Drops the entries the last write did not use once they outnumber the used
// ones, so records gone from the journal do not stay here for good.
template <typename T> void AccountSyncStateEncoder::Fragments<T>::prune(qsizetype used)
{
    if (m_entries.size() <= 2 * used + 16)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->generation != m_generation)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

template <typename T>
void AccountSyncStateEncoder::Fragments<T>::appendMembers(QByteArray &out,
                                                          const QMap<QString, T> &map)
{
    ++m_generation;
    out += '{';
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        out += bytesFor(it.key(), it.value(), true);
    }
    out += '}';
    prune(map.size());
}

template <typename T>
template <typename KeyOf>
void AccountSyncStateEncoder::Fragments<T>::appendElements(QByteArray &out, const QList<T> &list,
                                                           KeyOf keyOf)
{
    ++m_generation;
    out += '[';
    bool first = true;
    for (const T &element : list) {
        if (!first)
            out += ',';
        first = false;
        out += bytesFor(keyOf(element), element, false);
    }
    out += ']';
    prune(list.size());
}

namespace {

QList<QString> sortedStrings(const QSet<QString> &set)
{
    QList<QString> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

QString operationIdOf(const AccountSyncMutation &mutation) { return mutation.operationId; }
QString itself(const QString &text) { return text; }

} // namespace

// The members in the order a QJsonObject keeps its keys (sorted), so the
// bytes are those of AccountSyncState::toBytes.
QByteArray AccountSyncStateEncoder::encode(const AccountSyncState &state)
{
    QByteArray out;
    out.reserve(1 << 16);
    out += "{\"conflicts\":";
    m_conflicts.appendMembers(out, state.conflicts);
    if (state.cursor)
        out += ",\"cursor\":" + compact(QJsonValue(*state.cursor));
    out += ",\"dirtyBooks\":";
    m_dirtyBooks.appendMembers(out, state.dirtyBooks);
    out += ",\"entities\":";
    m_entities.appendMembers(out, state.entities);
    out += ",\"files\":";
    m_files.appendMembers(out, state.files);
    out += ",\"installedFiles\":";
    m_installedFiles.appendMembers(out, state.installedFiles);
    out += ",\"legacyBooks\":";
    m_legacyBooks.appendElements(out, sortedStrings(state.legacyBooks), itself);
    out += ",\"migratedBooks\":";
    m_migratedBooks.appendElements(out, sortedStrings(state.migratedBooks), itself);
    out += ",\"migrationCompleted\":";
    out += state.migrationCompleted ? "true" : "false";
    out += ",\"pending\":";
    m_pending.appendElements(out, state.pending, operationIdOf);
    out += ",\"publishRetryAfter\":";
    m_publishRetryAfter.appendMembers(out, state.publishRetryAfter);
    out += ",\"reviewedConflictCopies\":";
    m_reviewedConflictCopies.appendElements(out, state.reviewedConflictCopies, operationIdOf);
    out += ",\"schemaVersion\":" + compact(QJsonValue(state.schemaVersion));
    out += ",\"uploads\":";
    m_uploads.appendMembers(out, state.uploads);
    out += '}';
    return out;
}

} // namespace folivo
