#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The double's model of how each account's cloud storage is used, as the
// sync "status" reports it ("breakdown" and "books") and as the Cloud
// Storage page frees it.
//
// Rules the service's Parts only imply, written down here:
// - An account's books are listed in the order they were put in place (the
//   order the service sends is the order the page shows). A book's "bytes"
//   is its whole footprint, its chats included.
// - A listed book whose "book:<id>" sync record is deleted with a purge time
//   is in Recently Deleted ("inTrash": true); one whose record was purged
//   (deleted, no purge time) is no longer listed. Without a record the
//   book's own flag holds.
// - "breakdown": "books" is the listed books' bytes less their chats, "chat"
//   their chats, "digest" and "temp" the account's own amounts; every sum
//   stops at the ends of the 64-bit range.
// - "usedBytes" is the sync files' use plus the listed books' bytes, digest
//   and temp, unless the test gives the account a use of its own; likewise
//   "quotaBytes" is the sync files' quota unless the account has its own.
//   Both may be anything a test needs: 0, above each other, negative, the
//   64-bit maximum.
// - POST "books/<id>/expire-cloud" (the id one percent-encoded segment)
//   drops the book from the listing and answers {"ok": true}; an id not
//   listed is 404 "book_not_found". Every expiry is logged in `expired`.
// - DELETE "api/memory/book/<id>" by a signed-in caller clears that book's
//   chats: its "chatBytes" becomes 0 and its "bytes" loses them. It is
//   logged in `chatsCleared`.
// - Faults: the sync faults of the endpoints "status" and "expire-cloud"
//   (SyncFaults). A refused "status" leaves a page that has loaded nothing
//   unavailable ("Cloud storage is currently unavailable."); a quota of 0
//   is a status like any other (nothing to show against it).
struct CloudSpaceState
{
    struct Book
    {
        QString bookId;
        QString title;
        qint64 bytes = 0;
        std::optional<qint64> chatBytes;
        bool inTrash = false;
    };
    struct Account
    {
        QList<Book> books;
        qint64 digestBytes = 0;
        qint64 tempBytes = 0;
        std::optional<qint64> quotaBytes;
        std::optional<qint64> usedBytes;
        QStringList expired;
        QStringList chatsCleared;
    };

    Account &account(const QString &userId) { return m_accounts[userId]; }
    // Adds the account's "breakdown" and "books" to a status reply and
    // settles its "quotaBytes" and "usedBytes" by the rules above.
    void describe(QJsonObject &status, const QString &userId,
                  const QMap<QString, QJsonObject> &entities);
    // The listing after the account's sync records are applied.
    QList<Book> listedBooks(const QString &userId, const QMap<QString, QJsonObject> &entities);
    // Drops the book's cloud copy; false when it is not listed.
    bool expire(const QString &userId, const QString &bookId);
    // Clears the book's chats; false when it is not listed.
    bool clearChats(const QString &userId, const QString &bookId);

private:
    QHash<QString, Account> m_accounts;
};

} // namespace folivo
