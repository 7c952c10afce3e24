#pragma once

#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QString>

#include <optional>

namespace folivo {

// Imports MOBI, AZW and AZW3 books: libmobi opens the book (DRM-encrypted
// books and print replicas are refused), the book is written as a
// temporary EPUB and imported by the EPUB importer under the id of the MOBI
// file itself, with the MOBI's format, size, author and cover; the source
// file is then kept as epub/<id>.mobi. The temporary EPUB never outlives
// the call.
//
// Errors: LocalMobiImportError, the EPUB importer's errors for the converted
// book unchanged, and the content identity's error. Synchronous, no state;
// each call converts into its own temporary file.
namespace LocalMobiImporter {

Expected<BookContentResponse> importMobi(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &bookId = std::nullopt);

// Whether the file opens as a MOBI book that may be converted (no DRM, no
// print replica): the import's own error when not.
Expected<void> checkMobi(const QString &filePath);

// "azw3" and "azw" by the name's extension (any letter case); "mobi" for
// anything else (mobi, prc, none).
QString formatName(const QString &fileName);

} // namespace LocalMobiImporter

} // namespace folivo
