// Covers set on other devices arriving here: after each pull, the cover
// files the account names that this device lacks come down one after
// another and become the books' covers.
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncCovers.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "sync/files/BookFileHelpers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace folivo {

namespace {

// Keeps a set of books to look at and runs at most one current background task over them.
// syncCovers takes in the journal's notes of changes and starts runCoverTask, which asks the
// library for lost images, lets coverDownloadCandidates choose the files, then downloads and
// installs them in turn. The journal, the task id and the walk flags belong to the main thread,
// while file and library work goes through runDetached. After each wait the code checks that the
// engine still exists and that the task or account still holds before it changes anything.
Q_LOGGING_CATEGORY(lcCovers, "folivo.sync.covers")

const QString coverPart = QStringLiteral("cover");

// Gives nothing for a payload that is not an object, a missing key or a value that is not a
// string, so callers treat these alike as a book without a named cover.
std::optional<QString> namedCoverFileId(const AccountSyncEntity &entity)
{
    if (!entity.payload.isObject())
        return std::nullopt;
    // Built once: every pull asks this of every book of the account.
    static const QString coverKey = fileIdKey(coverPart);
    const JSONValue::Object payload = entity.payload.toObject();
    const auto it = payload.constFind(coverKey);
    if (it == payload.constEnd() || !it->isString())
        return std::nullopt;
    return it->toString();
}

// Code 1 marks content that was refused, while code 2 below marks a file that could not be opened
// or read.
Error refusedDownloadedCoverError(const QString &why)
{
    return Error(QStringLiteral("folivo.sync.covers"), 1, why);
}

// The downloaded file's bytes when they are an image of a size a cover may
// have (blocking).
Expected<QByteArray> readDownloadedCoverImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("folivo.sync.covers"), 2, file.errorString());
    // Measured on the file itself, before readAll, so an oversized one is not loaded into memory.
    // The limit is inclusive: 20,971,520 bytes pass, one more is refused.
    if (file.size() > AccountSyncCovers::maxCoverBytes)
        return refusedDownloadedCoverError(QStringLiteral("cover too large"));
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got and reports no failure itself, so a read that broke off
    // shows only here.
    if (file.error() != QFileDevice::NoError)
        return Error(QStringLiteral("folivo.sync.covers"), 2, file.errorString());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader detects the format from the content and is asked only for its size; the pixels
    // are not decoded here. A format that cannot tell its size is refused too.
    if (!reader.canRead() || !reader.size().isValid() || reader.size().isEmpty())
        return refusedDownloadedCoverError(QStringLiteral("not an image"));
    return bytes;
}

} // namespace

// Compares file ids, not just presence: if a book names f2 and f1 is installed, f2 is fetched; if
// f2 is installed, the book is passed over. The inputs decide everything, so runCoverTask can
// force a fetch by taking the cover entry out of the installed map it passes.
QList<AccountSyncFile>
AccountSyncCovers::coverDownloadCandidates(QList<AccountSyncEntity> entities,
                                           const QMap<QString, AccountSyncFile> &files,
                                           const QMap<QString, QMap<QString, QString>> &installed)
{
    // Sorts the function's own copy, so downloads follow a fixed order whatever order the caller
    // gathered the books in.
    std::stable_sort(
        entities.begin(), entities.end(),
        [](const AccountSyncEntity &a, const AccountSyncEntity &b) { return a.id < b.id; });
    QList<AccountSyncFile> candidates;
    for (const AccountSyncEntity &entity : std::as_const(entities)) {
        if (entity.kind != QLatin1String("book") || entity.deletedAt)
            continue;
        const std::optional<QString> fileId = namedCoverFileId(entity);
        if (!fileId)
            continue;
        const auto here = installed.constFind(entity.id);
        if (here != installed.constEnd() && here->value(coverPart) == *fileId)
            continue;
        // The file must belong to this book, be a cover and be ready. A record that is absent or
        // not ready yet is skipped without a note, because its later change reaches the book
        // through the file notes in noteCoverChanges.
        const auto record = files.constFind(*fileId);
        if (record == files.constEnd() || record->bookId != entity.id
            || record->component != coverPart || record->status != QLatin1String("ready"))
            continue;
        candidates.append(*record);
    }
    return candidates;
}

