// The last step of a book arriving from the account: its downloaded original
// and content become a library book.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/BookFiles.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"
#include "sync/files/BookFileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace folivo {

namespace {

// Runs on the store's serial queue, so no title edit or other rewrite of the
// content interleaves. The original is copied and checked beside its place
// first (where a full disk shows), then the content is installed, and only
// then is the original renamed in: a failure before the rename leaves both
// as they were.
Expected<Book> installStagedFiles(const QString &originalPath, const QString &contentPath,
                                  const QString &bookId, bool replaceContent,
                                  const QString &libraryFolder)
{
    Expected<Book> book = readContentBookHeader(contentPath);
    if (!book)
        return book.error();
    if (book->id != bookId)
        return makeBookSyncError(BookSyncError::InvalidPackage);

    const Expected<QString> destination = localBookFilePath(bookId, book->format);
    if (!destination)
        return destination.error();
    const bool moveOriginal
        = QFileInfo(*destination).absoluteFilePath() != QFileInfo(originalPath).absoluteFilePath();
    QString placed;
    if (moveOriginal) {
        placed = QFileInfo(*destination).absolutePath() + QStringLiteral("/.sync-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".placed");
        if (Expected<void> copied = replaceFileAtomically(originalPath, placed, book->format);
            !copied) {
            QFile::remove(placed);
            return copied.error();
        }
    }
    if (replaceContent) {
        if (Expected<Book> installed
            = LocalBookStore::installContentFile(contentPath, libraryFolder);
            !installed) {
            if (!placed.isEmpty())
                QFile::remove(placed);
            return installed.error();
        }
    }
    if (moveOriginal
        && std::rename(QFile::encodeName(placed).constData(),
                       QFile::encodeName(*destination).constData())
            != 0) {
        const int code = errno;
        QFile::remove(placed);
        return Error(QStringLiteral("POSIX"), code, QString::fromLocal8Bit(std::strerror(code)));
    }
    return book;
}

} // namespace

QCoro::Task<Expected<void>>
AccountSyncBookFiles::installDownloadedBook(QMap<QString, QString> files, QString account,
                                            QString bookId, JSONValue::Object payload)
{
    const QString original = files.value(QStringLiteral("original"));
    const QString content = files.value(QStringLiteral("content"));
    if (original.isEmpty() || content.isEmpty())
        co_return Expected<void>();
    const bool vectorsArrived = files.contains(QStringLiteral("vectors"));
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;

    const QString libraryFolder = m_engine.m_storage.localBooksDirectory();
    auto prepare = [libraryFolder, bookId] {
        LocalBookStore::ensureDirectory(libraryFolder);
        return LocalBookStore::hasCurrentVectorIndex(bookId);
    };
    const bool hadIndex = co_await runDetached(std::move(prepare));
    // A current index here keeps its content unless new vectors came with
    // the download: the content and the index belong together.
    const bool replaceContent = !hadIndex || vectorsArrived;

    auto install = [&storage = m_engine.m_storage, original, content, bookId, replaceContent,
                    account]() -> Expected<Book> {
        // Original and content land in one scope, the account's that asked
        // for them: a switch or a change of user waits for the pass.
        const AccountSyncStorage::WritePass pass(storage);
        if (storage.currentUserId() != account)
            return AccountSyncCoordinator::cancellationError();
        return installStagedFiles(original, content, bookId, replaceContent,
                                  storage.localBooksDirectory());
    };
    const Expected<Book> installed
        = co_await LocalBookStore::contentRewriteQueue().run(std::move(install));
    if (!installed)
        co_return installed.error();
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    const Book book = *installed;
    if (replaceContent)
        LocalBookStore::noteBookChanged(book);

    // The title and author of the newest record: a change of this device's
    // still waiting to be published, else the account's, else the caller's.
    const QString key = QStringLiteral("book:") + bookId;
    std::optional<JSONValue::Object> effective;
    for (auto it = m_engine.m_state.pending.crbegin(); it != m_engine.m_state.pending.crend();
         ++it) {
        if (it->key() != key || it->action != QLatin1String("upsert"))
            continue;
        if (it->payload)
            effective = it->payload->isObject() ? it->payload->toObject() : JSONValue::Object();
        break;
    }
    if (!effective) {
        const auto entity = m_engine.m_state.entities.constFind(key);
        if (entity != m_engine.m_state.entities.constEnd())
            effective
                = entity->payload.isObject() ? entity->payload.toObject() : JSONValue::Object();
        else
            effective = payload;
    }
    const JSONValue title = effective->value(QStringLiteral("title"));
    const JSONValue author = effective->value(QStringLiteral("author"));
    const QString newTitle = title.isString() ? title.toString() : book.title;
    const QString newAuthor = author.isString() ? author.toString() : book.author;
    auto rename = [bookId, newTitle, newAuthor] {
        LocalBookStore::updateTitleAuthor(bookId, newTitle, newAuthor, false);
        return true;
    };
    co_await runDetached(std::move(rename));
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;

    LocalBookStore::clearLocallyRemoved(bookId);
    LocalBookStore::invalidateCaches(bookId);
    if (!payload.isEmpty()) {
        for (const QString &component : { QStringLiteral("original"), QStringLiteral("content") }) {
            const JSONValue id = payload.value(fileIdKey(component));
            if (!id.isString())
                continue;
            m_engine.m_state.installedFiles[bookId].insert(component, id.toString());
            ++m_engine.m_stateRevision;
        }
    }
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    co_return Expected<void>();
}

} // namespace folivo
