#pragma once

#include "library/store/BookChunk.h"

#include <QList>
#include <QSet>
#include <QString>

namespace folivo {

struct BookContentResponse;
struct BookPageText;
struct Unit;

// Cuts a book's page texts or text units into retrieval chunks of about 256 estimated tokens
// that overlap by at most 37. Pure functions of their arguments, safe on any thread.
namespace BookChunker {

inline constexpr int maxChunkTokens = 256;
inline constexpr int overlapTokens = 37;
inline constexpr int longPieceTokens = 200;

// A sentence or a piece of one: its text and UTF-16 range within the text that was split.
struct Piece
{
    QString text;
    qsizetype location = 0;
    qsizetype length = 0;
    int tokens = 0;
};

// Page mode over `pages` when present and not empty, else unit mode over `units`, else none.
QList<BookChunk> chunk(const BookContentResponse &content);
// One page at a time; uids "<book>-p0007-c0002", with the chunk's range in its page.
QList<BookChunk> chunk(const QString &bookId, const QList<BookPageText> &pages);
// Runs of units of one chapter; uids "<book>-u0012", numbered across the book.
QList<BookChunk> chunk(const QString &bookId, const QList<Unit> &units);

// The token estimate: 1 per CJK ideograph, per run of letters and digits, and per other
// non-space character.
int estimateTokens(QStringView text);
// Runs of non-terminators with their terminators (。！？.!? and line breaks); the whole text
// as one sentence when nothing matches.
QList<Piece> sentences(const QString &text);
// A sentence of more than 256 tokens cut into pieces of at most 200 non-space characters.
QList<Piece> splitLongSentence(const Piece &sentence);

// Formats a number like "%04d".
QString zeroPadded(qint64 number, int width = 4);

} // namespace BookChunker

} // namespace folivo
