#pragma once

#include <optional>

namespace folivo {

// What the import review asks.
struct ImportPromptPlan
{
    // Files of the batch that may be processed; 1 or more in a plan.
    int fileCount = 0;
    // The user has not agreed to AI data sharing: the review explains the
    // processing, links the privacy policy and asks for the agreement.
    bool needsConsent = false;
    // Initial position of "Digest automatically on future imports"; absent:
    // no switch, and a confirmed answer carries no choice.
    std::optional<bool> autoChoice;

    bool operator==(const ImportPromptPlan &) const = default;
};

} // namespace folivo
