/*
 * Works out what the history list shows from the engine's threads at the time of asking, and
 * itself holds just the search text, the hovered row and a copy of the thread awaiting deletion.
 * Engine changes, a new query and hover moves end in changed(), after which a view reads the state
 * again. Deletion takes two steps, requestDeletion() and then confirmDeletion() or
 * cancelDeletion(). Sharing, sign-in and closing go out as signals for others to act on.
 */
#include "discuss/panel/HistoryListModel.h"

#include "discuss/engine/DiscussViewModel.h"
#include "discuss/panel/DiscussPanelModel.h"

namespace folivo {

HistoryListModel::HistoryListModel(std::shared_ptr<DiscussViewModel> model, Services services,
                                   QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_services(std::move(services))
{
    // The three signals must share one signature for this list of member pointers to compile; each
    // is forwarded straight to changed().
    for (auto signal :
         { &DiscussViewModel::threadsChanged, &DiscussViewModel::activeThreadIdChanged,
           &DiscussViewModel::streamingThreadIdsChanged })
        connect(m_model.get(), signal, this, &HistoryListModel::changed);
}

void HistoryListModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT changed();
}

QList<DiscussThread> HistoryListModel::filter(const QList<DiscussThread> &threads,
                                              const QString &query)
{
    // Spaces around the search text don't count: " map " looks for "map", and a blank query keeps
    // the whole list.
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return threads;
    QList<DiscussThread> kept;
    for (const DiscussThread &thread : threads) {
        bool found = displayTitle(thread).contains(needle, Qt::CaseInsensitive);
        for (qsizetype i = 0; !found && i < thread.turns.size(); ++i)
            found = thread.turns.at(i).content.contains(needle, Qt::CaseInsensitive);
        if (found)
            kept.append(thread);
    }
    return kept;
}

QList<DiscussThread> HistoryListModel::filteredThreads() const
{
    return filter(m_model->threads(), m_query);
}

QString HistoryListModel::emptyText() const
{
    return m_query.trimmed().isEmpty() ? tr("No conversation history")
                                       : tr("No matching conversations found");
}

QString HistoryListModel::displayTitle(const DiscussThread &thread)
{
    const QString caption = thread.sourceCaption();
    return caption.isEmpty() ? tr("New Conversation") : caption;
}

QString HistoryListModel::relativeAge(const QDateTime &then, const QDateTime &now)
{
    // A time ahead of `now` counts as zero seconds and reads "now" instead of a negative age.
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    if (seconds < 60)
        return tr("now");
    // Division rounds down: 5400 seconds pass this test and give 5400 / 3600 = 1 hour below.
    if (seconds < 3600)
        return tr("%n min. ago", nullptr, int(seconds / 60));
    if (seconds < 86400)
        return tr("%n hr. ago", nullptr, int(seconds / 3600));
    const qint64 days = seconds / 86400;
    if (days < 7)
        return tr("%n day(s) ago", nullptr, int(days));
    // Weeks run up to day 30, which gives 30 / 7 = 4; day 31 starts the months with 31 / 30 = 1.
    if (days < 31)
        return tr("%n wk. ago", nullptr, int(days / 7));
    if (days < 365)
        return tr("%n mo. ago", nullptr, int(days / 30));
    return tr("%n yr. ago", nullptr, int(days / 365));
}

QStringList HistoryListModel::caption(const DiscussThread &thread) const
{
    QStringList parts;
    if (thread.startAnchorPage)
        parts.append(tr("Page %1").arg(*thread.startAnchorPage));
    const QDateTime now = m_services.now();
    parts.append(relativeAge(thread.updatedAt, now));
    if (isShared(thread.id))
        parts.append(QStringLiteral("· ") + tr("Shared"));
    return parts;
}

bool HistoryListModel::isShareable(const DiscussThread &thread)
{
    // One shareable turn is enough; a thread without turns gives false.
    return std::any_of(thread.turns.cbegin(), thread.turns.cend(),
                       DiscussPanelModel::isShareableTurn);
}

bool HistoryListModel::isActive(const QString &threadId) const
{
    return threadId == m_model->activeThreadId();
}

bool HistoryListModel::isStreaming(const QString &threadId) const
{
    return m_model->streamingThreadIds().contains(threadId);
}

bool HistoryListModel::isShared(const QString &threadId) const
{
    // Without the sharedThreadIds service no thread counts as shared.
    return m_services.sharedThreadIds && m_services.sharedThreadIds().contains(threadId);
}

bool HistoryListModel::showsDelete(const QString &threadId) const
{
    // An unset hover equals no id, so no row shows the button then.
    return m_hovered == threadId && !isStreaming(threadId);
}

void HistoryListModel::pointerEntered(const QString &threadId)
{
    m_hovered = threadId;
    Q_EMIT changed();
}

void HistoryListModel::pointerLeft(const QString &threadId)
{
    // The next row's entry may come before this row's exit.
    if (m_hovered != threadId)
        return;
    m_hovered.reset();
    Q_EMIT changed();
}

std::optional<DiscussThread> HistoryListModel::threadOf(const QString &threadId) const
{
    for (const DiscussThread &thread : m_model->threads()) {
        if (thread.id == threadId)
            return thread;
    }
    return std::nullopt;
}

void HistoryListModel::select(const QString &threadId)
{
    m_model->selectThread(threadId);
    Q_EMIT dismissRequested();
}

void HistoryListModel::requestDeletion(const QString &threadId)
{
    // An id no longer in the list also drops an earlier pending deletion, and nothing is asked.
    m_pendingDeletion = threadOf(threadId);
    if (m_pendingDeletion)
        Q_EMIT deletionRequested();
}

void HistoryListModel::confirmDeletion()
{
    if (!m_pendingDeletion)
        return;
    // The pending thread is cleared before the engine deletes, so a listener called during
    // deleteThread() already finds no question open.
    const QString id = std::exchange(m_pendingDeletion, std::nullopt)->id;
    m_model->deleteThread(id);
    Q_EMIT changed();
}

void HistoryListModel::cancelDeletion() { m_pendingDeletion.reset(); }

void HistoryListModel::share(const QString &threadId)
{
    const std::optional<DiscussThread> thread = threadOf(threadId);
    if (!thread)
        return;
    // Without the isSignedIn service the user counts as signed out and is asked to sign in.
    if (m_services.isSignedIn && m_services.isSignedIn())
        Q_EMIT shareRequested(*thread);
    else
        Q_EMIT signInRequested();
}

} // namespace folivo
