/*
 * Maps the sync error cases to translated texts and to general Error values, and back again. The
 * case travels as the integer code, so the way back needs only domain and code, never the text,
 * which changes with the language.
 */
#include "library/store/BookSyncError.h"

#include <QCoreApplication>

namespace folivo {

QString bookSyncErrorDescription(BookSyncError error)
{
    switch (error) {
    case BookSyncError::WaitingForSource:
        return QCoreApplication::translate("BookSyncError", "Waiting for source file");
    case BookSyncError::InvalidPackage:
        return QCoreApplication::translate("BookSyncError", "Sync incomplete. Tap to retry.");
    case BookSyncError::Removed:
        return QCoreApplication::translate("BookSyncError", "Sync paused");
    }
    return {};
}

Error makeBookSyncError(BookSyncError error)
{
    return Error(bookSyncErrorDomain, int(error), bookSyncErrorDescription(error));
}

std::optional<BookSyncError> bookSyncErrorCase(const Error &error)
{
    // Another domain may use the same numbers, so the code means nothing before this check.
    if (error.domain != bookSyncErrorDomain)
        return std::nullopt;
    switch (error.code) {
    case int(BookSyncError::WaitingForSource):
        return BookSyncError::WaitingForSource;
    case int(BookSyncError::InvalidPackage):
        return BookSyncError::InvalidPackage;
    case int(BookSyncError::Removed):
        return BookSyncError::Removed;
    }
    // A code that matches no case gives nothing instead of being cast to an invalid enum value.
    return std::nullopt;
}

} // namespace folivo
