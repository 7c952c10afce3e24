#pragma once

#include "CloudSpaceState.h"
#include "SyncFaults.h"
#include "SyncFileRoutes.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace folivo {

// The double's model of the account sync service, per account (user id).
//
// Rules the service's Parts only imply, written down here:
// - Every accepted operation gives the entity the account's next revision
//   (one counter per account, so revisions also order the change log).
// - A mutation is answered once per operationId: a second delivery is
//   "replayed" with the entity as it now stands, and changes nothing.
// - A mutation whose baseRevision differs from the stored entity's revision
//   (0 when none) is "sync_conflict" with the stored entity; a restore of a
//   live entity, an upsert of a deleted one and anything on an unknown
//   entity other than an upsert are conflicts too (the latter without entity).
// - Ids and kinds must pass the same check as the client's (1 to 200
//   characters of A-Z, a-z, 0-9, "_", "-"): otherwise "rejected", code "invalid_id".
// - delete marks the entity deleted (a book gets a purge time 30 days on);
//   restore clears it (taking the payload when one is sent); purge leaves a
//   purged-book tombstone (deleted, no purge time, empty payload) and then
//   deletes the book's own records (those naming it as their bookId), each
//   at its next revision.
// - The change log keeps the key of every change with its revision; the feed
//   answers the entities changed after the cursor's revision, each once, in
//   revision order. A cursor older than the compacted floor is 410 "cursor_expired".
// - "consent" takes exactly {"enabled": bool, "consentVersion": string}
//   (anything else is 400 "invalid_body"), keeps it per account and answers
//   it back; "status" says "enabled" only while the kept consent is on.
// - The bootstrap pages every entity in key order; its last page's cursor
//   continues the feed from the revision the bootstrap began at. Its other
//   pages' cursors may be given to the feed, which goes on with the bootstrap.
// - An account over its storage has a grace period ("graceUntil", given by the
//   test): "status" names it, and GET "retention-plan" answers the plan
//   {"graceUntil", "keepBookIds", "purgeBookIds", "revision"}; without a grace
//   period the plan is 404 "retention_plan_not_found". POST "retention-plan"
//   takes {"revision": number, "keepBookIds": [string]}: a revision other than
//   the plan's is 409 with code "sync_revision_conflict" (another device saved
//   first); ids the plan does not hold are 400 "invalid_body". Otherwise the
//   kept ids (in the plan's order) are kept, the plan's other books are to be
//   purged, the revision goes up by one and the new plan is the answer.
// - "consent" also keeps each device's last record, by the device its token
//   was issued to.
// - "migration/complete" (POST, no body) is counted per account and answers {}.
// - A deleted account (DELETE api/account) leaves nothing here: its records,
//   change log, consent, plan and stored files go with it, so an account made
//   later with the same address starts empty.
// - A bad record (seedInvalidRecord) is stored as any other, so the bootstrap
//   and the feed serve it at its revision; its id fails the client's check.
class SyncServiceState
{
public:
    struct Account
    {
        qint64 revision = 0;
        QMap<QString, QJsonObject> entities; // by "<kind>:<id>"
        QList<QPair<qint64, QString>> changes; // revision, key
        QHash<QString, QJsonObject> answered; // operationId -> the first answer
        qint64 floor = 0; // the oldest cursor revision still served
        // The user's sync consent as last posted: {"enabled", "consentVersion"};
        // empty until the first.
        QJsonObject consent;
        // How many consent records were posted.
        int consentPosts = 0;
        // The consent record each device posted last, by device id.
        QHash<QString, QJsonObject> deviceConsents;
        // The over-quota grace period and its retention plan (none without one).
        std::optional<QString> graceUntil;
        QStringList keepBookIds;
        QStringList purgeBookIds;
        qint64 planRevision = 0;
        // How many times "migration/complete" was posted.
        int migrationCompletions = 0;
    };

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Told after every change of the state (the standalone program saves it).
    std::function<void()> onChanged;
    // What "status" answers for "available" (false: sync is not offered).
    bool available = true;
    // Entities per bootstrap page when the request names no limit.
    int bootstrapPageSize = 500;
    // The accounts' stored book files and uploads.
    SyncFileState files;
    // When set, every page also carries the stored file records of the book
    // records it carries (their "files"), as the service sends them; off,
    // pages carry none and devices learn of files from a book's file list.
    bool pagesCarryFiles = false;
    QJsonArray filesOfPage(const QString &userId, const QJsonArray &entities) const;
    // The faults the sync endpoints answer with (none unless given).
    SyncFaults faults;
    // A body "status" answers with status 200 in place of the model's (a
    // malformed status), until cleared.
    std::optional<QByteArray> statusBody;
    // How each account's cloud storage is used (see CloudSpaceState.h).
    CloudSpaceState cloudSpace;

    // The account's retention plan as the service answers it.
    QJsonObject retentionPlan(const QString &userId);
    // Saves a keep-list (the body of POST "retention-plan"); the reply.
    ServiceReply saveKeepList(const QString &userId, const QJsonObject &body);

    // The reply to a mutation batch: {"results": [...]}.
    QJsonObject applyBatch(const QString &userId, const QJsonObject &batch);
    QJsonObject applyOperation(const QString &userId, const QJsonObject &operation);
    // A page of the bootstrap or of the changes after `cursor`; none for an
    // expired or unknown cursor.
    QJsonObject bootstrapPage(const QString &userId, const QString &cursor, int limit);
    std::optional<QJsonObject> changesPage(const QString &userId, const QString &cursor, int limit);
    // Forgets the change log before the account's current revision.
    void compact(const QString &userId);
    // Puts an entity in place as the service's own (seeding fixtures).
    QJsonObject seed(const QString &userId, QJsonObject entity);
    // Stores a bookmark record of the book whose id no client may take
    // ("bad id/<n>"), beside the account's good ones.
    QJsonObject seedInvalidRecord(const QString &userId, const QString &bookId);
    // The cloud reimport of a book deleted in the account: a record in the
    // cloud trash loses its deletion (and purge date) at the next revision;
    // a purged one stays as it is (nothing of the book is left to take
    // back), for the client's restore to bring back with the new import's
    // facts. False when the account holds no deleted record of the book.
    bool reimportBook(const QString &userId, const QString &bookId);

    Account &account(const QString &userId) { return m_accounts[userId]; }
    // Forgets the account's records and its stored files and uploads.
    void removeAccount(const QString &userId);
    QJsonObject toJson() const;
    void restore(const QJsonObject &saved);

    static bool isValidId(const QString &id);

private:
    QJsonObject store(Account &account, const QString &key, QJsonObject entity);
    QHash<QString, Account> m_accounts;
};

} // namespace folivo
