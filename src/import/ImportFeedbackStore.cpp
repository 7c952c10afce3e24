/*
 * Keeps one notice on screen and a first-in, first-out queue behind it. post() fills the screen or
 * the queue, and dismiss() clears the screen and starts a delayed task that brings up the next
 * notice. That task can outlast the store, so it holds its own share of m_alive and a token that
 * the destructor cancels.
 */
#include "import/ImportFeedbackStore.h"

#include "platform/Clock.h"

namespace folivo {

ImportFeedbackStore::ImportFeedbackStore(Clock &clock, CurrentUser currentUser, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_currentUser(std::move(currentUser))
{
}

ImportFeedbackStore::~ImportFeedbackStore()
{
    *m_alive = false;
    m_lifetime.cancel();
}

void ImportFeedbackStore::setNotice(std::optional<DuplicateImportNotice> notice)
{
    m_notice = std::move(notice);
    Q_EMIT noticeChanged();
}

void ImportFeedbackStore::post(const DuplicateImportNotice &notice)
{
    const std::optional<QString> shownOwner = m_notice ? m_notice->ownerID : std::nullopt;
    if (shownOwner != notice.ownerID) {
        m_pending.clear();
        if (m_notice)
            setNotice(std::nullopt);
    }
    if (!m_notice)
        setNotice(notice);
    else
        m_pending.append(notice);
}

void ImportFeedbackStore::dismiss(const QUuid &id)
{
    if (!m_notice || m_notice->id != id)
        return;
    setNotice(std::nullopt);
    auto task = showNextLater(this, m_alive, m_lifetime);
}

QCoro::Task<void> ImportFeedbackStore::showNextLater(ImportFeedbackStore *store,
                                                     std::shared_ptr<bool> alive,
                                                     CancellationToken token)
{
    // Taken before the wait: `store` may not be touched afterwards until `alive` is checked.
    Clock &clock = store->m_clock;
    co_await clock.sleepFor(nextNoticeDelay, token);
    if (!*alive || store->m_notice)
        co_return;
    // Asked after the delay, so an account change during it counts.
    const std::optional<QString> owner = store->m_currentUser();
    store->m_pending.removeIf(
        [&owner](const DuplicateImportNotice &n) { return n.ownerID != owner; });
    if (!store->m_pending.isEmpty())
        store->setNotice(store->m_pending.takeFirst());
}

} // namespace folivo
