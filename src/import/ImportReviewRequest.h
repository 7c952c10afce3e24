#pragma once

#include "import/ImportCandidate.h"
#include "import/ImportPromptPlan.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace folivo {

// One question of the import review, as the sheet shows it.
struct ImportReviewRequest
{
    QUuid id;
    // The signed-in user when it was asked; absent when nobody was.
    std::optional<QString> ownerID;
    ImportPromptPlan plan;
    QList<ImportCandidate> candidates;
};

} // namespace folivo
