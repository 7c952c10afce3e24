#pragma once

#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// Turns a Word document (.docx) into a stored book. Only the main document
// part "word/document.xml" is read: its paragraphs (heading styles open
// chapters) and tables (one pipe-table unit each). Title from the file name,
// author "Unknown".
//
// Failures come back as Error values: LocalDocxImportError, or, unchanged,
// the error of hashing the file, installing the source copy or saving the
// content. A failed import leaves none of its files behind.
//
// Synchronous and stateless; run it off the main thread.
namespace LocalDocxImporter {

// The document part is held in memory whole; a part that inflates beyond
// this is refused as unopenable rather than exhausting memory.
inline constexpr qint64 maxDocumentPartBytes = 128LL * 1024 * 1024;
// Tests: a smaller cap, so an archive bomb need not be large (0: the default).
void setDocumentPartCapForTesting(qint64 bytes);
inline constexpr qint64 readChunkBytes = 16 * 1024;

// With `bookId` the book is re-imported under that id and the sync trigger
// is not told; without, the id is the file's content identity.
Expected<BookContentResponse> importDocx(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &bookId = std::nullopt);

// Whether the file opens as a DOCX archive holding its document part (what
// the import checks first), without reading the part: the import's own
// error when not.
Expected<void> checkDocx(const QString &filePath);

// The heading level (1 the largest, to 6) of each of a stored book's units
// that holds a heading paragraph of its source document at `filePath`, by
// uid: what the reader shows as headings while the units stay paragraphs.
// Empty when the document cannot be read.
QHash<QString, int> headingLevels(const QString &filePath, QList<Unit> units);

struct RawParagraph
{
    QString text;
    bool isHeading = false;
};
struct ChapterText
{
    QString title;
    QStringList paragraphs; // untrimmed, in order
};

// Groups paragraphs into chapters at headings: text before the first heading
// forms "Chapter 1", a heading without text after it is dropped, and a
// document of headings alone becomes one "Full Text" chapter.
QList<ChapterText> groupChapters(const QList<RawParagraph> &paragraphs);
// The unit texts of one chapter: trimmed, empty ones skipped, a table (text
// framed by "|") whole, anything else cut by the text importer's splitter.
QStringList unitTexts(const QStringList &paragraphs);

} // namespace LocalDocxImporter

} // namespace folivo
