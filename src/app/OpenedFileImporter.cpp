/*
 * Hands files opened from outside to the import service and opens a book once the import announces
 * it. Batches arrive from the router through importOpened(), which drops files of the bundles
 * folder and files this window cannot claim, then passes the rest on in a single call. The way
 * back is a notification from the center that carries the book's id. The router can hold requests
 * until windowAppeared() marks the window live, so nothing depends on the window being ready at
 * construction.
 */
#include "app/OpenedFileImporter.h"

#include "import/ImportReveal.h"
#include "import/ImportSource.h"
#include "intake/ImportService.h"
#include "platform/LogCategories.h"
#include "platform/NotificationCenter.h"

#include <QDir>

namespace folivo {

OpenedFileImporter::OpenedFileImporter(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (m_services.router) {
        connect(m_services.router, &FileOpenRouter::incomingBatch, this,
                &OpenedFileImporter::importOpened);
    }
    if (m_services.center) {
        m_services.center->addObserver(
            ImportReveal::name, this, [this](const Notification &notification) {
                // The object must be a string: toString() would turn a number into text and pass
                // it on as a book id.
                if (notification.object.typeId() != QMetaType::QString)
                    return;
                const QString bookId = notification.object.toString();
                qCInfo(lcFileOpen) << "opening the imported book" << bookId;
                if (m_services.openBook)
                    m_services.openBook(bookId);
            });
    }
}

OpenedFileImporter::~OpenedFileImporter()
{
    // The observer's lambda captures this object, so it must be gone before the object is.
    if (m_services.center)
        m_services.center->removeObservers(this);
}

void OpenedFileImporter::windowAppeared()
{
    if (m_services.router)
        m_services.router->markLive();
}

void OpenedFileImporter::importOpened(const QList<FileOpenRouter::Request> &requests)
{
    const QString root = QDir::cleanPath(m_services.bundlesRoot);
    QStringList paths;
    bool reveal = false;
    for (const FileOpenRouter::Request &request : requests) {
        const QString path = QDir::cleanPath(request.url.toLocalFile());
        qCDebug(lcFileOpen) << "importOpened:" << path;
        // The added slash keeps siblings apart: with the root /a/books, /a/books/x is skipped but
        // /a/books2/x is imported.
        if (!root.isEmpty() && (path == root || path.startsWith(root + u'/'))) {
            qCInfo(lcFileOpen) << "a file of the synced bundles folder is not imported";
            continue;
        }
        // Asked after the folder check, so a skipped file is never claimed.
        if (!m_services.router || !m_services.router->claim(request.url))
            continue;
        paths.append(path);
        reveal = request.revealWhenReady;
    }
    if (paths.isEmpty() || !m_services.importService)
        return;
    ImportHandlers handlers;
    handlers.onFailed = m_services.showError;
    m_services.importService->importFiles(paths, ImportSource::finder, paths.size() == 1 && reveal,
                                          std::move(handlers));
    qCDebug(lcFileOpen) << "handed to the import:" << paths.size() << "files";
}

} // namespace folivo
