#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// One piece of cloud work waiting for its run: a file, the library book it
// is processed for (none for a file an import handed over without a book)
// and the digest batch it belongs to. Never stored.
struct CloudWorkItem
{
    QString filePath; // the item key is this path
    std::optional<QString> existingBookId;
    std::optional<QString> batchId;

    bool operator==(const CloudWorkItem &) const = default;
};

// A service job that was created and whose result is not installed yet,
// remembered per account so that a relaunch follows it again. Stored as a
// JSON array under "folivo.cloudImport.pendingJobs.<user id>"; "createdAt"
// is seconds since 2001-01-01T00:00:00Z.
struct CloudPendingJob
{
    QString jobId;
    QString key;
    QString filename;
    std::optional<QString> existingBookId;
    std::optional<QString> previewBookId;
    std::optional<QString> canonicalBookId;
    QString accountID;
    QDateTime createdAt;
    std::optional<QString> batchId;

    bool operator==(const CloudPendingJob &) const = default;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or of the wrong type.
    static std::optional<CloudPendingJob> fromJson(const QJsonObject &object);
    // Whether the record may be used at all: the stored file is outside
    // input, so a job id that is no service id, a key that is no absolute
    // path, or a book id that is no library id makes it unusable (it would
    // otherwise name a request, a file or a library folder).
    bool isUsable() const;

    // The stored list; nothing when the data is not a JSON array of records.
    static std::optional<QList<CloudPendingJob>> listFromJson(const QByteArray &data);
    static QByteArray listToJson(const QList<CloudPendingJob> &records);
};

// Seconds since 2001-01-01T00:00:00Z, the form of stored dates.
double referenceSeconds(const QDateTime &date);
QDateTime fromReferenceSeconds(double seconds);

} // namespace folivo
