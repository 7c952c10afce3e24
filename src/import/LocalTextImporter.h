#pragma once

#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// Turns a plain-text (.txt) or Markdown (.md) file into a stored book. The
// bytes are decoded (UTF-8, else GB 18030, else ASCII), page-number lines and
// trailing spaces removed, the text cut into chapters at Chinese chapter
// headings ("第一章 ...", "卷三") and into paragraphs of about 400 characters
// at most. Markdown is read as plain text; only the recorded format differs.
//
// Failures come back as Error values: LocalTextImportError (empty file,
// undecodable bytes) or, unchanged, the error of reading or hashing the file,
// installing the source copy or saving the content. A failed import leaves
// none of its files behind.
//
// Synchronous and stateless; run it off the main thread.
namespace LocalTextImporter {

inline constexpr int paragraphLimit = 400;
inline constexpr int maxHeadingLength = 40;

// With `bookId` the book is re-imported under that id and the sync trigger
// is not told; without, the id is the file's content identity.
Expected<BookContentResponse> importText(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &bookId = std::nullopt);

// Cuts a text longer than `limit` characters after sentence ends (。 ! ? ; …
// ！ ？ ；, not the ASCII full stop) and packs the sentences greedily into
// pieces of at most `limit` characters. A longer sentence is cut too: after
// a full stop and its white space, else after white space in the piece's
// second half, else at `limit` characters. The pieces join to the text.
QStringList splitLongText(const QString &text, int limit);

// Named entities (&amp; first, so "&amp;lt;" ends as "<") and numeric
// references (&#20013; &#x4e2d;) decoded once, without rescanning what was
// inserted. References to surrogates, beyond U+10FFFF or to U+0000 stay as
// they are.
QString decodeHTMLEntities(const QString &text);

// ---- Steps, exposed for their tests -------------------------------------------

std::optional<QString> decodeText(const QByteArray &bytes);
QString normalizeText(const QString &text);
// The same, reusing the text's own buffer when it holds the only reference.
QString normalizeText(QString &&text);
bool isHeadingLine(const QString &trimmedLine);
bool isPageNumberLine(const QString &line);
QStringList splitParagraphs(QStringView body);

} // namespace LocalTextImporter

} // namespace folivo
