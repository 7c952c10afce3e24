/*
 * Passes the user's import actions on to the import services and brings failures back into the
 * library's notices. Chosen and dropped files meet in importFrom(), which hands them over together
 * with the callbacks from importHandlers(). The panel and the book picker are requested through
 * signals of the controller, and the placeholder actions act on the cloud import.
 */
#include "library/window/LibraryImportHandOff.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "intake/ImportService.h"
#include "library/window/LibraryController.h"

#include <QPointer>

namespace folivo {

LibraryImportHandOff::LibraryImportHandOff(LibraryController &controller)
    : m_controller(controller)
{
}

ImportHandlers LibraryImportHandOff::importHandlers()
{
    // The callbacks can outlive the controller. The QPointer reads null once it is destroyed, and
    // they then do nothing.
    QPointer<LibraryController> self(&m_controller);
    ImportHandlers handlers;
    handlers.onFailed = [self](const Error &error, const QString &) {
        if (self)
            self->notices().showError(error.localizedDescription);
    };
    handlers.onSignInRequired = [self] {
        if (self)
            self->requestSignIn();
    };
    return handlers;
}

void LibraryImportHandOff::presentImportPanel() { Q_EMIT m_controller.importPanelRequested(); }

void LibraryImportHandOff::handleImportEntry(LibraryImportEntry entry)
{
    switch (entry) {
    case LibraryImportEntry::importFiles:
        presentImportPanel();
        return;
    case LibraryImportEntry::addBooks:
        // The scope is checked again on activation: with the whole library shown there is no
        // folder to add to, so no picker is requested.
        if (!m_controller.scope().isAll())
            Q_EMIT m_controller.bookPickerRequested();
        return;
    }
}

void LibraryImportHandOff::importFiles(const QStringList &filePaths)
{
    importFrom(filePaths, ImportSource::picker);
}

void LibraryImportHandOff::importDroppedFiles(const QStringList &filePaths)
{
    importFrom(filePaths, ImportSource::drop);
}

void LibraryImportHandOff::importFrom(const QStringList &filePaths, ImportSource source)
{
    // An error from an earlier attempt would otherwise stay in the banner during the new import.
    // It is closed even when there is no import service.
    m_controller.notices().closeError();
    if (ImportService *service = m_controller.m_services.importService)
        service->importFiles(filePaths, source, false, importHandlers());
}

void LibraryImportHandOff::removeOrCancel(const BookPlaceholderItem &item)
{
    CloudImportCoordinator *cloud = m_controller.m_services.cloudImport;
    if (!cloud)
        return;
    switch (item.source) {
    case BookPlaceholderItem::Source::cloudFailed:
        // Only the failure it shows: a newer one stays.
        if (cloud->failure() && BookPlaceholderItem::fromFailure(*cloud->failure()).id == item.id)
            cloud->setFailure(std::nullopt);
        break;
    case BookPlaceholderItem::Source::cloudInFlight:
        // Files in flight are cancelled by path, so an item without one leaves the import running.
        if (item.filePath)
            cloud->cancelFile(*item.filePath);
        break;
    }
}

void LibraryImportHandOff::explainPlaceholder(const BookPlaceholderItem &item)
{
    m_controller.notices().showToast(item.tapMessage());
}

} // namespace folivo
