#pragma once

#include <QString>

namespace folivo {

// One file offered in the import review. Its id is its path: two candidates
// for the same path are one entry of a selection.
struct ImportCandidate
{
    QString filePath;

    QString id() const { return filePath; }
    bool operator==(const ImportCandidate &) const = default;
};

} // namespace folivo
