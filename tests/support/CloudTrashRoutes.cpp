/*
 * Serves the cloud trash of the service double: deleting, purging, restoring and listing an
 * account's deleted books. The routes on one book go through `onBook`, which finds the caller and
 * the book record, refuses if either is lacking, and only then runs the route's own action.
 * Actions change nothing directly but send operations to the shared sync state through
 * `applyToBook`. The listing has no book id, so it is registered apart and checks the sign-in
 * itself.
 */
#include "CloudTrashRoutes.h"

#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "SyncServiceState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <functional>

namespace folivo {

namespace {

// The account's book record changed as the sync service changes it, at the
// record's own revision.
QJsonObject applyToBook(SyncServiceState &state, const QString &userId, const QString &bookId,
                        const QString &action)
{
    // Read afresh on each call, so a purge sent right after a delete carries the revision the
    // delete left. A missing record or revision reads as 0.
    const qint64 base = state.account(userId)
                            .entities.value(QStringLiteral("book:") + bookId)
                            .value(QStringLiteral("revision"))
                            .toInteger();
    // Each call has an operation id of its own, which keeps a delete and the purge following it
    // two distinct operations.
    return state.applyOperation(
        userId,
        QJsonObject { { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                      { "kind", "book" },
                      { "id", bookId },
                      { "baseRevision", base },
                      { "action", action } });
}

} // namespace

namespace CloudTrashRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state)
{
    // The account of the request, and its book record (none: not held).
    struct Caller
    {
        std::optional<QString> userId;
        std::optional<QJsonObject> record;
    };
    // An id that fails the sync service's check leaves the record empty, so it is answered like a
    // book the account does not hold. Without a user the id is not looked at.
    const auto callerOf = [accounts, state](const ServiceRequest &request, const QString &bookId) {
        Caller caller;
        caller.userId = accounts->userForToken(request.header("Authorization"));
        if (caller.userId && SyncServiceState::isValidId(bookId)) {
            const auto &entities = state->account(*caller.userId).entities;
            const auto found = entities.constFind(QStringLiteral("book:") + bookId);
            // A copy: it keeps the state the record had when the request came in, even after an
            // action has changed the stored one.
            if (found != entities.constEnd())
                caller.record = *found;
        }
        return caller;
    };
    // The sign-in is checked first, so a stranger gets 401 whether or not the book exists. An
    // empty result means both optionals are set, which `onBook` relies on when it dereferences
    // them.
    const auto refusal = [](const Caller &caller) -> std::optional<ServiceReply> {
        if (!caller.userId)
            return ServiceReply::error(401, QStringLiteral("unauthorized"));
        if (!caller.record)
            return ServiceReply::error(404, QStringLiteral("not_found"));
        return std::nullopt;
    };

    // A route on one book: answered by `act` for a signed-in caller whose
    // account holds the book's record.
    using BookAction
        = std::function<ServiceReply(const ServiceRequest &, const QString &userId,
                                     const QString &bookId, const QJsonObject &record)>;
    // `service` is held by reference but used only while the routes are being installed; the
    // handler itself captures copies, since it runs after `install` has returned.
    const auto onBook = [&service, callerOf, refusal](const QByteArray &method, const QString &path,
                                                      BookAction act) {
        service.on(method, path, [callerOf, refusal, act](const ServiceRequest &r) {
            const QString id = r.capture("id");
            const Caller caller = callerOf(r, id);
            if (const std::optional<ServiceReply> refused = refusal(caller))
                return *refused;
            return act(r, *caller.userId, id, *caller.record);
        });
    };
    // The key's presence decides, not its value. A purged record counts as deleted too;
    // `purgeAfter` is what tells the two apart.
    const auto deleted
        = [](const QJsonObject &record) { return record.contains(QStringLiteral("deletedAt")); };

    onBook("DELETE", QStringLiteral("/api/cloud/books/{id}"),
           [state, deleted](const ServiceRequest &, const QString &user, const QString &id,
                            const QJsonObject &record) {
               // Repeating the delete sends no operation and still answers 204.
               if (!deleted(record))
                   applyToBook(*state, user, id, QStringLiteral("delete"));
               return ServiceReply::noContent();
           });
    onBook("DELETE", QStringLiteral("/api/cloud/books/{id}/permanent"),
           [state, deleted](const ServiceRequest &, const QString &user, const QString &id,
                            const QJsonObject &record) {
               // Purging takes two steps: a live book is first deleted like any other, which gives
               // it the purge time tested below.
               if (!deleted(record))
                   applyToBook(*state, user, id, QStringLiteral("delete"));
               // `record` dates from before the delete, so the stored record has to be read again;
               // the old copy of a live book would show no purge time and the purge would be
               // skipped.
               const QJsonObject now
                   = state->account(user).entities.value(QStringLiteral("book:") + id);
               // An already purged record has no purge time, so a repeat changes nothing and
               // answers 204.
               if (now.contains(QStringLiteral("purgeAfter")))
                   applyToBook(*state, user, id, QStringLiteral("purge"));
               return ServiceReply::noContent();
           });
    onBook("POST", QStringLiteral("/api/cloud/books/{id}/restore"),
           [state, deleted](const ServiceRequest &r, const QString &user, const QString &id,
                            const QJsonObject &record) {
               // Comes before the state checks, so even a live book gets this 404 when files are
               // required. A body without the field reads as false.
               if (r.json().object().value(QStringLiteral("requireFiles")).toBool())
                   return ServiceReply::error(404, QStringLiteral("recovery_unavailable"));
               // Must precede the purge check: a live record has no `purgeAfter` either and would
               // be answered with 410.
               if (!deleted(record))
                   return ServiceReply::noContent();
               if (!record.contains(QStringLiteral("purgeAfter")))
                   return ServiceReply::error(410, QStringLiteral("book_purged"));
               applyToBook(*state, user, id, QStringLiteral("restore"));
               return ServiceReply::noContent();
           });
    service.on("GET", QStringLiteral("/api/cloud/books/deleted"),
               [accounts, state](const ServiceRequest &r) {
                   const std::optional<QString> user
                       = accounts->userForToken(r.header("Authorization"));
                   if (!user)
                       return ServiceReply::error(401, QStringLiteral("unauthorized"));
                   QJsonArray books;
                   const auto &entities = state->account(*user).entities;
                   for (auto it = entities.constBegin(); it != entities.constEnd(); ++it) {
                       // Entities of other kinds share this map, so the record's own `kind` is
                       // tested as well as its deletion.
                       if (it->value(QStringLiteral("kind")).toString() != QLatin1String("book")
                           || !it->contains(QStringLiteral("deletedAt")))
                           continue;
                       QJsonObject book { { "bookId", it->value(QStringLiteral("id")) },
                                          { "deletedAt", it->value(QStringLiteral("deletedAt")) } };
                       // A record without a payload or with a title that is not a string is still
                       // listed, just without a title.
                       const QJsonValue title = it->value(QStringLiteral("payload"))
                                                    .toObject()
                                                    .value(QStringLiteral("title"));
                       if (title.isString())
                           book.insert(QStringLiteral("title"), title);
                       if (it->contains(QStringLiteral("purgeAfter")))
                           book.insert(QStringLiteral("purgeAfter"),
                                       it->value(QStringLiteral("purgeAfter")));
                       books.append(book);
                   }
                   return ServiceReply::json(QJsonObject { { "books", books } });
               });
}

} // namespace CloudTrashRoutes

} // namespace folivo
