/*
 * Takes a batch of files from identification to the choice of how they are imported. Each file is
 * hashed on a worker thread, then refused, recorded as a duplicate, or claimed for import;
 * duplicates are reported in one notice, and the claimed files go through chooseRouting to route.
 * The claim registry is shared by all batches of the router, while each batch keeps its own claims
 * in a table so that it can release exactly those. The batch suspends at several points, and after
 * them it checks that the router still exists and that the account is still the one it started
 * with.
 */
#include "intake/ImportRouter.h"

#include "import/ImportReveal.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "import/DuplicateImportNotice.h"
#include "import/ImportFeedbackStore.h"
#include "import/ImportLibrary.h"
#include "import/ImportReveal.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "telemetry/Analytics.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

namespace folivo {

namespace {

// Loads the account's switch, then ends the caller's wait.
QCoro::Task<void> loadThenSignal(AutoTongduSettingsStore *store, CancellationToken done)
{
    // Cancelling the token is the success signal here: it ends the sleep in
    // loadAutoSettingWithLimit early. It is cancelled after a failed load too, so that a failure
    // does not cost the caller the full limit.
    const Expected<void> loaded = co_await store->loadSnapshot();
    Q_UNUSED(loaded); // a failed load leaves the value the store holds
    done.cancel();
}

QCoro::Task<void> saveIgnoringErrors(AutoTongduSettingsStore *store, bool enabled)
{
    if (!store)
        co_return;
    const Expected<void> saved = co_await store->saveEnabled(enabled);
    Q_UNUSED(saved);
}

// Strips the last extension only: "Notes.v2.pdf" gives "Notes.v2". A leading dot is no extension,
// so ".epub" stays whole, as does a name without a dot.
QString baseName(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

ImportRouter::ImportRouter(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_hooks.isSignedIn = [this] { return isSignedIn(); };
    m_hooks.isConsented = [this] { return isConsented(); };
    m_hooks.loadAutoSetting = [this] { return loadAutoSettingWithLimit(); };
    AutoTongduSettingsStore *store = m_services.autoSettings;
    // Captures the store instead of this, so a save under way does not depend on the router.
    m_hooks.saveAutoSetting = [store](bool enabled) { return saveIgnoringErrors(store, enabled); };
}

// Clears the alive flag first: coroutines and callbacks hold their own copy of that shared pointer
// and check it before they use members again. The relay's router pointer is cleared under its
// mutex, so a thread holding the lock finishes before the pointer goes. The lock is released at
// the end of this body, before the members are destroyed.
ImportRouter::~ImportRouter()
{
    *m_alive = false;
    // Fractions still being reported are dropped from here on; those already
    // posted go with this object.
    const QMutexLocker lock(&m_relay->mutex);
    m_relay->router = nullptr;
}

// The account callbacks are optional. Without them there is no user, and the two checks below
// answer false, so a missing callback reads as signed out or not consented.
std::optional<QString> ImportRouter::currentUser() const
{
    return m_services.account.currentUserId ? m_services.account.currentUserId() : std::nullopt;
}

bool ImportRouter::isSignedIn() const
{
    return m_services.account.isSignedIn && m_services.account.isSignedIn();
}

bool ImportRouter::isConsented() const
{
    return m_services.account.isConsented && m_services.account.isConsented();
}

void ImportRouter::track(const QString &event, const QVariantMap &properties) const
{
    if (m_services.analytics)
        m_services.analytics->track(event, properties);
}

QCoro::Task<bool> ImportRouter::loadAutoSettingWithLimit()
{
    AutoTongduSettingsStore *store = m_services.autoSettings;
    // Without a store the setting counts as on.
    if (!store)
        co_return true;
    CancellationToken loaded;
    auto loading = loadThenSignal(store, loaded);
    // Whichever ends first: the load, or the limit.
    const std::chrono::milliseconds limit = autoSettingLimit;
    co_await m_services.clock->sleepFor(limit, loaded);
    // Returns what the store holds now: the loaded value if the load came first, otherwise the
    // earlier one. Nothing cancels the load when the limit wins. After the wait only the local
    // store pointer is used, no member of the router.
    co_return store->enabled();
}

void ImportRouter::reach(ImportBatchMoment moment, const QString &filePath) const
{
    if (m_hooks.reached)
        m_hooks.reached(moment, filePath);
}

// Removes the copies of an abandoned batch, except those that another import has claimed or the
// cloud has in flight, where a row's id is the file path. The batch has to release its own claims
// first; otherwise its own files would still count as in use and their copies would stay.
void ImportRouter::dropStagedCopies(const QStringList &filePaths)
{
    CloudImportCoordinator *cloud = m_services.cloud;
    for (const QString &filePath : filePaths) {
        const bool inUse = m_claims.isPathInUse(filePath)
            || std::any_of(cloud->inFlight().cbegin(), cloud->inFlight().cend(),
                           [&filePath](const auto &row) { return row.id == filePath; });
        if (!inUse)
            cloud->removeTemporaryImportCopy(filePath);
    }
}

void ImportRouter::releaseImportClaim(const QString &filePath, const ImportClaimTable &table)
{
    m_claims.release(filePath, table);
}

QCoro::Task<bool> ImportRouter::importFinished(const QString &bookId)
{
    return m_claims.released(ImportClaimRegistry::claimKey(currentUser(), bookId));
}

// The returned callback may be called after the router is gone, so it carries the alive flag and
// does nothing once that is false. Holding the table by its Ref keeps the table in existence as
// long as the callback.
ImportRouter::FileFinished ImportRouter::claimRelease(const ImportClaimTable::Ref &table)
{
    const std::shared_ptr<bool> alive = m_alive;
    return [this, alive, table](const QString &filePath) {
        if (*alive)
            releaseImportClaim(filePath, *table);
    };
}

// Finds out what a file is, on a worker thread because hashing and the library scan can take long.
// An error means the identity could not be determined; a refusal means it was, but the library
// does not accept the file. The worker captures the library pointer and a copy of the path, not
// the router. The path is taken by value since a reference could dangle across the suspension.
QCoro::Task<Expected<ImportRouter::Identity>> ImportRouter::identifyFile(QString filePath)
{
    const ImportLibrary *library = m_services.library;
    QFuture<Expected<Identity>> identifying = QtConcurrent::run([library, filePath] {
        const Expected<QString> identity = library->fileIdentity(filePath);
        if (!identity)
            return Expected<Identity>(identity.error());
        Identity result;
        result.contentIdentity = *identity;
        for (const LibraryBook &book : library->listLibraryBooks()) {
            // A book's id need not equal its content identity, so both are compared; the first
            // match is taken.
            if (book.id == *identity || library->contentIdentity(book.id) == *identity) {
                result.existing = book;
                break;
            }
        }
        // Only content the library does not know is checked. A file matching an existing book goes
        // on without a refusal, so importBatch can treat it as a duplicate or bring the book back.
        if (!result.existing) {
            const Expected<void> checked
                = library->checkFile(filePath, QFileInfo(filePath).fileName());
            if (!checked)
                result.refusal = checked.error();
        }
        return Expected<Identity>(result);
    });
    reach(ImportBatchMoment::hashing, filePath);
    co_return co_await identifying;
}

void ImportRouter::publishFailure(const QString &filePath, const QString &fileName,
                                  const Error &error, bool withRecovery,
                                  const FailureCallback &onFailed)
{
    CloudImportCoordinator::Failure failure;
    // The path serves as the id, so a file that fails twice replaces its line in the failure
    // banner instead of adding a second one.
    failure.id = filePath;
    failure.filePath = filePath;
    failure.filename = fileName;
    failure.message = error.localizedDescription;
    if (withRecovery)
        failure.recoverySuggestion = tr("Choose the file again to import it locally.");
    failure.failureCode = QStringLiteral("local_import_failed");
    if (m_services.cloud)
        m_services.cloud->setFailure(failure);
    // With a callback the coordinator's failure is set only for the length of the call and then
    // cleared. Without one it stays set, and the banner shows it.
    if (onFailed) {
        onFailed(error, fileName);
        // The caller shows the failure; the banner gives it back.
        if (m_services.cloud)
            m_services.cloud->setFailure(std::nullopt);
    }
}

// Works through the files in order, one at a time, so a later file sees the claims of the earlier
// ones. Arguments are taken by value because the coroutine outlives the caller's statement. After
// each co_await the local alive flag is tested before any member is touched. A change of account
// ends the batch: its claims are released and the staged copies no longer in use are removed.
QCoro::Task<void> ImportRouter::importBatch(QStringList files, bool reveal, BookCallback onImported,
                                            FailureCallback onFailed,
                                            SignInCallback onSignInRequired)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> owner = currentUser();
    const ImportClaimTable::Ref table = ImportClaimTable::create();
    const ImportLibrary &library = *m_services.library;
    CloudImportCoordinator *cloud = m_services.cloud;
    QStringList toImport;
    QList<DuplicateImportBook> duplicates;
    QStringList processingRequests;
    std::optional<QString> revealed;

    // The files not yet dealt with when the account changed: their staged
    // copies go with the abandoned batch.
    QStringList unchecked;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString filePath = files.at(index);
        reach(ImportBatchMoment::identifying, filePath);
        if (currentUser() != owner) {
            // If the change is noticed at index 2 of five files, files 2 to 4 land here, while
            // those of the first two that were accepted are in toImport.
            unchecked = files.mid(index);
            break; // the account changed: the batch is abandoned below
        }
        Expected<Identity> identity = co_await identifyFile(filePath);
        if (!*alive)
            co_return;
        if (identity) {
            // The book is still on its way into Recently Deleted (deleted
            // just before): the import waits for the move and goes on from
            // where the move leaves the book, so the move never takes away
            // what the import brings back.
            const QString candidate
                = identity->existing ? identity->existing->id : identity->contentIdentity;
            reach(ImportBatchMoment::awaitingRemoval, filePath);
            // A file whose content an import already claimed is a duplicate
            // of it: a move of the book waits for that import, so this file
            // must not wait for the move.
            const bool claimed = m_claims.isInFlight(
                ImportClaimRegistry::claimKey(owner, identity->contentIdentity));
            bool waited = false;
            if (!claimed)
                waited = co_await library.removalFinished(candidate);
            if (!*alive)
                co_return;
            if (waited) {
                // The move may have changed what the library holds, so the earlier answer about an
                // existing book is out of date and the file is identified again.
                identity = co_await identifyFile(filePath);
                if (!*alive)
                    co_return;
            }
        }
        if (!identity) {
            publishFailure(filePath, QFileInfo(filePath).fileName(), identity.error(), false,
                           onFailed);
            cloud->removeTemporaryImportCopy(filePath);
            continue;
        }
        if (currentUser() != owner) {
            unchecked = files.mid(index);
            break;
        }
        if (identity->refusal) {
            // Refused before anyone is asked about it, and before it is
            // claimed or shown as importing: reported as its import would
            // have failed.
            QVariantMap properties = reportLocalFailure(*identity->refusal, filePath);
            // No import ran, so the duration is reported as zero.
            properties.insert(QStringLiteral("duration_bucket"),
                              durationBucket(std::chrono::milliseconds(0)));
            track(QStringLiteral("book_import_fail"), properties);
            publishFailure(filePath, QFileInfo(filePath).fileName(), *identity->refusal, true,
                           onFailed);
            cloud->removeTemporaryImportCopy(filePath);
            continue;
        }

        const QString contentIdentity = identity->contentIdentity;
        const QString bookId = identity->existing ? identity->existing->id : contentIdentity;
        const QString claimKey = ImportClaimRegistry::claimKey(owner, contentIdentity);
        // In progress means claimed by an import here, or being processed by the cloud under the
        // book's id.
        const bool inProgress = m_claims.isInFlight(claimKey) || cloud->isProcessing(bookId);
        const bool present = !library.isInRecentlyDeleted(bookId) && !library.isTombstoned(bookId);
        const bool complete = !library.isLocallyRemoved(bookId) && library.hasContent(bookId);

        bool duplicate = false;
        bool canOpen = false;
        bool notDigested = false;
        // A settled book with its original file is a duplicate that can be opened. One in progress
        // is a duplicate too, openable if its original file is there. What remains is imported:
        // new content, a deleted or removed book that is idle, and an idle book whose original
        // file is missing.
        if (present && complete && inProgress) {
            duplicate = true;
            canOpen = cloud->originalFilePath(bookId).has_value();
        } else if (present && complete && identity->existing
                   && cloud->originalFilePath(bookId).has_value()) {
            duplicate = true;
            canOpen = true;
            notDigested = !library.hasCurrentVectorIndex(bookId);
        } else if (inProgress) {
            duplicate = true; // deleted, removed or incomplete, and being imported now
        }

        if (!duplicate) {
            // Nothing suspends between the isInFlight test and this take, so another batch on the
            // same thread cannot claim the content in between. If a batch holds two copies of one
            // file under different names, the first takes the key here and the second finds it in
            // flight and becomes a duplicate.
            m_claims.take(claimKey, filePath, contentIdentity, *table);
            toImport.append(filePath);
            continue;
        }

        const bool signedIn = isSignedIn();
        const bool consented = isConsented();
        const bool ready = signedIn && consented;
        bool autoStart = false;
        if (ready && notDigested && m_services.autoSettings && m_services.autoSettings->enabled()) {
            // Only noted for now; the digest starts after the loop, once the account has proved
            // unchanged.
            processingRequests.append(bookId);
            autoStart = true;
        }
        // A file opened on its own (from outside the application) whose book
        // the library holds: that book opens, as a first import would have
        // opened it, instead of a notice offering to open it.
        if (reveal && canOpen && files.size() == 1) {
            revealed = bookId;
        } else {
            DuplicateImportBook book;
            book.id = bookId;
            book.title = identity->existing ? identity->existing->title : baseName(filePath);
            book.isProcessing = inProgress || autoStart;
            book.canOpen = canOpen;
            // Names the first obstacle: signed out gives needsSignIn, signed in without consent
            // gives needsConsent, and with both in place what is left is the automatic setting.
            if (notDigested && !autoStart) {
                book.undigestedReason = ready ? DuplicateImportBook::UndigestedReason::autoOff
                    : signedIn                ? DuplicateImportBook::UndigestedReason::needsConsent
                                              : DuplicateImportBook::UndigestedReason::needsSignIn;
            }
            duplicates.append(book);
        }

        // The same path can be listed twice: the first occurrence is then waiting in toImport and
        // still needs the staged copy that the second would remove.
        const bool pathInUse = m_claims.isPathInUse(filePath) || toImport.contains(filePath)
            || std::any_of(cloud->inFlight().cbegin(), cloud->inFlight().cend(),
                           [&filePath](const auto &row) { return row.id == filePath; });
        if (!pathInUse)
            cloud->removeTemporaryImportCopy(filePath);
    }

