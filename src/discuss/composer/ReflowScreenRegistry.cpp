/*
 * Holds one pair of callbacks per book id and answers from them whether a book pages now and which
 * screens surround the current one. The paging callback is asked anew on each query, so no answer
 * goes stale here.
 */
#include "discuss/composer/ReflowScreenRegistry.h"

#include "discuss/composer/AskMenuModel.h"

namespace folivo {

ReflowScreenRegistry::ReflowScreenRegistry(QObject *parent)
    : QObject(parent)
{
}

void ReflowScreenRegistry::setSource(const QString &bookId, Source source)
{
    m_sources.insert(bookId, std::move(source));
}

std::optional<ReflowScreenRegistry::Source>
ReflowScreenRegistry::source(const QString &bookId) const
{
    const auto it = m_sources.constFind(bookId);
    if (it == m_sources.constEnd())
        return std::nullopt;
    return *it;
}

bool ReflowScreenRegistry::lookup(const QString &bookId) const
{
    const auto it = m_sources.constFind(bookId);
    return it != m_sources.constEnd() && it->isPaged && it->isPaged();
}

QCoro::Task<std::optional<ReflowScreensSnapshot>>
ReflowScreenRegistry::snapshotOnMainActor(QString bookId) const
{
    // A copy: the registration may be replaced while the reader answers.
    const std::optional<Source> found = source(bookId);
    // An empty std::function throws when called, so each is tested before use. Unlike lookup, this
    // also needs the snapshot callback.
    if (!found || !found->isPaged || !found->isPaged() || !found->snapshot)
        co_return std::nullopt;
    co_return co_await found->snapshot(snapshotRadius);
}

QString ReflowScreen::label(const QList<ReflowScreen> &screens)
{
    QList<qint64> ids;
    for (const ReflowScreen &s : screens)
        ids.append(s.id);
    // Sorted so that a choice of 8, then 3 reads "Screens 3, 8".
    std::sort(ids.begin(), ids.end());
    return AskMenuModel::rangeLabel(ids, AskMenuModel::RangeNoun::Screens);
}

} // namespace folivo