// Turns changed keys of three journal maps into book ids. All three are emptied before any is
// judged, so no older notes are left behind when one of them asks for a whole walk.
void AccountSyncCovers::noteCoverChanges()
{
    bool entitiesWhole = false;
    bool filesWhole = false;
    bool installedWhole = false;
    const QSet<QString> entities = m_engine.m_state.entities.takeWatched(&entitiesWhole);
    const QSet<QString> files = m_engine.m_state.files.takeWatched(&filesWhole);
    const QSet<QString> installed = m_engine.m_state.installedFiles.takeWatched(&installedWhole);
    if (entitiesWhole || filesWhole || installedWhole) {
        m_coverWalkWhole = true;
        m_coverBooksToVisit.clear();
    }
    // Single books need no noting when all are to be visited. The set of installed covers is not
    // updated on this path either, which is why syncCovers rebuilds it for a whole walk.
    if (m_coverWalkWhole)
        return;
    // A record gone names no cover to fetch: only those still here count.
    for (const QString &key : entities) {
        const auto entity = m_engine.m_state.entities.constFind(key);
        if (entity != m_engine.m_state.entities.constEnd() && entity->kind == QLatin1String("book"))
            m_coverBooksToVisit.insert(entity->id);
    }
    // Any changed file brings in its book, cover or not; coverDownloadCandidates sorts out the
    // ones that do not matter.
    for (const QString &fileId : files) {
        const auto file = m_engine.m_state.files.constFind(fileId);
        if (file != m_engine.m_state.files.constEnd())
            m_coverBooksToVisit.insert(file->bookId);
    }
    // These keys are book ids already. The set of books with an installed cover is kept in step
    // here, also when a book's entry has gone.
    for (const QString &bookId : installed) {
        m_coverBooksToVisit.insert(bookId);
        const auto here = m_engine.m_state.installedFiles.constFind(bookId);
        if (here != m_engine.m_state.installedFiles.constEnd() && here->contains(coverPart))
            m_coverInstalledBooks.insert(bookId);
        else
            m_coverInstalledBooks.remove(bookId);
    }
}

void AccountSyncCovers::syncCovers(const QString &account, const QString &token)
{
    // Returns before the notes are taken, so changes made while a task runs stay in the journal
    // for the next call.
    if (m_coverTaskID)
        return;
    noteCoverChanges();
    // The books with an installed cover are asked after at every look: one
    // whose image has gone from the library is fetched again.
    if (!m_coverWalkWhole && m_coverBooksToVisit.isEmpty() && m_coverInstalledBooks.isEmpty())
        return;
    if (m_coverWalkWhole) {
        m_coverInstalledBooks.clear();
        for (auto it = m_engine.m_state.installedFiles.cbegin();
             it != m_engine.m_state.installedFiles.cend(); ++it) {
            if (it->contains(coverPart))
                m_coverInstalledBooks.insert(it.key());
        }
        // Only books whose cover the journal records as installed need a
        // look at the library (off this thread): the others are candidates
        // anyway.
        const bool anyCover = std::any_of(
            m_engine.m_state.entities.cbegin(), m_engine.m_state.entities.cend(),
            [](const AccountSyncEntity &entity) {
                return entity.kind == QLatin1String("book") && namedCoverFileId(entity);
            });
        // With no cover named, a whole walk could find no candidate, so it counts as done. A book
        // that gains a cover later comes in through its own change note.
        if (!anyCover) {
            m_coverWalkWhole = false;
            m_coverBooksToVisit.clear();
            return;
        }
    }
    // The id and a fresh token must be in place before the call: the coroutine runs at once up to
    // its first wait, and the previous token may be cancelled already.
    const QUuid id = QUuid::createUuid();
    m_coverTaskID = id;
    m_coverCancel = CancellationToken();
    runCoverTask(id, m_coverCancel, account, token);
}

