#pragma once

#include "reader/epub/ReaderDocumentSource.h"

namespace folivo {

// The library's reader documents, as the readers are handed them: a book
// stored as text units alone (plain text, Markdown, Word) made from its
// units, any other the stored document, rebuilt once by the EPUB importer
// from the stored EPUB when it is missing.
namespace LibraryReaderDocuments {

ReaderDocumentSource source();
// What source() answers for one book.
std::optional<QString> document(const QString &bookId, const QString &fileName,
                                const BookContentResponse &content);

} // namespace LibraryReaderDocuments

} // namespace folivo
