#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// The record of one task of the transfer session, kept under the task's id
// until the task completes.
struct BackgroundTaskMetadata
{
    enum class TransferType {
        accountSyncUploadPart,
        cloudDigestUploadPart,
        accountSyncDownload,
        cloudDigestDownload,
    };

    TransferType type = TransferType::accountSyncUploadPart;
    QString uploadOrFileId;
    std::optional<qint64> partNumber;
    std::optional<QString> tempPartPath;
    std::optional<QString> targetPath;
    std::optional<QString> expectedSha256;
    std::optional<qint64> expectedByteSize;

    bool isUploadPart() const
    {
        return type == TransferType::accountSyncUploadPart
            || type == TransferType::cloudDigestUploadPart;
    }
    bool isDownload() const { return !isUploadPart(); }

    bool operator==(const BackgroundTaskMetadata &) const = default;
    QJsonObject toJson() const;
    // Nothing for a missing required field, a field of the wrong kind or an
    // unknown type.
    static std::optional<BackgroundTaskMetadata> fromJson(const QJsonObject &object);
};

// The record of one multipart upload, kept until it has been finalised.
struct UploadSessionRecord
{
    enum class SessionType { cloudDigest, accountSync };

    QString uploadId;
    SessionType type = SessionType::cloudDigest;
    qint64 totalParts = 0;
    QString fileURLPath;
    QString filename;
    std::optional<QString> bookId;
    std::optional<QString> previewBookId;
    QString accountID;
    QString baseURLString;
    QDateTime createdAt; // coded as seconds since 2001-01-01 00:00:00 UTC
    std::optional<QString> batchId;

    bool operator==(const UploadSessionRecord &) const = default;
    QJsonObject toJson() const;
    static std::optional<UploadSessionRecord> fromJson(const QJsonObject &object);
};

// What the transfer facility must still know after a relaunch, in the
// key-value defaults under "folivo.bgtransfer.": task records, upload records,
// the ETags of accepted parts, the job id of a finalised digest upload, the
// resume data of a download, and free-form sha texts. Nothing is scoped to
// an account: each upload record names its own.
//
// Every operation holds the store's own mutex while it touches the defaults;
// the manager may call it while holding its lock, never the reverse. What
// cannot be read counts as absent; nothing reports an error.
class BackgroundTransferStore
{
public:
    static inline const QString prefix = QStringLiteral("folivo.bgtransfer.");
    static inline const QString taskPrefix = QStringLiteral("folivo.bgtransfer.task.");
    static inline const QString partsPrefix = QStringLiteral("folivo.bgtransfer.parts.");
    static inline const QString jobPrefix = QStringLiteral("folivo.bgtransfer.job.");
    static inline const QString sessionPrefix = QStringLiteral("folivo.bgtransfer.session.");
    static inline const QString resumePrefix = QStringLiteral("folivo.bgtransfer.resume.");
    static inline const QString shaPrefix = QStringLiteral("folivo.bgtransfer.sha.");

    explicit BackgroundTransferStore(Defaults &defaults);

    void setTaskMetadata(const BackgroundTaskMetadata &metadata, qint64 taskIdentifier);
    std::optional<BackgroundTaskMetadata> taskMetadata(qint64 taskIdentifier) const;
    void removeTaskMetadata(qint64 taskIdentifier);
    QSet<qint64> allTaskIdentifiers() const;

    void recordCompletedPart(const QString &uploadId, qint64 partNumber, const QString &etag);
    QMap<qint64, QString> completedParts(const QString &uploadId) const;
    void removeCompletedParts(const QString &uploadId);

    void setJobId(const QString &jobId, const QString &uploadId);
    std::optional<QString> jobId(const QString &uploadId) const;

    void setUploadSession(const UploadSessionRecord &record);
    std::optional<UploadSessionRecord> uploadSession(const QString &uploadId) const;
    void removeUploadSession(const QString &uploadId);
    QList<UploadSessionRecord> allUploadSessions() const;

    void setResumeData(const QByteArray &data, const QString &fileId);
    std::optional<QByteArray> resumeData(const QString &fileId) const;
    void removeResumeData(const QString &fileId);

    std::optional<QString> sha(const QString &key) const;
    void setSha(const std::optional<QString> &value, const QString &key);

    // Removes every key that begins with "folivo.bgtransfer.".
    void removeAll();

    // A decimal integer: an optional "+" or "-" and one or more digits,
    // nothing else, within the signed 64-bit range.
    static std::optional<qint64> parseDecimal(const QString &text);

private:
    std::optional<BackgroundTaskMetadata> readTask(const QString &key) const;

    Defaults &m_defaults;
    mutable QMutex m_lock;
};

} // namespace folivo
