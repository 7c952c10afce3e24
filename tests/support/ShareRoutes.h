#pragma once

#include "ServiceExchange.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;

// The service's public links of discussion threads, modelled in memory on
// the service double: create (or bring up to date, one share per thread),
// list, look up by thread, delete one, delete all. Each share's page is
// "https://<linkHost>/s/<id>". Every request needs a session token. Shares
// belong to the account the token is signed in to (the double's accounts),
// or, for a token they do not know, to the token itself: `shares` are those
// of the tests' usual token, "session-token"; every other's are in
// `otherAccounts`, under the token or under userAccount(user id).
// With `pageBase` set (the standalone program's https listener), a share's
// page is "<pageBase>s/<id>" instead, and GET "/s/<id>" there (or on the
// plain listener) answers a plain HTML page of the shared conversation as it
// was last posted: its title, the book's title and each question with its
// answer, every text escaped; an unknown id is 404.
struct ShareServiceState
{
    static inline const QString defaultAccount = QStringLiteral("session-token");
    static QString userAccount(const QString &userId) { return QStringLiteral("user:") + userId; }

    QList<QJsonObject> shares; // ShareItem objects of defaultAccount, newest first
    QHash<QString, QList<QJsonObject>> otherAccounts; // newest first
    QList<QJsonObject> createBodies; // every body posted to api/shares
    QString linkHost = QStringLiteral("127.0.0.1");
    std::optional<QUrl> pageBase;
    // The last body posted for each share id (its page).
    QHash<QString, QJsonObject> pages;
    // The address of a share's page.
    QString pageUrl(const QString &id) const;
    int nextId = 1;
    // The service's time for createdAt and updatedAt.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // Fault: while true, listings are accepted but not answered until
    // releaseListings() (each answered with what its account held when asked).
    bool holdListings = false;
    struct HeldListing
    {
        QPointer<ServiceExchange> exchange;
        QByteArray body;
    };
    QList<HeldListing> heldListings;
    // Answers every held listing; returns how many were still connected.
    int releaseListings();

    // The shares of an account (a bare token, or userAccount()).
    QList<QJsonObject> &sharesOf(const QString &account);
    // Adds a share as if made earlier by that account; returns it.
    QJsonObject add(const QString &threadId, const QString &title, int turnCount,
                    const QString &account = defaultAccount);
};

namespace ShareRoutes {

std::shared_ptr<ShareServiceState> install(ServiceDouble &service);

} // namespace ShareRoutes

} // namespace folivo
