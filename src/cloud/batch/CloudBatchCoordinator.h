#pragma once

#include "cloud/batch/CloudBatchRecord.h"
#include "cloud/batch/CloudBatchTransport.h"
#include "cloud/processing/CloudDigestTypes.h"
#include "platform/RequiredMembers.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class CancellationToken;
class Clock;
class CloudBatchNotifying;
class CloudBatchRegistration;
class Defaults;

// Keeps the application's side of digest batches: the files of one import
// that go to the service together and whose outcome is told once. It creates
// a batch record for 1 to 50 files, registers the batch with the service
// (retrying), follows each member from submission to its end as cloud import
// reports it, and after every change evaluates the batch: gives up a batch
// pending for more than two days, seals it at the service once every file has
// a job or dropped out (or cancels it there when every file was cancelled),
// and once all members are settled and their results installed offers one
// summary to the notifier, never again.
//
// All batch state lives in the signed-in account's ledger
// (CloudBatchLedgerStore), read afresh for every lookup; the coordinator
// keeps only its running work. Waits run on the injected clock. Main thread.
class CloudBatchCoordinator : public QObject
{
    Q_OBJECT

public:
    using MemberState = CloudBatchRecord::MemberState;
    using Member = CloudBatchRecord::Member;

    // One file of a new batch.
    struct Entry
    {
        QString key; // the item key: the path of the file
        QString filename;
        std::optional<QString> bookId; // when the caller knows it already
    };

    struct Services
    {
        CloudBatchTransport transport; // required (isValid())
        Defaults *defaults = nullptr; // required: where the ledger is kept
        Clock *clock = nullptr; // required: now() and the waits
        // Required. Receives the summaries; must outlive the coordinator or
        // be replaced through setNotifier() before it goes.
        CloudBatchNotifying *notifier = nullptr;
        // Required: whether a book's processed result is installed
        // (LocalBookStore's current vector index).
        std::function<bool(const QString &bookId)> isDigestReady;
        // Required: whether the book was deleted (tombstoned or locally
        // removed).
        std::function<bool(const QString &bookId)> isBookGone;
        // Required: the signed-in user id, raw; none when signed out.
        std::function<std::optional<QString>()> currentAccountID;

        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("transport", transport.isValid())
                .require("defaults", defaults)
                .require("clock", clock)
                .require("notifier", notifier)
                .require("isDigestReady", isDigestReady)
                .require("isBookGone", isBookGone)
                .require("currentAccountID", currentAccountID)
                .unset();
        }
    };

    static constexpr int maxMembers = 50;
    static constexpr int registrationRetryStepSeconds = 3;
    static constexpr int registrationRetryMaxSeconds = 30;
    static constexpr int unavailableAttempts = 3;
    static constexpr int reevaluationSeconds = 3;
    static constexpr int maxReevaluations = 10;
    static inline const QString batchPushType = QStringLiteral("digest_batch_completed");

    explicit CloudBatchCoordinator(Services services, QObject *parent = nullptr);
    ~CloudBatchCoordinator() override;

    const Services &services() const { return m_services; }
    void setNotifier(CloudBatchNotifying *notifier) { m_services.notifier = notifier; }

    // Creates the batch record (1 to 50 entries, signed in, a valid batch id)
    // and starts its registration. True also when the batch exists already
    // (nothing is written then); false when no batch was made, and the files
    // go one by one.
    bool createBatch(const QString &batchId, const QList<Entry> &entries);

    // Returns once the batch is registered at the service (at once for an
    // unknown or registered batch). Callers arriving while a registration
    // runs share its one series of requests. Fails with notSignedIn,
    // processingFailed (the service's code, or "batch_register_failed"),
    // CloudServiceUnavailableError (retrySafe) after three 503 answers, or a
    // cancellation (the batch was cancelled at the service or left the
    // ledger, another account signed in, the coordinator went).
    // `waiterCancel` stops only this caller's wait.
    QCoro::Task<CloudStatus> ensureRegistered(QString batchId);
    QCoro::Task<CloudStatus> ensureRegistered(QString batchId, CancellationToken waiterCancel);

    // The member of `key` got its job; then evaluates its batch.
    void recordJobCreated(const QString &key, const QString &jobId,
                          const std::optional<QString> &batchId);
    // Settles the member of `key` (`ready`, `failed` or `cancelled`); then
    // evaluates its batch.
    void updateMember(const QString &key, MemberState state,
                      const std::optional<QString> &bookId = std::nullopt);
    // Stores the member's book id; no evaluation. The changed record, or none.
    std::optional<CloudBatchRecord> setMemberBookId(const QString &batchId, const QString &key,
                                                    const QString &bookId);
    // The newest batch in which `key` is a pending member.
    std::optional<CloudBatchRecord> recordForMember(const QString &key) const;
    // Whether `key` is a pending member of a batch (its own notices are then
    // left to the batch summary).
    bool belongsToBatch(const QString &key) const;
    // Pending members without a job, of batches neither consumed nor
    // cancelled at the service: (batch id, member), in ledger order.
    QList<QPair<QString, Member>> pendingSubmissions() const;
    // Takes the book out of every batch that still counts it, then evaluates
    // those batches.
    void excludeBook(const QString &bookId);
    // Restarts registrations and evaluates open batches (after a launch, a
    // sign-in or a push).
    void resumeBatches();
    // The batch a push names: its "type" is "digest_batch_completed" and its
    // "batchId" a batch of the signed-in account's ledger.
    std::optional<QString> batchIdForPush(const QVariantMap &userInfo) const;
    // The batch of the signed-in account's ledger with this id.
    std::optional<CloudBatchRecord> record(const QString &batchId) const;
    // Seals, completes and delivers the batch as far as it can now; never
    // waits.
    void evaluate(const QString &batchId);

    // The signed-in account's whole ledger.
    QList<CloudBatchRecord> ledger() const;

