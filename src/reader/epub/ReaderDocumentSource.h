#pragma once

#include "service/BookContentResponse.h"

#include <QString>

#include <functional>
#include <optional>

namespace folivo {

// Where a reflowable reader gets its book's reader document: the stored
// document, rebuilt once from the stored EPUB when it is missing, or, for a
// book stored as text units alone (plain text, Markdown, Word), made from its
// units; else nothing (with the reason of the failed rebuild). Called off the
// main thread.
struct ReaderDocumentSource
{
    std::function<std::optional<QString>(const QString &bookId, const QString &fileName,
                                         const BookContentResponse &content)>
        ensure;
    std::function<std::optional<QString>()> lastFailure;

    // The library's documents, through the EPUB importer.
    static ReaderDocumentSource library();
    // What library() answers for one book.
    static std::optional<QString> libraryDocument(const QString &bookId, const QString &fileName,
                                                  const BookContentResponse &content);
};

} // namespace folivo
