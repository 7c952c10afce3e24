#pragma once

#include "cloud/processing/CloudFailureGuidance.h"
#include "library/window/CloudFailureClaim.h"

#include <optional>

namespace folivo {

class LibraryController;

// The cloud failure that the library raises a dialog for (at most one
// dialog per failure, whichever library sees it first), and what the
// failure guidance works with. Part of the controller.
class LibraryCloudFailures
{
public:
    explicit LibraryCloudFailures(LibraryController &controller);

    const std::optional<CloudImportFailure> &cloudFailureDialog() const { return m_cloudFailure; }
    // Raises the dialog of the coordinator's current failure, once per failure.
    void considerCloudFailure();
    // The guidance's services, answered from what the last load read.
    CloudFailureGuidance::Services guidanceServices() const;

private:
    LibraryController &m_controller;
    std::optional<CloudImportFailure> m_cloudFailure;
    CloudFailureClaim m_ownClaim;
};

} // namespace folivo
