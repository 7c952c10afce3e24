#include "library/window/LibraryCloudFailures.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "library/window/LibraryController.h"

#include <QPointer>

namespace folivo {

LibraryCloudFailures::LibraryCloudFailures(LibraryController &controller)
    : m_controller(controller)
{
}

void LibraryCloudFailures::considerCloudFailure()
{
    const LibraryController::Services &services = m_controller.m_services;
    CloudImportCoordinator *cloud = services.cloudImport;
    const std::optional<CloudImportFailure> failure = cloud->failure();
    if (!failure || !failure->bookId || cloud->isProcessing(*failure->bookId))
        return;
    // Only the failure still recorded for its book raises a dialog: one the
    // book has since moved past (a newer failure, a finished digest) is stale.
    if (cloud->failure(*failure->bookId) != failure)
        return;
    // A dialog raised for the failure's serial by any library view ends it.
    CloudFailureClaim &claim
        = services.cloudFailureClaim ? *services.cloudFailureClaim : m_ownClaim;
    if (cloud->failureSerial() == claim.claimedSerial)
        return;
    claim.claimedSerial = cloud->failureSerial();
    m_cloudFailure = failure;
    // A button whose screen this window lacks is left out rather than
    // offered to do nothing.
    CloudFailureHandlers handlers;
    handlers.onOpenSettings = services.openSettings;
    QPointer<LibraryController> self(&m_controller);
    handlers.onSignIn = [self] {
        if (self)
            self->requestSignIn();
    };
    handlers.onChooseFile = [self] {
        if (self)
            self->importing().presentImportPanel();
    };
    CloudFailureGuidance::present(*failure, handlers, guidanceServices());
}

CloudFailureGuidance::Services LibraryCloudFailures::guidanceServices() const
{
    const LibraryController::Services &services = m_controller.m_services;
    CloudFailureGuidance::Services s;
    s.defaults = services.defaults;
    s.dialogs = services.dialogs;
    s.cloudImport = services.cloudImport;
    // From what the last load read, so that no book file is read here.
    QPointer<const LibraryController> self(&m_controller);
    s.hasCurrentVectorIndex
        = [self](const QString &bookId) { return self && self->facts().value(bookId).vectorReady; };
    s.bookTitle = [self](const QString &bookId) -> std::optional<QString> {
        if (self) {
            for (const LibraryBook &book : self->m_books) {
                if (book.id == bookId)
                    return book.title;
            }
        }
        return std::nullopt;
    };
    s.openUrl = services.openUrl;
    s.supportAddress = services.supportAddress;
    s.openCloudSpaceSettings = services.openCloudSpaceSettings;
    return s;
}

} // namespace folivo
