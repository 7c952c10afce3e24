#pragma once

#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QPdfDocument;

namespace folivo {

// Turns a PDF file into a stored book: one page text and one text unit per
// page in a single chapter, a source copy in pdf/, a cover rendered from the
// first page, and the scanned estimate (more than 80 % of the pages carry
// fewer than 20 characters of text). Refuses files that do not open, that
// need a password, or that have no pages (LocalPdfImportError); other errors
// (content identity, source copy, content save) come back unchanged. A
// failed import leaves no file of its own behind.
//
// Synchronous, no state between calls; run it off the main thread.
namespace LocalPdfImporter {

// With `bookId` the book is re-imported under that id; without, the id is
// the file's content identity.
Expected<BookContentResponse> importPdf(const QString &filePath, const QString &fileName,
                                        const std::optional<QString> &bookId = std::nullopt);

// Whether the file opens as a PDF with pages (what the import checks
// first), without reading its text: the import's own error when not.
Expected<void> checkPdf(const QString &filePath);

// Short pages have fewer than this many characters of trimmed text.
inline constexpr qsizetype shortPageCharacters = 20;
// Whether more than 80 % of the page texts (already trimmed) are short.
bool estimateScanned(const QList<QString> &pageTexts);

// PNG bytes of the first page, 300 pixels wide, or nothing.
std::optional<QByteArray> coverThumbnail(QPdfDocument &document);

} // namespace LocalPdfImporter

} // namespace folivo
