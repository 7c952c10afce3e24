/*
 * Keeps the records around cloud imports: which books wait for a digest, the current failure and
 * the stored one per book, whether a book is being worked on, and where its original file lies.
 * Digest ids and failures persist through the injected defaults, under keys scoped by the account
 * storage when there is one; without defaults nothing is saved and reads come back empty. Work in
 * progress is tracked in memory and combined by isProcessing. shutDown ends it, clearing the alive
 * flag before it cancels anything.
 */
#include "cloud/import/CloudImportCoordinator.h"

#include "import/ImportBreadcrumbs.h"
#include "import/ImportLibrary.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <utility>

namespace folivo {

namespace {
const QString failurePrefix = QStringLiteral("folivo.cloudImport.failure.");
} // namespace

CloudImportCoordinator::CloudImportCoordinator(QObject *parent)
    : CloudImportCoordinator(Services(), parent)
{
}

CloudImportCoordinator::CloudImportCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

CloudImportCoordinator::~CloudImportCoordinator() { shutDown(); }

void CloudImportCoordinator::shutDown()
{
    // First: every task woken by the cancellations below finds the
    // coordinator gone and records nothing (a cancelled run would otherwise
    // forget its remembered job).
    *m_alive = false;
    // The members are emptied before any token is cancelled, so code that runs in response to a
    // cancellation finds no old entries, and a second call, such as the destructor's after an
    // explicit shutDown, has no earlier work left to cancel.
    const QHash<QString, CancellationToken> reconnects = std::exchange(m_reconnectTasks, {});
    for (const CancellationToken &token : reconnects)
        token.cancel();
    // The run's own cancellation stops its client's requests and waits; only
    // the client's cancel() would withdraw the job.
    const CancellationToken run = std::exchange(m_currentTask, CancellationToken());
    m_currentClient.reset();
    run.cancel();
}

void CloudImportCoordinator::setServices(Services services) { m_services = std::move(services); }

QString CloudImportCoordinator::failureKey(const QString &bookId) const
{
    const QString key = failurePrefix + bookId;
    // The key is computed afresh on each call, so a change of scope in the account storage takes
    // effect at once. Without storage the plain key is used.
    return m_services.storage ? m_services.storage->scopedDefaultsKey(key) : key;
}

QString CloudImportCoordinator::pendingDigestsKey() const
{
    const QString key = QStringLiteral("folivo.pendingDigestBookIds");
    return m_services.storage ? m_services.storage->scopedDefaultsKey(key) : key;
}

QStringList CloudImportCoordinator::pendingDigestBookIds() const
{
    if (!m_services.defaults)
        return {};
    QStringList ids;
    // Read back from storage: only book ids are let through.
    for (const QString &id : m_services.defaults->stringList(pendingDigestsKey()))
        if (LocalBookStore::isValidBookId(id) && !ids.contains(id))
            ids.append(id);
    return ids;
}

void CloudImportCoordinator::addPendingDigest(const QString &bookId)
{
    if (!m_services.defaults || !LocalBookStore::isValidBookId(bookId))
        return;
    // Works on the raw stored list, not the filtered pendingDigestBookIds, so adding an id
    // rewrites the other entries unchanged and in their order.
    QStringList ids = m_services.defaults->stringList(pendingDigestsKey());
    if (ids.contains(bookId))
        return;
    ids.append(bookId);
    m_services.defaults->setValue(pendingDigestsKey(), ids);
}

void CloudImportCoordinator::removePendingDigest(const QString &bookId)
{
    if (!m_services.defaults)
        return;
    QStringList ids = m_services.defaults->stringList(pendingDigestsKey());
    // Removes duplicates of the id too; when it was not listed, the defaults are left untouched.
    if (ids.removeAll(bookId) == 0)
        return;
    if (ids.isEmpty())
        m_services.defaults->remove(pendingDigestsKey());
    else
        m_services.defaults->setValue(pendingDigestsKey(), ids);
}

void CloudImportCoordinator::setFailure(const std::optional<Failure> &failure)
{
    // The serial goes up on every call, also when the failure is cleared or set again unchanged,
    // and the owner is the user signed in at this moment, or none without an account callback.
    m_failure = failure;
    ++m_failureSerial;
    m_failureOwner
        = m_services.account.currentUserId ? m_services.account.currentUserId() : std::nullopt;
    // Clearing the failure leaves the stored record in place, and a failure without a book id
    // lives in memory only.
    if (failure && failure->bookId && m_services.defaults) {
        const QByteArray json = QJsonDocument(failure->toJson()).toJson(QJsonDocument::Compact);
        m_services.defaults->setValue(failureKey(*failure->bookId), json);
    }
    // Emitted last, so that slots already see the new failure, serial, owner and stored record.
    Q_EMIT failureChanged();
}

std::optional<CloudImportCoordinator::Failure>
CloudImportCoordinator::readFailureRecord(const QString &bookId) const
{
    if (!m_services.defaults)
        return std::nullopt;
    const QByteArray data = m_services.defaults->data(failureKey(bookId));
    // An absent record, unparsable data and JSON that is not an object are treated alike, as no
    // failure.
    if (data.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    return Failure::fromJson(document.object());
}

std::optional<CloudImportCoordinator::Failure>
CloudImportCoordinator::storedFailure(const QString &bookId) const
{
    std::optional<Failure> decoded = readFailureRecord(bookId);
    // The record must name the same book as the key it was found under; one without a book id is
    // rejected as well.
    if (!decoded || decoded->bookId != bookId)
        return std::nullopt;
    return decoded;
}

void CloudImportCoordinator::showStoredFailure(const QString &bookId)
{
    const std::optional<Failure> stored = readFailureRecord(bookId);
    if (!stored)
        return;
    // Made current before the notification is posted, so that its receivers can already read this
    // failure.
    setFailure(stored);
    if (m_services.center)
        m_services.center->post(QStringLiteral("folivo.openFailureLibrary"));
}

bool CloudImportCoordinator::isProcessing(const QString &bookId) const
{
    if (bookId.isEmpty())
        return false;
    if (m_queued.contains(bookId) || m_reimporting.contains(bookId) || m_preparing.contains(bookId))
        return true;
    for (const Progress &row : m_inFlight) {
        if (row.bookId == bookId)
            return true;
    }
    for (const WorkItem &item : m_queue) {
        if (item.existingBookId == bookId)
            return true;
    }
    // A resumable job counts for both of its ids: with existing book "A" and preview book "B",
    // both report as processing, whether the job still waits or is the active one.
    const auto ofBook = [&bookId](const PendingJobRecord &r) {
        return r.existingBookId == bookId || r.previewBookId == bookId;
    };
    return std::any_of(m_pendingResumeJobs.cbegin(), m_pendingResumeJobs.cend(), ofBook)
        || (m_activeResumeJob && ofBook(*m_activeResumeJob));
}

std::optional<QString> CloudImportCoordinator::originalFilePath(const QString &bookId) const
{
    return findOriginal(m_services.library, bookId);
}

std::optional<QString> CloudImportCoordinator::findOriginal(const ImportLibrary *library,
                                                            const QString &bookId)
{
    // Checked before the id becomes part of any file path.
    if (!LocalBookStore::isValidBookId(bookId))
        return std::nullopt;
    const QString folder = LocalBookStore::libraryDirectory();
    LocalBookStore::ensureDirectory(folder);

    QString format;
    if (const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadOrRebuildMeta(
            bookId, QDir(folder).filePath(bookId + QStringLiteral(".json"))))
        format = meta->format.value_or(QString()).toLower();
    // The library listing is consulted only when the book's meta gives no format; a null library
    // skips this step.
    if (format.isEmpty() && library) {
        for (const LibraryBook &book : library->listLibraryBooks()) {
            if (book.id == bookId) {
                format = book.format.value_or(QString()).toLower();
                break;
            }
        }
    }
    const auto candidate = [&bookId](const QString &kind) -> QString {
        if (kind == QLatin1String("epub"))
            return LocalBookStore::epubPath(bookId);
        if (kind == QLatin1String("docx"))
            return LocalBookStore::docxPath(bookId);
        if (kind == QLatin1String("txt"))
            return LocalBookStore::txtPath(bookId);
        return LocalBookStore::pdfPath(bookId);
    };
    if (!format.isEmpty()) {
        QString kind = QStringLiteral("pdf");
        // Several formats share one kind of stored file: "AZW3" is lowercased to "azw3" and looked
        // up at the EPUB path, "md" at the text path. A format not listed here stays with the PDF
        // path.
        if (format == QLatin1String("epub") || format == QLatin1String("mobi")
            || format == QLatin1String("azw3") || format == QLatin1String("azw"))
            kind = QStringLiteral("epub");
        else if (format == QLatin1String("docx"))
            kind = QStringLiteral("docx");
        else if (format == QLatin1String("txt") || format == QLatin1String("md"))
            kind = QStringLiteral("txt");
        const QString path = candidate(kind);
        // A recorded format whose file does not exist is no failure; the search below then goes by
        // what is on disk.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    // The order decides when several files exist: for a book recorded as "docx" that has just an
    // EPUB and a text file, the EPUB is returned.
    for (const char *kind : { "pdf", "epub", "docx", "txt" }) {
        const QString path = candidate(QString::fromLatin1(kind));
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

void CloudImportCoordinator::removeTemporaryImportCopy(const QString &filePath) const
{
    m_services.staging.removeStagedCopy(filePath);
}

} // namespace folivo
