#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace folivo {

// One skipped file of an import: the book that already stands for it.
struct DuplicateImportBook
{
    // Why the AI has not read the whole book yet.
    enum class UndigestedReason { needsSignIn, needsConsent, autoOff };

    QString id; // the existing book's id
    QString title; // its display title
    bool isProcessing = false; // still being imported or processed
    bool canOpen = false; // in the library and openable now
    std::optional<UndigestedReason> undigestedReason;

    bool operator==(const DuplicateImportBook &) const = default;
};

// What one batch skipped because the same books are already in the library
// or being imported. Belongs to the account signed in when it was posted.
struct DuplicateImportNotice
{
    QUuid id; // new for every notice
    std::optional<QString> ownerID; // the signed-in user then, or nothing
    QList<DuplicateImportBook> books; // in the order of the files
    int remainingCount = 0; // other files of the batch that go on importing
    bool isBatch = false; // the batch held several files
};

} // namespace folivo