    // Covers a break out of the loop as well as a change after the last file. Claims are released
    // before the copies are dropped, as dropStagedCopies needs.
    if (currentUser() != owner) {
        m_claims.releaseAll(*table);
        dropStagedCopies(toImport + unchecked);
        co_return;
    }
    for (const QString &bookId : std::as_const(processingRequests))
        cloud->startDigest(bookId);
    if (revealed)
        m_services.center->post(ImportReveal::name, *revealed);
    if (!duplicates.isEmpty() && m_services.feedback) {
        DuplicateImportNotice notice;
        notice.id = QUuid::createUuid();
        notice.ownerID = currentUser();
        notice.books = duplicates;
        // Counts the files that go on to import, not all the others: of five files with one
        // duplicate, one refused and three accepted, it is 3. isBatch goes by the files handed in,
        // so it is true even if a single duplicate is listed.
        notice.remainingCount = int(toImport.size());
        notice.isBatch = files.size() >= 2;
        m_services.feedback->post(notice);
    }

    const ImportRoutingChoice choice = co_await chooseRouting(toImport, int(files.size()));
    if (!*alive)
        co_return;
    // The account can change during the routing choice, so it is compared once more before
    // anything is imported under it.
    if (currentUser() != owner) {
        m_claims.releaseAll(*table);
        dropStagedCopies(toImport);
        co_return;
    }
    QHash<QString, QString> bookIds;
    for (const QString &path : table->paths())
        bookIds.insert(path, table->claim(path)->bookID);
    // The claims are still held here; the table goes along with the files so that they can be
    // released later.
    route(toImport, reveal, choice.localOnlyPaths, choice.batchId, onImported, onFailed,
          onSignInRequired, bookIds, table);
}

} // namespace folivo
