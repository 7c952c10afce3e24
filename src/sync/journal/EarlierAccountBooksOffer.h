#pragma once

#include "platform/Expected.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class Clock;
class NotificationCenter;

// The library's offer of the books an older version left in folders of
// other accounts (AccountStorageMigration::findEarlierAccountBooks): such a
// folder may be a deleted account's or one that merely signed out, so the
// person decides. Offered once per start; "Add to My Library" takes them in,
// into the signed-in account when there is one; closing it leaves the
// folders for the next start. The library's notice binds to it.
//
// Main thread. The listings and the moves run on a thread of its own, one
// at a time, and its destruction waits for them.
class EarlierAccountBooksOffer : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        const AccountSyncStorage *storage = nullptr; // required
        Clock *clock = nullptr; // required: the copy's judgement of old deletions
        // Told "folivo.library.didChange" once books are back.
        NotificationCenter *notifications = nullptr;
        // Asked to publish the books that joined the signed-in account.
        AccountSyncTrigger *syncTrigger = nullptr;
    };

    explicit EarlierAccountBooksOffer(Services services, QObject *parent = nullptr);
    ~EarlierAccountBooksOffer() override;

    // Looks for the folders (off the GUI thread); the offer follows what it
    // finds.
    QCoro::Task<void> look();
    // Whether the library offers them now: found, and neither declined in
    // this run nor being taken in.
    bool isOffered() const;
    // The books offered (library books and Recently Deleted entries).
    int bookCount() const { return m_found.books; }
    QString text() const;
    static QString actionText();

    // The person's yes: the books come to the library (off the GUI thread);
    // whether any came back, or why they could not (then they stay where
    // they were, and a return cut short is finished at a later start).
    QCoro::Task<Expected<bool>> accept();
    // Not now: nothing moves, and the next start offers them again.
    void decline();

Q_SIGNALS:
    void changed();

private:
    Services m_services;
    QThreadPool m_pool;
    AccountStorageMigration::EarlierAccountBooks m_found;
    bool m_declined = false;
    bool m_taking = false;
    quint64 m_looks = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
