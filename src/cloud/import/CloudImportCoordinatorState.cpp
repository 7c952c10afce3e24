/*
 * Answers what to show for a book and keeps the list of unfinished jobs for each account. Failures
 * and progress rows are matched by book id first and then by the book's original file path, since
 * a row or failure may exist before its book id is known. Jobs live in the defaults as one JSON
 * list per account; each lookup reads the list afresh, and a removal loads, filters and writes it
 * back.
 */
#include "cloud/import/CloudImportCoordinator.h"

#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"

#include <algorithm>

// What the coordinator shows of its files and keeps of their jobs: the
// failure to publish, the progress rows, the remembered jobs of an account.
namespace folivo {

namespace {

const QString pendingJobsPrefix = QStringLiteral("folivo.cloudImport.pendingJobs.");

} // namespace

// ---- Failure publication ---------------------------------------------------------------------

std::optional<CloudImportCoordinator::Failure>
CloudImportCoordinator::failure(const QString &bookId) const
{
    // A book being worked on shows no failure, neither the live one nor the stored one.
    if (isProcessing(bookId))
        return std::nullopt;
    // The live failure counts only for the account it was raised under, so it stays hidden after
    // another user signs in.
    if (m_failure && m_failureOwner == currentUser()) {
        if (m_failure->bookId == bookId)
            return m_failure;
        const std::optional<QString> original = originalFilePath(bookId);
        if (original && m_failure->filePath == *original)
            return m_failure;
    }
    // A stored failure can be older than a later success, so a current vector index overrules it.
    std::optional<Failure> stored = storedFailure(bookId);
    if (!stored || LocalBookStore::hasCurrentVectorIndex(bookId))
        return std::nullopt;
    return stored;
}

// Removes the stored failure in any case, but the live one only if it belongs to this book by id
// or by original path. A failure of another book stays on show.
void CloudImportCoordinator::clearFailure(const QString &bookId)
{
    if (m_services.defaults)
        m_services.defaults->remove(failureKey(bookId));
    if (!m_failure)
        return;
    if (m_failure->bookId == bookId) {
        setFailure(std::nullopt);
        return;
    }
    const std::optional<QString> original = originalFilePath(bookId);
    if (original && m_failure->filePath == *original)
        setFailure(std::nullopt);
}

// Lets one caller show the popup for each failure serial. With serial 3 and claimed 2 the first
// call returns true and sets claimed to 3; further calls return false until the serial changes.
bool CloudImportCoordinator::claimFailurePopup()
{
    if (m_failureSerial == m_popupClaimedSerial)
        return false;
    m_popupClaimedSerial = m_failureSerial;
    return true;
}

std::optional<CloudImportCoordinator::Progress>
CloudImportCoordinator::progress(const QString &bookId) const
{
    // An id match in any row wins over a path match, hence two passes over the rows instead of one
    // combined test.
    for (const Progress &row : m_inFlight) {
        if (row.bookId == bookId)
            return row;
    }
    if (m_inFlight.isEmpty())
        return std::nullopt;
    if (const std::optional<QString> original = originalFilePath(bookId)) {
        for (const Progress &row : m_inFlight) {
            if (row.id == *original)
                return row;
        }
    }
    return std::nullopt;
}

// ---- Remembered jobs -------------------------------------------------------------------------

QString CloudImportCoordinator::pendingJobsKey(const QString &accountId) const
{
    return pendingJobsPrefix + accountId;
}

// Returns an empty list for every kind of trouble. One malformed record makes listFromJson reject
// the whole list, while a well-formed record that is unusable or names another account is merely
// left out.
QList<CloudImportCoordinator::PendingJobRecord>
CloudImportCoordinator::loadPendingJobs(const QString &accountId) const
{
    if (!m_services.defaults || accountId.isEmpty())
        return {};
    const QByteArray data = m_services.defaults->data(pendingJobsKey(accountId));
    if (data.isEmpty())
        return {};
    const std::optional<QList<PendingJobRecord>> records = PendingJobRecord::listFromJson(data);
    if (!records)
        return {};
    QList<PendingJobRecord> kept;
    for (const PendingJobRecord &record : *records) {
        if (record.accountID == accountId && record.isUsable())
            kept.append(record);
    }
    return kept;
}

void CloudImportCoordinator::savePendingJobs(const QList<PendingJobRecord> &records,
                                             const QString &accountId)
{
    if (!m_services.defaults || accountId.isEmpty())
        return;
    // An empty list removes the entry instead of storing "[]".
    if (records.isEmpty())
        m_services.defaults->remove(pendingJobsKey(accountId));
    else
        m_services.defaults->setValue(pendingJobsKey(accountId),
                                      PendingJobRecord::listToJson(records));
}

bool CloudImportCoordinator::hasPendingJob(const QString &key) const
{
    return rememberedJob(key).has_value();
}

// Searches the signed-in account's jobs and returns a copy of the first record with this key.
// Signed out, there is no job to find.
std::optional<CloudImportCoordinator::PendingJobRecord>
CloudImportCoordinator::rememberedJob(const QString &key) const
{
    const std::optional<QString> user = currentUser();
    if (!user || user->isEmpty())
        return std::nullopt;
    const QList<PendingJobRecord> records = loadPendingJobs(*user);
    const auto record = std::find_if(records.cbegin(), records.cend(),
                                     [&key](const PendingJobRecord &r) { return r.key == key; });
    if (record == records.cend())
        return std::nullopt;
    return *record;
}

// A record goes if any given criterion fits; an empty one matches nothing. clearRunState passes
// just the key, so job and book ids play no part there.
void CloudImportCoordinator::removePendingJobRecords(const std::optional<QString> &key,
                                                     const std::optional<QString> &jobId,
                                                     const std::optional<QString> &bookId)
{
    const auto matches = [&](const PendingJobRecord &r) {
        return (key && r.key == *key) || (jobId && r.jobId == *jobId)
            || (bookId && (r.existingBookId == *bookId || r.previewBookId == *bookId));
    };
    const auto dropFrom = [&](const QString &account) {
        QList<PendingJobRecord> records = loadPendingJobs(account);
        // Writes back only if something was removed, so a call without a match leaves the stored
        // data untouched.
        if (records.removeIf(matches) > 0)
            savePendingJobs(records, account);
    };
    const std::optional<QString> user = currentUser();
    if (user && !user->isEmpty())
        dropFrom(*user);
    // A resumed job can belong to an account that is no longer signed in. Its list is cleaned as
    // well, or the record would still be there at that account's next sign-in.
    if (m_activeResumeJob && m_activeResumeJob->accountID != user)
        dropFrom(m_activeResumeJob->accountID);
}

} // namespace folivo
