/*
 * Turns page texts or units into chunks for retrieval. Text is cut into sentences, sentences over
 * the limit into shorter pieces, and pack() gathers the pieces into windows, repeating the tail of
 * one at the start of the next. Page mode packs each page by itself and records the range in it;
 * unit mode packs successive units of one chapter together and records chapter and unit instead.
 * Token counts travel with the pieces, so pack() never looks at text.
 */
#include "retrieval/BookChunker.h"

#include "platform/RegexCache.h"
#include "retrieval/GraphemeWalk.h"
#include "service/BookContentResponse.h"

#include <QRegularExpression>

#include <vector>

namespace folivo {

namespace {

char32_t firstScalar(QStringView cluster)
{
    if (cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        return QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return cluster.isEmpty() ? 0 : cluster[0].unicode();
}

bool isIdeograph(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0xF900 && c <= 0xFAFF);
}

// The estimate of one character on its own: every non-space character counts 1.
int characterTokens(QStringView cluster) { return QChar::isSpace(firstScalar(cluster)) ? 0 : 1; }

// Packs consecutive items (anything with a `tokens` field) into windows of at most 256
// tokens, each new window starting with the previous one's tail of at most 37 tokens.
// Calls output(first, end) with the item range of each chunk.
template <typename Item, typename Emit> void pack(const std::vector<Item> &items, Emit &&output)
{
    using namespace BookChunker;
    size_t start = 0; // the window is items [start, i)
    long total = 0;
    // Walks back from the end while whole items fit into the overlap, and reports their sum as the
    // new window's starting total. If the last item alone exceeds 37 tokens, there is no overlap.
    auto tailStart = [&items](size_t first, size_t end, long *sum) {
        size_t s = end;
        *sum = 0;
        while (s > first && *sum + items[s - 1].tokens <= overlapTokens) {
            *sum += items[s - 1].tokens;
            --s;
        }
        return s;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const int t = items[i].tokens;
        // Items of 100, 100, 30 and 80 tokens: the fourth would make 310, so items 0 to 2 are
        // output and the new window starts at the 30, reaching 110 with the fourth.
        if (i > start && total + t > maxChunkTokens) {
            output(start, i);
            start = tailStart(start, i, &total);
        }
        total += t;
        if (total > maxChunkTokens) {
            output(start, i + 1);
            start = tailStart(start, i + 1, &total);
        }
    }
    // start equals items.size() when the last item has just closed a window or there are no items;
    // an empty range must not go out, since the callbacks read its first item.
    if (items.size() > start)
        output(start, items.size());
}

void appendPieces(const QString &text, std::vector<BookChunker::Piece> &out)
{
    for (const BookChunker::Piece &sentence : BookChunker::sentences(text)) {
        if (sentence.tokens <= BookChunker::maxChunkTokens)
            out.push_back(sentence);
        else {
            for (BookChunker::Piece &piece : BookChunker::splitLongSentence(sentence))
                out.push_back(std::move(piece));
        }
    }
}

// A piece of unit mode with the unit it came from.
struct Sent
{
    QString text;
    int tokens = 0;
    qsizetype unit = 0; // index into the unit list
};

} // namespace

namespace BookChunker {

QString zeroPadded(qint64 number, int width)
{
    // "%04d": the sign counts towards the width, digits are padded after it.
    const bool negative = number < 0;
    QString digits = QString::number(negative ? -number : number);
    // The sign takes one place of the width: 7 gives 0007, -5 gives -005, and 12345 stays whole.
    const int digitWidth = negative ? width - 1 : width;
    if (digits.size() < digitWidth)
        digits.prepend(QString(digitWidth - digits.size(), QLatin1Char('0')));
    return negative ? QLatin1Char('-') + digits : digits;
}

int estimateTokens(QStringView text)
{
    int tokens = 0;
    bool inWord = false;
    GraphemeWalk::forEach(text, [&](qsizetype pos, qsizetype len) {
        const char32_t c = firstScalar(text.mid(pos, len));
        // Tested before the letter case, because Qt counts ideographs as letters too and a run of
        // them would become one word. "Page 12, 中文" gives 5: two words, the comma and two
        // ideographs.
        if (isIdeograph(c)) {
            ++tokens;
            inWord = false;
        } else if (QChar::isLetterOrNumber(c)) {
            if (!inWord)
                ++tokens;
            inWord = true;
        } else if (!QChar::isSpace(c)) {
            ++tokens;
            inWord = false;
        } else {
            inWord = false;
        }
    });
    return tokens;
}

QList<Piece> sentences(const QString &text)
{
    QList<Piece> out;
    // A match takes all the terminators that follow, so each sentence begins where the last one
    // ended; terminators at the very start of the text belong to no match. "3.14" splits into "3."
    // and "14".
    const QRegularExpression re
        = RegexCache::get(QStringLiteral(u"[^。！？.!?\\n\\r]+(?:[。！？.!?\\n\\r]+|$)"));
    if (re.isValid()) {
        QRegularExpressionMatchIterator it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            Piece p;
            p.location = m.capturedStart();
            p.length = m.capturedLength();
            p.text = text.mid(p.location, p.length);
            p.tokens = estimateTokens(p.text);
            out.append(std::move(p));
        }
    }
    // Reached for empty text or text made of terminators only, so callers get at least one piece.
    // An empty page thus yields one chunk with empty text.
    if (out.isEmpty())
        out.append(Piece { text, 0, text.size(), estimateTokens(text) });
    return out;
}

QList<Piece> splitLongSentence(const Piece &sentence)
{
    if (sentence.tokens <= maxChunkTokens)
        return { sentence };
    QList<Piece> pieces;
    const QStringView text(sentence.text);
    qsizetype pieceStart = 0;
    qsizetype offset = 0;
    int sum = 0;
    auto close = [&] {
        Piece p;
        p.location = sentence.location + pieceStart;
        p.length = offset - pieceStart;
        p.text = sentence.text.mid(pieceStart, p.length);
        p.tokens = estimateTokens(p.text);
        pieces.append(std::move(p));
    };
    GraphemeWalk::forEach(text, [&](qsizetype pos, qsizetype len) {
        // Counts each non-space character, unlike estimateTokens(), so even a long word can be cut
        // and a piece's estimate stays within 200: 450 ideographs give pieces of 200, 200 and 50.
        const int t = characterTokens(text.mid(pos, len));
        if (sum + t > longPieceTokens && offset > pieceStart) {
            close();
            pieceStart = offset;
            sum = 0;
        }
        sum += t;
        offset += len;
    });
    if (offset > pieceStart)
        close();
    return pieces;
}

QList<BookChunk> chunk(const BookContentResponse &content)
{
    if (content.pages && !content.pages->isEmpty())
        return chunk(content.book.id, *content.pages);
    if (!content.units.isEmpty())
        return chunk(content.book.id, content.units);
    return {};
}

QList<BookChunk> chunk(const QString &bookId, const QList<BookPageText> &pages)
{
    QList<BookChunk> chunks;
    std::vector<Piece> pieces;
    for (const BookPageText &page : pages) {
        pieces.clear();
        appendPieces(page.text, pieces);
        const QString pagePrefix
            = bookId + QStringLiteral("-p") + zeroPadded(page.page) + QStringLiteral("-c");
        qint64 counter = 0;
        pack(pieces, [&](size_t first, size_t end) {
            BookChunk c;
            c.uid = pagePrefix + zeroPadded(counter++);
            c.page = page.page;
            qsizetype size = 0;
            for (size_t i = first; i < end; ++i)
                size += pieces[i].text.size();
            c.text.reserve(size);
            for (size_t i = first; i < end; ++i)
                c.text += pieces[i].text;
            const Piece &last = pieces[end - 1];
            // Pieces of a page follow each other without gaps, so pieces at 120 and 150, the
            // second 45 long, give location 120 and length 75, which is also the size of the text.
            c.charRange = StringRange { pieces[first].location,
                                        last.location + last.length - pieces[first].location };
            chunks.append(std::move(c));
        });
    }
    return chunks;
}

QList<BookChunk> chunk(const QString &bookId, const QList<Unit> &units)
{
    QList<BookChunk> chunks;
    std::vector<Sent> run;
    qint64 counter = 0;
    const QString prefix = bookId + QStringLiteral("-u");

    auto flush = [&] {
        pack(run, [&](size_t first, size_t end) {
            // The first piece names the unit, even when it is overlap carried from an earlier unit
            // or later pieces come from further units.
            const Unit &unit = units.at(run[first].unit);
            BookChunk c;
            c.uid = prefix + zeroPadded(counter++);
            c.page = unit.order;
            for (size_t i = first; i < end; ++i)
                c.text += run[i].text;
            c.chapterId = unit.chapterId;
            c.unitUid = unit.uid;
            chunks.append(std::move(c));
        });
        run.clear();
    };

    std::vector<Piece> pieces;
    bool haveRun = false;
    QString runChapter;
    for (qsizetype u = 0; u < units.size(); ++u) {
        const Unit &unit = units.at(u);
        const QString text = unit.text.trimmed();
        if (text.isEmpty())
            continue;
        // Flushing before the new unit is added keeps chunks and their overlap within one chapter.
        // Blank units are skipped above, so they never end a run.
        if (haveRun && unit.chapterId != runChapter)
            flush();
        haveRun = true;
        runChapter = unit.chapterId;
        pieces.clear();
        appendPieces(text, pieces);
        for (Piece &p : pieces)
            run.push_back(Sent { std::move(p.text), p.tokens, u });
    }
    // The last chapter has no successor to trigger its flush; if no unit had text, run is empty
    // and pack() outputs nothing.
    flush();
    return chunks;
}

} // namespace BookChunker

} // namespace folivo