// The id check keeps an older task, cancelled but still waiting, from clearing the state of its
// successor: if A was cancelled and B started, A's late call changes nothing.
void AccountSyncCovers::finishCoverTask(const QUuid &id)
{
    if (m_coverTaskID != id)
        return;
    m_coverTaskID.reset();
}

// Does not wait for the coroutine to end. Clearing the id lets syncCovers start a new task at
// once, while the old one stops at its next check of the token.
void AccountSyncCovers::cancelCoverTask()
{
    m_coverCancel.cancel();
    m_coverTaskID.reset();
    // What the task had still to look at is looked at again, with the rest.
    m_coverWalkWhole = true;
    m_coverBooksToVisit.clear();
}

QCoro::Task<void> AccountSyncCovers::runCoverTask(QUuid id, CancellationToken cancel,
                                                  QString account, QString token)
{
    // The engine owns this object, so once the pointer is null no member may be touched. It is
    // therefore tested after each wait, before anything else.
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Both are taken before the first wait. Were they reset later, a cancelCoverTask during the
    // wait would have its request for a whole walk overwritten.
    const bool whole = std::exchange(m_coverWalkWhole, false);
    QSet<QString> visit = std::exchange(m_coverBooksToVisit, {});
    // A book whose cover image has gone from the library is fetched again,
    // though the journal records its cover as installed (the library answers
    // from its cache of covers, off this thread).
    auto missing = [recorded = m_coverInstalledBooks] {
        QStringList gone;
        for (const QString &bookId : recorded) {
            if (!LocalBookStore::coverPath(bookId))
                gone.append(bookId);
        }
        return gone;
    };
    const QStringList gone = co_await runDetached(std::move(missing));
    if (!self)
        co_return;
    if (cancel.isCancelled()) {
        finishCoverTask(id);
        co_return;
    }
    QList<AccountSyncEntity> entities;
    QMap<QString, QMap<QString, QString>> installed;
    if (whole) {
        entities = m_engine.m_state.entities.values();
        installed = m_engine.m_state.installedFiles;
    } else {
        // A lost image leaves no change in the journal, so these books have to be added by hand. A
        // whole walk includes every record anyway.
        for (const QString &bookId : gone)
            visit.insert(bookId);
        for (const QString &bookId : std::as_const(visit)) {
            const auto entity = m_engine.m_state.entities.constFind(
                accountSyncEntityKey(QStringLiteral("book"), bookId));
            if (entity != m_engine.m_state.entities.constEnd())
                entities.append(*entity);
            const auto here = m_engine.m_state.installedFiles.constFind(bookId);
            if (here != m_engine.m_state.installedFiles.constEnd())
                installed.insert(bookId, *here);
        }
    }
    m_coverRecordsVisited += quint64(entities.size());
    // Only the local copy loses the entry, which makes the book look uninstalled to
    // coverDownloadCandidates. The journal keeps its record until a new image is saved.
    for (const QString &bookId : gone) {
        const auto here = installed.find(bookId);
        if (here != installed.end())
            here->remove(coverPart);
    }
    const QList<AccountSyncFile> candidates
        = coverDownloadCandidates(std::move(entities), m_engine.m_state.files, installed);
    // A cover not installed by this run is looked at again by the next.
    for (const AccountSyncFile &file : candidates)
        m_coverBooksToVisit.insert(file.bookId);
    const QString cache
        = m_engine.m_storage.accountDirectory(account) + QStringLiteral("/catalogue-covers");

    const AccountSyncClient::Progress noProgress;
    for (const AccountSyncFile &file : candidates) {
        if (cancel.isCancelled() || !self || !m_engine.m_client)
            break;
        if (file.component != coverPart || file.status != QLatin1String("ready"))
            continue;
        // Nothing near that size is a cover: it is not fetched at all.
        if (file.byteSize > maxCoverBytes) {
            qCWarning(lcCovers, "sync.covers refused %s: %lld bytes", qUtf8Printable(file.id),
                      static_cast<long long>(file.byteSize));
            continue;
        }
        const QString destination = QDir(cache).filePath(file.id + QStringLiteral(".cover"));
        const AccountSyncResult<AccountSyncClient::Downloaded> downloaded
            = co_await m_engine.m_client->downloadFile(file, destination, token, noProgress,
                                                       cancel);
        if (!self)
            co_return;
        if (!downloaded) {
            // Cancellation leaves the loop, while another failure costs only this cover its turn.
            // The book is already in the set to visit, so a later run tries it again.
            if (downloaded.failure().cancelled || cancel.isCancelled())
                break;
            qCInfo(lcCovers, "sync.covers download failed %s: %s", qUtf8Printable(file.id),
                   qUtf8Printable(downloaded.failure().error.toString()));
            continue;
        }
        if (cancel.isCancelled())
            break;
        const Expected<void> installedCover
            = co_await installDownloadedCover(file, destination, account);
        if (!self)
            co_return;
        if (!installedCover && AccountSyncCoordinator::isCancellation(installedCover.error()))
            break;
        if (!installedCover)
            qCInfo(lcCovers, "sync.covers install failed %s: %s", qUtf8Printable(file.id),
                   qUtf8Printable(installedCover.error().toString()));
        // Reached after a successful install and after a failed one, so neither leaves its
        // download in the folder. The path is captured by value for use on the other thread.
        auto remove = [destination] { QFile::remove(destination); };
        co_await runDetached(std::move(remove));
        if (!self)
            co_return;
    }
    if (self)
        finishCoverTask(id);
}

