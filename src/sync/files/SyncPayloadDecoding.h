#pragma once

#include "discuss/engine/DiscussThread.h"
#include "discuss/engine/UiTurn.h"
#include "library/store/BookCollection.h"
#include "library/store/Bookmarks.h"
#include "platform/Error.h"
#include "platform/JsonDates.h"
#include "service/JSONValue.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QDateTime>
#include <QMap>
#include <QString>

namespace folivo {

struct AccountSyncFailure;

// The journal keeps every payload as a generic JSON value; these read one
// as the application's own record. Dates inside payloads are read by the
// sync date rule (decodeSyncDate); a payload that is not a JSON object
// fails as a type mismatch. No state, any thread.

// A payload date: an ISO 8601 text with or without fractional seconds (what
// parseSyncDate accepts); any other text fails as "Invalid sync date". The
// records this application writes carry dates as seconds since 2001, which
// are read as such.
JsonResult<QDateTime> decodeSyncDate(const QJsonValue &value);

// The generic body: `T::fromJson` over the payload's object, with the sync
// date rule in force; `extra` goes to fromJson after the object.
template <typename T, typename... Extra>
JsonResult<T> decodeSyncPayload(const JSONValue &payload, const Extra &...extra)
{
    const QJsonValue json = payload.toJson();
    if (!json.isObject())
        return JsonError::typeMismatch(json, "an object");
    const Json::DateDecodingScope dates(&decodeSyncDate);
    return T::fromJson(json.toObject(), extra...);
}

JsonResult<BookmarkEntry> decodeBookmarkPayload(const JSONValue &payload);
JsonResult<BookCollection> decodeCollectionPayload(const JSONValue &payload);
// `now` stands in for a missing "updatedAt" (and a turn's "createdAt").
JsonResult<DiscussThread> decodeThreadPayload(const JSONValue &payload, const QDateTime &now = {});
// A synced turn is a finished one: its "isThinking" is false whatever the
// payload says.
JsonResult<UiTurn> decodeTurnPayload(const JSONValue &payload, const QDateTime &now = {});
JsonResult<AccountSyncVectorInfo> decodeVectorInfoPayload(const JSONValue &payload);

// The sync engine's own cancellation ("folivo.sync", code 2), and whether an
// error is it (`AccountSyncCoordinator::cancellationError`).
Error syncCancellationError();
bool isSyncCancellation(const Error &error);

// Whether an error means the work was cancelled rather than failed: the sync
// engine's own cancellation, the index writer's, or a network request that
// was cancelled.
bool isCancellationError(const Error &error);
bool isCancellationFailure(const AccountSyncFailure &failure);
// One book's component failures (component name to error) hold a
// cancellation; an empty map holds none.
bool containsCancellationError(const QMap<QString, Error> &failures);
bool containsCancellationError(const QMap<QString, AccountSyncFailure> &failures);

} // namespace folivo
