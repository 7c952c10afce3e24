#include "app/OpenedFileImporter.h"

#include "import/ImportReveal.h"
#include "import/ImportService.h"
#include "import/ImportSource.h"
#include "platform/LogCategories.h"
#include "platform/NotificationCenter.h"

#include <QDir>

namespace folivo {

OpenedFileImporter::OpenedFileImporter(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (m_services.router) {
        connect(m_services.router, &FileOpenRouter::incoming, this,
                [this](const FileOpenRouter::Request &request) {
                    importOpened(request.url, request.revealWhenReady);
                });
    }
    if (m_services.center) {
        m_services.center->addObserver(
            ImportReveal::name, this, [this](const Notification &notification) {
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
    if (m_services.center)
        m_services.center->removeObservers(this);
}

void OpenedFileImporter::windowAppeared()
{
    if (m_services.router)
        m_services.router->markLive();
}

void OpenedFileImporter::importOpened(const QUrl &url, bool revealWhenReady)
{
    const QString path = QDir::cleanPath(url.toLocalFile());
    qCInfo(lcFileOpen) << "importOpened:" << path;
    const QString root = QDir::cleanPath(m_services.bundlesRoot);
    if (!root.isEmpty() && (path == root || path.startsWith(root + u'/'))) {
        qCInfo(lcFileOpen) << "a file of the synced bundles folder is not imported";
        return;
    }
    if (!m_services.router || !m_services.router->claim(url))
        return;
    if (!m_services.importService)
        return;
    m_services.importService->importFiles({ path }, ImportSource::finder, revealWhenReady);
    qCInfo(lcFileOpen) << "handed to the import:" << url.fileName();
}

} // namespace folivo