// Success here does not mean that a cover was installed: without stored consent, or when the
// account names another file by now, it returns without an error and changes nothing. The account
// is checked anew after each wait, since it may change meanwhile.
QCoro::Task<Expected<void>> AccountSyncCovers::installDownloadedCover(AccountSyncFile file,
                                                                      QString path, QString account)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    if (!m_engine.m_storage.hasStoredSyncConsent())
        co_return Expected<void>();
    const QString bookId = file.bookId;
    // The account must still name this very file as the book's cover.
    const auto stillNamed = [this, &bookId, &file] {
        const auto entity = m_engine.m_state.entities.constFind(
            accountSyncEntityKey(QStringLiteral("book"), bookId));
        if (entity == m_engine.m_state.entities.constEnd() || entity->deletedAt)
            return false;
        const std::optional<QString> named = namedCoverFileId(*entity);
        return named && *named == file.id;
    };
    if (!stillNamed())
        co_return Expected<void>();

    auto read = [path] { return readDownloadedCoverImage(path); };
    Expected<QByteArray> bytes = co_await runDetached(std::move(read));
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    if (!bytes)
        co_return bytes.error();
    // Asked a second time because the journal may have changed while the file was read; a cover
    // replaced in that time must not be saved over the book's.
    if (!stillNamed())
        co_return Expected<void>();

    auto save = [data = std::move(bytes).value(), bookId] {
        return LocalBookStore::saveCover(data, bookId);
    };
    const Expected<void> saved = co_await runDetached(std::move(save));
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!saved)
        co_return saved;
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    // Recorded only after the image is saved. If saving fails, the journal does not claim the
    // cover and the book remains a candidate for the next look.
    m_engine.m_state.installedFiles[bookId].insert(coverPart, file.id);
    ++m_engine.m_stateRevision;
    m_engine.journalKeeper().saveState();
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    co_return Expected<void>();
}

} // namespace folivo
