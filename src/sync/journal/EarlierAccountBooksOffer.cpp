/*
 * Searches for earlier accounts' books on a private one-thread pool and resumes as a coroutine to
 * update the offer. A search replaces the found books; accepting hands their hashes to a second
 * pool job, refreshes the library, then searches again to learn what is left. Whether the offer
 * shows follows from the found count and the declined and taking flags, so each change of these is
 * weighed against the changed signal.
 */
#include "sync/journal/EarlierAccountBooksOffer.h"

#include "library/store/AccountSyncTrigger.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>

namespace folivo {

EarlierAccountBooksOffer::EarlierAccountBooksOffer(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    Q_ASSERT(m_services.storage && m_services.clock);
    // One at a time: a look never reads a folder a move is emptying.
    m_pool.setMaxThreadCount(1);
}

EarlierAccountBooksOffer::~EarlierAccountBooksOffer()
{
    *m_alive = false;
    // The jobs use the storage through a raw pointer, so they must end before the owner can let it
    // go. The flag is cleared first so that a coroutine resumed later stops before it touches a
    // member.
    m_pool.waitForDone();
}

QCoro::Task<void> EarlierAccountBooksOffer::look()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Each call takes a number: if a second look starts while the first is running, the first
    // resumes with 1 against 2 and drops its result.
    const quint64 look = ++m_looks;
    const AccountSyncStorage *storage = m_services.storage;
    auto find = [storage] { return AccountStorageMigration::findEarlierAccountBooks(*storage); };
    const QFuture<AccountStorageMigration::EarlierAccountBooks> finding
        = QtConcurrent::run(&m_pool, std::move(find));
    AccountStorageMigration::EarlierAccountBooks found = co_await finding;
    // A later look has the newer answer.
    if (!*alive || look != m_looks)
        co_return;
    const bool offered = isOffered();
    const int books = m_found.books;
    m_found = std::move(found);
    if (isOffered() != offered || m_found.books != books)
        Q_EMIT changed();
}

bool EarlierAccountBooksOffer::isOffered() const
{
    return m_found.books > 0 && !m_declined && !m_taking;
}

QString EarlierAccountBooksOffer::text() const
{
    return tr("Books from an earlier account are on this computer (%n book(s)).", nullptr,
              m_found.books);
}

QString EarlierAccountBooksOffer::actionText() { return tr("Add to My Library"); }

QCoro::Task<Expected<bool>> EarlierAccountBooksOffer::accept()
{
    // This also turns away a second call while the first is still moving books, since m_taking
    // hides the offer.
    if (!isOffered())
        co_return false;
    const std::shared_ptr<bool> alive = m_alive;
    m_taking = true;
    Q_EMIT changed();
    const AccountSyncStorage *storage = m_services.storage;
    // The job gets copies, so it never reads m_found on the pool's thread.
    const QStringList hashes = m_found.hashes;
    const QDateTime now = m_services.clock->now();
    auto take = [storage, hashes, now] {
        return AccountStorageMigration::takeInEarlierAccountBooks(*storage, hashes, now);
    };
    const QFuture<Expected<AccountStorageMigration::EarlierBooksTakenIn>> taking
        = QtConcurrent::run(&m_pool, std::move(take));
    const Expected<AccountStorageMigration::EarlierBooksTakenIn> taken = co_await taking;
    if (!*alive)
        co_return Error(QStringLiteral("folivo.library"), 1, QStringLiteral("Cancelled"));
    m_taking = false;
    if (!taken)
        qWarning("an earlier account's books stay in its folder: %s",
                 qUtf8Printable(taken.error().toString()));
    if (taken && taken->returned) {
        // The caches go first, so that whoever reacts to the trigger or the notification does not
        // read the library as it was before the move.
        LocalBookStore::invalidateCaches();
        if (AccountSyncTrigger *trigger = m_services.syncTrigger) {
            for (const QString &bookId : taken->joined)
                trigger->bookFilesDidChange(bookId);
            if (!taken->joined.isEmpty())
                trigger->request(true);
        }
        if (m_services.notifications)
            m_services.notifications->post(LocalBookStore::libraryDidChange);
    }
    // What is left to offer: nothing once all came back; a folder whose
    // return was cut short is marked, and the recovery finishes it.
    co_await look();
    if (!*alive)
        co_return Error(QStringLiteral("folivo.library"), 1, QStringLiteral("Cancelled"));
    // The look compares with the state after m_taking was cleared. If a move fails and the same 3
    // books are found again, it signals nothing, although the offer has gone from hidden to shown.
    Q_EMIT changed();
    if (!taken)
        co_return taken.error();
    co_return taken->returned;
}

void EarlierAccountBooksOffer::decline()
{
    if (m_declined)
        return;
    // Read before the flag is set, since isOffered is false afterwards. Nothing resets the flag,
    // so a later look in this run cannot bring the offer back.
    const bool offered = isOffered();
    m_declined = true;
    if (offered)
        Q_EMIT changed();
}

} // namespace folivo
