#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

// Where the files of a batch go: those that must stay on this device, and
// the id tying the cloud-bound files of one batch together.
struct ImportRoutingChoice
{
    QSet<QString> localOnlyPaths;
    std::optional<QString> batchId; // a new UUID's text; absent without such a batch

    bool operator==(const ImportRoutingChoice &) const = default;
};

} // namespace folivo
