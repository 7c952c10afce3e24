#pragma once

#include <QObject>
#include <QUuid>

#include <optional>

namespace folivo {

struct AccountSyncFailure;

// Tells the user once per launch that a book could not go to the account
// because its cloud storage is full. The sync engine hands it every failed
// book upload; it publishes a request with the engine's used and quota
// counts, which the window that owns the application's prompts shows and
// clears once dismissed. Nothing is kept across launches. One per root;
// main thread.
class CloudStorageFullNotice : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        // New for every request, so two with the same counts still differ.
        QUuid id;
        qint64 used = 0;
        qint64 quota = 0;
        friend bool operator==(const Request &, const Request &) = default;
    };

    explicit CloudStorageFullNotice(QObject *parent = nullptr);

    const std::optional<Request> &request() const { return m_request; }
    bool shownThisLaunch() const { return m_shownThisLaunch; }

    // Whether a failed upload means the account's storage is full: an HTTP
    // refusal of the sync service with status 413, or whose reply holds the
    // code "sync_quota_exceeded" (as written: the codes are lower case).
    // Transport failures and cancellations never do.
    static bool meansStorageFull(const AccountSyncFailure &failure);
    // Publishes a request with the engine's counts as they stand (`used` and
    // `quota` bytes) when the failure means the storage is full.
    void handleSyncError(const AccountSyncFailure &failure, qint64 used, qint64 quota);
    // Publishes a request unless one was published in this launch.
    void present(qint64 used, qint64 quota);
    // The user dismissed the request shown.
    void dismiss();

Q_SIGNALS:
    void requestChanged();

private:
    std::optional<Request> m_request;
    bool m_shownThisLaunch = false;
};

} // namespace folivo
