#pragma once

#include "sync/journal/AccountSyncState.h"

#include <QByteArray>
#include <QString>

namespace folivo {

// The change log beside a journal file ("sync-state.json.log"): the changes
// saved since the file was last written whole, so that a save costs what
// changed rather than the whole journal. The file itself keeps its format and
// stays readable alone; the log is read only together with it.
//
// Its first line names the journal file it follows, by the SHA-256 of that
// file's bytes: {"base":"<hex>","log":1}. Every further line is one save's
// changes: the first 16 hex digits of the SHA-256 of the JSON, a space, the
// JSON and a line break. The JSON holds only the keys of the state that
// changed: a map as {"set":{members},"del":[keys]}, a set as
// {"add":[...],"del":[...]}, a list as the runs of the list before
// ([start,count]) and new records in their order, "cursor" (null: none),
// "migrationCompleted" and "schemaVersion" as they are.
//
// A log that names other bytes than the file's is left over from before the
// file was last written whole, and is ignored. A last line cut short (the
// process ended during its write, which was therefore never confirmed) is
// ignored; a whole line that does not decode fails the load.
namespace AccountSyncJournalLog {

QString pathFor(const QString &journalPath);

QByteArray digestOf(const QByteArray &bytes);
QByteArray header(const QByteArray &baseDigest);
QByteArray entry(const QByteArray &changes);

// Applies the log to the state read from `base`; false, with the reason,
// when a whole line could not be applied.
bool apply(const QByteArray &base, const QByteArray &log, AccountSyncState &state, QString *reason);

// Appends and waits until the bytes are on the disk.
bool appendDurably(int descriptor, const QByteArray &bytes, QString *reason);
// Removes the log (when there is one) and waits until its removal is on the disk.
bool removeDurably(const QString &logPath, QString *reason);

} // namespace AccountSyncJournalLog

} // namespace folivo
