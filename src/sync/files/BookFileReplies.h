#pragma once

#include "platform/JsonFwd.h"
#include "sync/files/FileList.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace folivo {

// The service's answer to GET "api/cloud/books/<id>/restored-files": the
// package of the book's processed result it still holds, if any. Members the
// record does not name are ignored; a "digest" that is absent or null means
// there is nothing to recover.
struct CompletedDigestRecovery
{
    struct Recovery
    {
        struct Digest
        {
            QString downloadUrl;
            // The package's size, when the service announces it: the
            // download is held to it exactly.
            std::optional<qint64> byteSize;

            static JsonResult<Digest> fromJson(const QJsonObject &obj);
            QJsonObject toJson() const;
        };
        std::optional<Digest> digest;

        static JsonResult<Recovery> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    QString bookId;
    Recovery recovery;

    static JsonResult<CompletedDigestRecovery> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

// A download address that is a plain "https" address with a host: no user,
// password or fragment, and the scheme written in lower case (the URL parser
// would lower it, so the text itself is checked). Otherwise nothing.
std::optional<QUrl> secureDownloadURL(const QString &text);

// The package address of a recovery reply for `requestedBookId`, or nothing
// to recover: a reply about another book, one without a digest, and an
// address secureDownloadURL refuses all count as nothing.
std::optional<QUrl> recoverablePackageUrl(const CompletedDigestRecovery &reply,
                                          const QString &requestedBookId);

// The cloud copy check reads the same listing as the download.
using Files = FileList;

// The listed records that belong to `bookId`: a record that names another
// book (or an id this device would refuse) is left out, so a listing can
// never put another book's files in this book's place.
QList<AccountSyncFile> fileRecordsOfBook(const QList<AccountSyncFile> &files,
                                         const QString &bookId);

// Stores the book's listed records in the journal's file map by file id (the
// records of other books are ignored, as above); returns how many it stored.
qsizetype mergeBookFileRecords(QMap<QString, AccountSyncFile> &journalFiles,
                               const QList<AccountSyncFile> &listed, const QString &bookId);

} // namespace folivo
