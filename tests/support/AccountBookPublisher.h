#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace folivo {

class AccountSyncClient;

// A book of another device of the account, made from a real file and put
// into the account as that device publishes it.
//
// Its content, chunks and vectors come from the double's own processing
// (folivo-digest-worker: the application's importers and chunker, hashed
// word vectors), so the files are the ones the application makes; the files
// then go up through the sync interface's upload endpoints.
struct AccountBookFiles
{
    QString bookId; // the importer's id for the file
    QString title;
    QString author;
    QString format;
    QString fileName;
    // "original", "content", "chunks", "vectors" and, when given, "cover".
    QMap<QString, QString> files;
    QJsonObject vectorInfo; // modelId, dim, chunkerVersion, chunkCount

    // The "book" payload naming the uploaded files (`fileIds`: component
    // to file id), digest ready, as a publishing device writes it.
    QJsonObject payload(const QMap<QString, QString> &fileIds) const;
};

// Runs the worker over `original` into `folder` (the test's set-up; waits
// for the process). Nothing when the file is refused or the worker fails.
std::optional<AccountBookFiles>
makeAccountBookFiles(const QString &original, const QString &folder,
                     const QString &modelId = QStringLiteral("digest-test"), int dimension = 16);

// Uploads every file through `client` for the account of `token` and
// returns the payload naming them; the first failed upload's error otherwise.
QCoro::Task<Expected<QJsonObject>> uploadAccountBook(AccountSyncClient &client, QString token,
                                                     AccountBookFiles book);

} // namespace folivo
