// The start of a library book's processing: the decision whether it may
// start, and the preparation that checks its original and queues it.

#include "cloud/import/CloudImportCoordinator.h"

#include "cloud/processing/ActiveDigestStore.h"
#include "cloud/processing/CloudProcessingPrefs.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/WorkGate.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent>

namespace folivo {

namespace {

// The upload may be no larger than 128 MiB.
constexpr qint64 digestUploadLimit = 134217728;

// QFileInfo::suffix() takes what follows the last dot, so "Notes.v2.PDF" is looked up as "pdf" and
// accepted. A name without a dot has an empty suffix, which is not in the list, and is refused.
bool isCloudSupportedSuffix(const QString &path)
{
    static const QStringList supported { QStringLiteral("pdf"), QStringLiteral("epub"),
                                         QStringLiteral("docx"), QStringLiteral("txt"),
                                         QStringLiteral("md") };
    return supported.contains(QFileInfo(path).suffix().toLower());
}

// What the start decides on, read off the GUI thread.
struct DigestStartFacts
{
    // Stays empty when the store's gate gave no pass; a refusal recorded from it then carries an
    // empty file name.
    QString displayName;
    // With both flags left at false, neither of them ends the start as already done.
    bool hasCurrentIndex = false;
    bool needsUpgrade = false;
};

// The file the preparation would upload, read off the GUI thread.
struct DigestSourceFacts
{
    // No value means no path was found. A path may also be set while exists is false, and the book
    // is then refused as missing its original.
    std::optional<QString> source;
    bool exists = false;
    // Set together with exists, so the size limit is applied to regular files only.
    std::optional<qint64> size;
    // The book's content is on this device: a missing original is then lost,
    // not waiting in the account.
    bool isLocalBook = false;
};

// Blocking, as it reads the content file. Without a content path, or with content that can't be
// read, the id itself serves as the name, so a refusal still names the book.
QString digestDisplayName(const QString &bookId)
{
    const QString contentPath = LocalBookStore::contentPath(bookId);
    if (!contentPath.isEmpty())
        if (const std::optional<Book> book = LocalBookStore::readContentBook(contentPath))
            return book->title;
    return bookId;
}

} // namespace

// A book without vectors has nothing to upgrade and gives false. With vectors, a sidecar that
// can't be read counts as outdated, since nothing then shows which chunker made them. It uses the
// store's files and no member of the coordinator, which is what lets readStart call it on a pool
// thread.
bool CloudImportCoordinator::needsVectorUpgrade(const QString &bookId)
{
    if (!QFileInfo::exists(LocalBookStore::vectorsPath(bookId)))
        return false;
    const std::optional<LocalBookStore::VectorProgressSidecar> sidecar
        = LocalBookStore::readVectorProgress(bookId);
    // Any difference counts, not just an older version: vectors written by a newer chunker are
    // made again as well.
    return !sidecar
        || sidecar->chunkerVersion != QStringView(LocalBookStore::CurrentChunkerVersion);
}

// Marks the book and leaves the decision to prepareDigest(). An invalid id is dropped before it
// can reach a path in the store, and a book already under way is skipped without a failure.
void CloudImportCoordinator::startDigest(const QString &bookId)
{
    CrashReporting::actionBreadcrumb(QStringLiteral("digest.start"));
    if (!LocalBookStore::isValidBookId(bookId))
        return;
    if (isProcessing(bookId)) {
        CrashReporting::actionBreadcrumb(QStringLiteral("digest.skip.in_flight"));
        return;
    }
    // The book shows as being prepared from now on; whether it may start at
    // all needs its files, which are read on the pool.
    const QUuid preparation = QUuid::createUuid();
    // The id tells this preparation from a later one of the same book. If the book is taken out
    // and started again during a wait, the first coroutine finds a different id under the book and
    // stops without touching the second one's marks.
    m_preparing.insert(bookId);
    m_preparationIDs.insert(bookId, preparation);
    Q_EMIT inFlightChanged();
    // The task is not kept: the coroutine runs on by itself. It gets a copy of the alive flag
    // because it may resume after the coordinator is gone.
    prepareDigest(this, m_alive, bookId, preparation);
}

// False both when the book's preparation has ended and when a newer one has taken its place.
bool CloudImportCoordinator::isCurrentPreparation(const QString &bookId,
                                                  const QUuid &preparation) const
{
    const auto it = m_preparationIDs.constFind(bookId);
    return it != m_preparationIDs.constEnd() && *it == preparation;
}

// Takes back both marks that startDigest() set. With an outdated id it does nothing and signals
// nothing, so a late coroutine can't end the preparation that replaced it.
void CloudImportCoordinator::finishPreparation(const QString &bookId, const QUuid &preparation)
{
    if (!isCurrentPreparation(bookId, preparation))
        return;
    m_preparationIDs.remove(bookId);
    m_preparing.remove(bookId);
    Q_EMIT inFlightChanged();
}

// Turns a kind into a failure the user can read. The last branch takes every kind not named before
// it, not just "file_too_large", so a new kind needs a branch of its own or it will be reported as
// a file that is too large.
void CloudImportCoordinator::recordDigestRefusal(const QString &bookId, const QString &kind,
                                                 const QString &filename, const QString &filePath)
{
    const auto text = [](const char *source) {
        return QCoreApplication::translate("CloudImportCoordinator", source);
    };
    Failure failure;
    failure.bookId = bookId;
    failure.filename = filename;
    failure.filePath = filePath;
    // Built from the kind, not from the failure code, and the two can differ: for a book b1,
    // "disabled" gives the id "disabled-b1" but the code "cloud_disabled". The book id keeps the
    // refusals of two books apart.
    failure.id = kind + QLatin1Char('-') + bookId;
    failure.failureCode = kind;
    if (kind == QLatin1String("not_signed_in")) {
        failure.message = text("Sign in first to use cloud processing.");
        failure.recoverySuggestion = text("Sign in under Settings, then start digest again.");
    } else if (kind == QLatin1String("disabled")) {
        failure.failureCode = QStringLiteral("cloud_disabled");
        failure.message
            = text("Agree to AI data processing in Settings to let AI read the whole file.");
        failure.recoverySuggestion
            = text("Agree to AI data processing in Settings, then try again.");
    } else if (kind == QLatin1String("running_elsewhere")) {
        failure.message = text("Another device is already reading this book.");
    } else if (kind == QLatin1String("missing_original")) {
        failure.message = text("Original file missing. Please re-import this book.");
        failure.recoverySuggestion
            = text("The original file is no longer on this device. Please import the file again.");
    } else if (kind == QLatin1String("unsupported")) {
        failure.failureCode = QStringLiteral("unsupported_format");
        failure.message = text("This file format is not supported for cloud processing.");
        failure.recoverySuggestion = text("Please convert the file to PDF or EPUB.");
    } else {
        failure.message = text("This file is too large for cloud processing.");
        failure.recoverySuggestion
            = text("Cloud files are limited to 128MB. Please compress or split the file.");
    }
    setFailure(failure);
}

// Static, with bookId by value, because the frame outlives the call and perhaps the coordinator.
// After every wait the preparation is checked again before self is used. An exit taken while the
// preparation is still current calls finishPreparation(); an exit because it is not current leaves
// the marks alone, as they are gone or belong to a newer run.
QCoro::Task<void> CloudImportCoordinator::prepareDigest(CloudImportCoordinator *self,
                                                        std::shared_ptr<bool> alive, QString bookId,
                                                        QUuid preparation)
{
    // The flag must be tested first: once it is false, self points to nothing and the second test
    // must not run.
    const auto stillCurrent
        = [&] { return *alive && self->isCurrentPreparation(bookId, preparation); };
    // The reads hold a pass of the store's gate: a root going meanwhile waits
    // for them, and one that has gone leaves them reading nothing.
    const std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    // Runs on a pool thread, so it holds copies of the id and the gate and never touches self. The
    // pass is given back when the lambda returns.
    auto readStart = [bookId, gate] {
        DigestStartFacts facts;
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return facts;
        facts.displayName = digestDisplayName(bookId);
        facts.hasCurrentIndex = LocalBookStore::hasCurrentVectorIndex(bookId);
        facts.needsUpgrade = needsVectorUpgrade(bookId);
        return facts;
    };
    const DigestStartFacts start = co_await QtConcurrent::run(std::move(readStart));
    if (!stillCurrent())
        co_return;
    // An index made by another chunker version does not end the start; such a book is read again.
    if (start.hasCurrentIndex && !start.needsUpgrade) {
        CrashReporting::actionBreadcrumb(QStringLiteral("digest.skip.already_ready"));
        self->finishPreparation(bookId, preparation);
        co_return;
    }
    // The hook may be unset, which counts as not ready. An outdated index overrides its answer
    // too, or the upgrade would stop here.
    if (self->m_services.isDigestReady && self->m_services.isDigestReady(bookId)
        && !start.needsUpgrade) {
        CrashReporting::actionBreadcrumb(QStringLiteral("digest.skip.cloud_done_or_running"));
        self->finishPreparation(bookId, preparation);
        co_return;
    }
    self->armNoProgressWatchdog(bookId);

    // A reference into self: after a wait it may be used only once stillCurrent() has held.
    const Services &services = self->m_services;
    // An unset hook counts as a no, for the sign-in as for the consent.
    const bool signedIn = services.account.isSignedIn && services.account.isSignedIn();
    const bool consented = services.account.isConsented && services.account.isConsented();
    const DigestPreflight::Outcome preflight = DigestPreflight::evaluate(signedIn, consented);
    if (preflight != DigestPreflight::Outcome::ready) {
        const bool needsSignIn = preflight == DigestPreflight::Outcome::needsSignIn;
        CrashReporting::actionBreadcrumb(needsSignIn
                                             ? QStringLiteral("digest.fail.not_signed_in")
                                             : QStringLiteral("digest.fail.cloud_disabled"));
        // The preparation ends before the refusal is recorded, here and in the refusals below,
        // because a book still marked as being prepared keeps the failure's dialog from showing.
        self->finishPreparation(bookId, preparation);
        self->recordDigestRefusal(
            bookId, needsSignIn ? QStringLiteral("not_signed_in") : QStringLiteral("disabled"),
            start.displayName, QString());
        co_return;
    }
    // Read before clearFailure(), which takes away what is looked for here. m_failure may belong
    // to another book, hence the comparison of ids.
    const bool hadFailure
        = self->storedFailure(bookId) || (self->m_failure && self->m_failure->bookId == bookId);
    self->clearFailure(bookId);

    // A book that failed before is started again without asking the service.
    if (!hadFailure && services.activeDigests) {
        const std::optional<QSet<QString>> active
            = co_await services.activeDigests->activeBookIds();
        if (!stillCurrent())
            co_return;
        // Only a definite answer stops the start. Without one, active has no value and the book
        // goes on.
        if (active && active->contains(bookId)) {
            CrashReporting::actionBreadcrumb(QStringLiteral("digest.skip.running_elsewhere"));
            self->finishPreparation(bookId, preparation);
            self->recordDigestRefusal(bookId, QStringLiteral("running_elsewhere"),
                                      start.displayName, QString());
            co_return;
        }
    }

    // Copied out of self so that the pool job need not reach into the coordinator.
    const ImportLibrary *library = services.library;
    auto readSource = [library, bookId, gate] {
        DigestSourceFacts facts;
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return facts;
        // MOBI, AZW and AZW3 books are sent as the EPUB the library converted
        // them to; their untouched original only when that is missing, to
        // be refused by its format.
        facts.source = findOriginal(library, bookId);
        if (!facts.source) {
            const QString untouched = LocalBookStore::bookFilePath(bookId, QStringLiteral("epub"),
                                                                   QStringLiteral(".mobi"));
            if (!untouched.isEmpty() && QFileInfo(untouched).isFile())
                facts.source = untouched;
        }
        if (facts.source) {
            const QFileInfo info(*facts.source);
            // False for a folder as well as for a path that leads nowhere.
            facts.exists = info.isFile();
            if (facts.exists)
                facts.size = info.size();
        }
        const QString content = LocalBookStore::contentPath(bookId);
        facts.isLocalBook = !content.isEmpty() && QFileInfo::exists(content);
        return facts;
    };
    DigestSourceFacts source = co_await QtConcurrent::run(std::move(readSource));
    if (!stillCurrent())
        co_return;
    // Without a path there are three ways on: with file sync the original is fetched; without it,
    // a book not on this device waits for its download, while a book whose content is here falls
    // through and is refused as missing its original. A fetch that brings nothing ends in that
    // same refusal.
    if (!source.source && services.bookSync) {
        // Book file sync brings the original from the account first.
        const std::optional<QString> fetched = co_await self->fetchOriginalForDigest(bookId);
        // Tested apart from the id because only a living coordinator whose preparation was ended
        // during the download is worth a warning.
        if (!*alive)
            co_return;
        if (!self->isCurrentPreparation(bookId, preparation)) {
            CrashReporting::captureWarning(QStringLiteral("digest.prepare.dropped_after_download"),
                                           QStringLiteral("cancelled=true"));
            co_return;
        }
        if (fetched) {
            auto readFetched = [path = *fetched] {
                DigestSourceFacts facts;
                facts.source = path;
                const QFileInfo info(path);
                facts.exists = info.isFile();
                if (facts.exists)
                    facts.size = info.size();
                return facts;
            };
            source = co_await QtConcurrent::run(std::move(readFetched));
            if (!stillCurrent())
                co_return;
        }
    } else if (!source.source && !source.isLocalBook) {
        // The original is only in the account: the book waits for its
        // download and is remembered meanwhile.
        self->finishPreparation(bookId, preparation);
        self->enqueue(bookId);
        self->addPendingDigest(bookId);
        // finishPreparation() has signalled already, but before the book joined the waiting ones;
        // this signal shows the state after that.
        Q_EMIT self->inFlightChanged();
        co_return;
    }
    if (!source.source || !source.exists) {
        CrashReporting::actionBreadcrumb(QStringLiteral("digest.prepare.original_missing"));
        self->finishPreparation(bookId, preparation);
        self->recordDigestRefusal(bookId, QStringLiteral("missing_original"), start.displayName,
                                  QString());
        co_return;
    }
    const QString path = *source.source;
    const QString filename = QFileInfo(path).fileName();
    // The format is tested before the size, so a large file of an unsupported kind is refused for
    // its format: making it smaller would not help.
    if (!isCloudSupportedSuffix(path)) {
        self->finishPreparation(bookId, preparation);
        self->recordDigestRefusal(bookId, QStringLiteral("unsupported"), filename, path);
        co_return;
    }
    // The limit itself is allowed: 134217728 bytes pass, 134217729 are refused.
    if (source.size && *source.size > digestUploadLimit) {
        self->finishPreparation(bookId, preparation);
        self->recordDigestRefusal(bookId, QStringLiteral("file_too_large"), filename, path);
        co_return;
    }
    for (const Progress &row : std::as_const(self->m_inFlight)) {
        // Both are compared because a row made by importFiles() may not know its book yet and is
        // then recognised by its path alone. The existing row already stands for the book, so no
        // failure is recorded.
        if (row.id == path || row.bookId == bookId) {
            CrashReporting::actionBreadcrumb(QStringLiteral("digest.prepare.dup_in_flight"));
            self->finishPreparation(bookId, preparation);
            co_return;
        }
    }
    CrashReporting::actionBreadcrumb(QStringLiteral("digest.prepare.enqueued"));
    // The last field is the batch; a digest started for a single book belongs to none.
    self->m_queue.append(WorkItem { path, bookId, std::nullopt });
    self->addPendingDigest(bookId);
    Progress row;
    row.id = path;
    row.filename = filename;
    row.stageText = QCoreApplication::translate("CloudImportCoordinator", "Queued");
    row.bookId = bookId;
    self->m_inFlight.append(row);
    // The preparation ends before the run starts: a run that fails at once
    // (the session ended meanwhile) records its failure from inside
    // processNext(), and a book still marked as being prepared then would
    // keep that failure's dialog from ever showing.
    self->finishPreparation(bookId, preparation);
    Q_EMIT self->inFlightChanged();
    self->processNext();
}

} // namespace folivo
