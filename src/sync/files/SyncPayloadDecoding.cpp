/*
 * Reads the journal's generic payloads as application records and tells cancelled work from failed
 * work. The decoders go through decodeSyncPayload, which puts decodeSyncDate in force while the
 * record's own fromJson runs. The cancellation tests build on one another: isSyncCancellation
 * feeds isCancellationError, which feeds isCancellationFailure, and the map versions ask these for
 * each component.
 */
#include "sync/files/SyncPayloadDecoding.h"

#include "library/store/BookIOActor.h"
#include "platform/Json.h"
#include "sync/journal/SyncDate.h"
#include "sync/transport/AccountSyncClient.h"

#include <QNetworkReply>

namespace folivo {

JsonResult<QDateTime> decodeSyncDate(const QJsonValue &value)
{
    if (value.isString()) {
        // Text is settled within this branch: one that does not parse fails here and is never
        // tried as a number.
        if (const std::optional<QDateTime> date = parseSyncDate(value.toString()))
            return *date;
        return JsonError { JsonError::Kind::InvalidValue, QString(),
                           QStringLiteral("Invalid sync date") };
    }
    if (value.isDouble())
        return Json::decodeReferenceDate(value);
    return JsonError::typeMismatch(value, "a sync date");
}

JsonResult<BookmarkEntry> decodeBookmarkPayload(const JSONValue &payload)
{
    return decodeSyncPayload<BookmarkEntry>(payload);
}

JsonResult<BookCollection> decodeCollectionPayload(const JSONValue &payload)
{
    return decodeSyncPayload<BookCollection>(payload);
}

JsonResult<DiscussThread> decodeThreadPayload(const JSONValue &payload, const QDateTime &now)
{
    return decodeSyncPayload<DiscussThread>(payload, now);
}

JsonResult<UiTurn> decodeTurnPayload(const JSONValue &payload, const QDateTime &now)
{
    // A payload that is not an object goes on unchanged, so that decodeSyncPayload reports the
    // type mismatch.
    if (!payload.isObject())
        return decodeSyncPayload<UiTurn>(payload, now);
    JSONValue::Object finished = payload.toObject();
    // Works on a copy of the object; insert overwrites a stored true and also adds the member when
    // it is absent.
    finished.insert(QStringLiteral("isThinking"), JSONValue(false));
    return decodeSyncPayload<UiTurn>(JSONValue(finished), now);
}

JsonResult<AccountSyncVectorInfo> decodeVectorInfoPayload(const JSONValue &payload)
{
    return decodeSyncPayload<AccountSyncVectorInfo>(payload);
}

Error syncCancellationError()
{
    return Error(QStringLiteral("folivo.sync"), 2, QStringLiteral("Cancelled"));
}

bool isSyncCancellation(const Error &error)
{
    // Domain and code must both match, since another domain may use code 2 for something else; the
    // message is not compared.
    return error.domain == QLatin1String("folivo.sync") && error.code == 2;
}

bool isCancellationError(const Error &error)
{
    return isSyncCancellation(error) || BookIOActor::isCancellation(error)
        || (error.domain == QLatin1String("QNetworkReply")
            && error.code == int(QNetworkReply::OperationCanceledError));
}

bool isCancellationFailure(const AccountSyncFailure &failure)
{
    // The flag is enough by itself, whatever error the failure carries.
    return failure.cancelled || isCancellationError(failure.error);
}

bool containsCancellationError(const QMap<QString, Error> &failures)
{
    for (const Error &error : failures) {
        // One cancelled component decides for the whole map, even beside real failures.
        if (isCancellationError(error))
            return true;
    }
    return false;
}

bool containsCancellationError(const QMap<QString, AccountSyncFailure> &failures)
{
    for (const AccountSyncFailure &failure : failures) {
        if (isCancellationFailure(failure))
            return true;
    }
    return false;
}

} // namespace folivo
