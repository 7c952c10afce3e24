/*
 * Turns the service's answers about a book's stored files into values the transfers can use.
 * Recovery replies decode from the outside in, CompletedDigestRecovery reading Recovery and that
 * reading Digest, and each toJson writes back the members its fromJson reads. A decoded reply then
 * goes through recoverablePackageUrl, which yields an address only when the book matches and
 * secureDownloadURL accepts the text. Listed file records are filtered by book before any reaches
 * the journal's map. Nothing here keeps state between calls.
 */
#include "sync/files/BookFileReplies.h"

#include "platform/Json.h"

namespace folivo {

JsonResult<CompletedDigestRecovery::Recovery::Digest>
CompletedDigestRecovery::Recovery::Digest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Digest d;
    d.downloadUrl = r.required<QString>("downloadUrl");
    d.byteSize = r.optional<qint64>("byteSize");
    return r.result(std::move(d));
}

QJsonObject CompletedDigestRecovery::Recovery::Digest::toJson() const
{
    JsonWriter w;
    w.write("downloadUrl", downloadUrl);
    w.write("byteSize", byteSize);
    return w.object();
}

JsonResult<CompletedDigestRecovery::Recovery>
CompletedDigestRecovery::Recovery::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Recovery recovery;
    recovery.digest = r.optional<Digest>("digest");
    return r.result(std::move(recovery));
}

QJsonObject CompletedDigestRecovery::Recovery::toJson() const
{
    JsonWriter w;
    w.write("digest", digest);
    return w.object();
}

JsonResult<CompletedDigestRecovery> CompletedDigestRecovery::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    CompletedDigestRecovery reply;
    reply.bookId = r.required<QString>("bookId");
    reply.recovery = r.required<Recovery>("recovery");
    return r.result(std::move(reply));
}

QJsonObject CompletedDigestRecovery::toJson() const
{
    JsonWriter w;
    w.write("bookId", bookId);
    w.write("recovery", recovery);
    return w.object();
}

std::optional<QUrl> secureDownloadURL(const QString &text)
{
    if (!text.startsWith(QLatin1String("https:")))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // The prefix test alone lets "https:book.zip" through; it parses without a host and is refused
    // here.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || !url.userInfo().isEmpty() || url.hasFragment())
        return std::nullopt;
    return url;
}

std::optional<QUrl> recoverablePackageUrl(const CompletedDigestRecovery &reply,
                                          const QString &requestedBookId)
{
    // The digest test has to come before the return below, which dereferences it.
    if (reply.bookId != requestedBookId || !reply.recovery.digest)
        return std::nullopt;
    return secureDownloadURL(reply.recovery.digest->downloadUrl);
}

QList<AccountSyncFile> fileRecordsOfBook(const QList<AccountSyncFile> &files, const QString &bookId)
{
    QList<AccountSyncFile> own;
    for (const AccountSyncFile &file : files) {
        if (file.bookId == bookId && hasValidSyncIds(file))
            own.append(file);
    }
    return own;
}

qsizetype mergeBookFileRecords(QMap<QString, AccountSyncFile> &journalFiles,
                               const QList<AccountSyncFile> &listed, const QString &bookId)
{
    const QList<AccountSyncFile> own = fileRecordsOfBook(listed, bookId);
    // Inserting replaces a record already stored under the same file id; journal records the
    // listing lacks stay as they are.
    for (const AccountSyncFile &file : own)
        journalFiles.insert(file.id, file);
    // An id listed twice counts twice, while the map keeps only the later record.
    return own.size();
}

} // namespace folivo
