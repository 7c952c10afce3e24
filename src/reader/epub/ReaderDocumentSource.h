#pragma once

#include "service/BookContentResponse.h"

#include <QString>

#include <functional>
#include <optional>

namespace folivo {

// Where a reflowable reader gets its book's reader document, handed in by
// whoever builds the reader (the library's: LibraryReaderDocuments in
// import/); nothing, with the reason of the failure when there is one.
// Called off the main thread.
struct ReaderDocumentSource
{
    std::function<std::optional<QString>(const QString &bookId, const QString &fileName,
                                         const BookContentResponse &content)>
        ensure;
    std::function<std::optional<QString>()> lastFailure;
};

} // namespace folivo
