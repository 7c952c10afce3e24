#pragma once

#include "cloud/batch/CloudBatchNotifying.h"
#include "platform/SystemNotifications.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class Clock;
class Defaults;

// Posts, replaces and withdraws the desktop notifications about cloud
// processing: one per book whose processing completed or failed outside a
// batch, one summary per batch. It decides whether a result deserves one
// (the switches, whether the application is in front, whether the book still
// exists and is ready, whether the event was seen before, whether the book's
// notifications were withdrawn after the job began), keeps per-account
// records of handled events and withdrawn books, and removes what the
// switches no longer allow. Lives in the root; main thread.
class BookNotificationCoordinator : public QObject, public CloudBatchNotifying
{
    Q_OBJECT
public:
    struct Services
    {
        Defaults *defaults = nullptr;
        Clock *clock = nullptr;
        SystemNotifications *notifications = nullptr;
        // The application is in front (nothing is posted then).
        std::function<bool()> isForeground;
        // The signed-in user's id, or nothing.
        std::function<std::optional<QString>()> currentUserId;
        // The book is tombstoned or locally removed.
        std::function<bool(const QString &bookId)> isBookGone;
        // The book's current vector index is on this device. Runs on the pool.
        std::function<bool(const QString &bookId)> isDigestReady;
        // The title in the book's metadata or content file. Runs on the pool.
        std::function<std::optional<QString>(const QString &bookId)> storedTitle;
        // Takes the book out of the batches that still count it.
        std::function<void(const QString &bookId)> excludeBook;
    };

    // The inputs of one single-book decision.
    struct DeliveryState
    {
        bool isEnabled = true;
        bool categoryEnabled = true;
        bool isForeground = false;
        bool isReady = false;
        bool isCompletion = true;
        bool isDeleted = false;
        bool alreadyHandled = false;
        QDateTime startedAt;
        std::optional<QDateTime> withdrawnAt;
    };

    explicit BookNotificationCoordinator(Services services, QObject *parent = nullptr);
    ~BookNotificationCoordinator() override;

    // CloudBatchNotifying
    void handleDigestResult(const CloudDigestResult &result) override;
    bool deliverBatchSummary(const CloudBatchSummary &summary) override;
    void refreshBatchSummary(const CloudBatchSummary &summary) override;

    // Decides on a book's finished (isCompletion) or failed job and, when
    // allowed, posts its notification. Done when the decision and its post
    // (if any) are over.
    QCoro::Task<void> deliverDigestResult(QString bookId, QString eventId, QDateTime startedAt,
                                          bool isCompletion, std::optional<QString> fallbackTitle);
    // Withdraws everything shown about the book and records the withdrawal,
    // so results of jobs begun before now are not notified; posts nothing.
    void withdrawBookNotifications(const QString &bookId);
    // Removes the notifications the current switches no longer allow.
    void removeDisallowedNotifications();

    // The single-book rule.
    static bool shouldDeliver(const DeliveryState &state);
    // Whether a batch summary passes the category switches.
    static bool batchAllowed(const CloudBatchSummary &summary, bool completedOn, bool failedOn);
    static QString batchTitle(const CloudBatchSummary &summary);
    static QString batchBody(const CloudBatchSummary &summary);
    // The first usable title: trimmed, not empty, not an imported book's id
    // ("user-..."); shortened to one line of at most 80 characters.
    static std::optional<QString> usableTitle(const QList<std::optional<QString>> &candidates);
    static QString bookTitle(bool isCompletion, const std::optional<QString> &title);
    static QString bookBody(bool isCompletion);

    static QString bookIdentifier(const QString &userId, const QString &bookId);
    static QString batchIdentifier(const QString &accountId, const QString &batchId);

private:
    QCoro::Task<void> postBatch(NotificationRequest request, CloudBatchSummary summary);
    QCoro::Task<void> replaceBatch(NotificationRequest request);
    NotificationRequest batchRequest(const CloudBatchSummary &summary, bool sound) const;
    QVariantMap record(const QString &key) const;
    std::optional<QDateTime> withdrawnAt(const QString &userId, const QString &bookId) const;
    bool foreground() const;

    Services m_services;
    QSet<QString> m_submitting;
};

} // namespace folivo