private:
    struct Alive;

    std::optional<QString> account() const;
    // The update cycle: load, change the record in place, prune and save
    // while `account` is still the signed-in one. None when no record has
    // the id or another account is signed in.
    std::optional<CloudBatchRecord>
    updateRecord(const QString &account, const QString &batchId,
                 const std::function<void(CloudBatchRecord &)> &change);
    std::optional<CloudBatchRecord>
    updateRecord(const QString &batchId, const std::function<void(CloudBatchRecord &)> &change);

    // The batch in `account`'s ledger, while that account is signed in.
    std::optional<CloudBatchRecord> recordIn(const QString &account, const QString &batchId) const;
    void startRegistration(const QString &batchId);
    static QCoro::Task<CloudStatus>
    awaitRegistration(std::shared_ptr<CloudBatchRegistration> registration,
                      CancellationToken waiterCancel);
    static QCoro::Task<CloudStatus> registerWithRetry(CloudBatchCoordinator *self,
                                                      std::shared_ptr<Alive> alive, QString account,
                                                      QString batchId);
    static QCoro::Task<void> runRegistration(CloudBatchCoordinator *self,
                                             std::shared_ptr<Alive> alive, QString account,
                                             QString batchId,
                                             std::shared_ptr<CloudBatchRegistration> registration);
    void sealIfReady(const CloudBatchRecord &record);
    static QCoro::Task<void> closeAtService(CloudBatchCoordinator *self,
                                            std::shared_ptr<Alive> alive, CloudBatchRecord record,
                                            CloudBatchTransport transport);
    void refreshDelivered(const CloudBatchRecord &record);
    void scheduleReevaluation(const QString &batchId);
    static QCoro::Task<void> reevaluateLater(CloudBatchCoordinator *self,
                                             std::shared_ptr<Alive> alive, QString batchId);

    Services m_services;
    // Running registrations by account and batch id.
    QHash<QString, std::shared_ptr<CloudBatchRegistration>> m_registrations;
    QSet<QString> m_sealing;
    QHash<QString, int> m_reevaluations;
    std::shared_ptr<Alive> m_alive;
};

} // namespace folivo
