#pragma once

#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// The error of book file sync: a book's files cannot be moved or checked.
enum class BookSyncError {
    WaitingForSource, // a file the book is made from is not available yet
    InvalidPackage, // a book file or package is incomplete, fails its check, or has an unknown
                    // format
    Removed, // the book is not to be transferred (trash, tombstone, removed here, sync off)
};

// The domain of the Error values that carry a BookSyncError (its case as the code).
inline const QString bookSyncErrorDomain = QStringLiteral("folivo.bookSync");

// The user-facing description, in the interface language.
QString bookSyncErrorDescription(BookSyncError error);

// The case as an Error value, with its description.
Error makeBookSyncError(BookSyncError error);

// The case an Error carries, or nullopt for an error of another domain.
std::optional<BookSyncError> bookSyncErrorCase(const Error &error);

} // namespace folivo
