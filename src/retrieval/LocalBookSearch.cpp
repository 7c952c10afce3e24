/*
 * Searches a book's text by keyword, without vectors, and supplies the tokenizer and snippet
 * cutter that the hybrid retriever uses as well. A query becomes terms: Latin words, short
 * ideograph runs and ideograph pairs. The terms drive either a count-based ranking of units or a
 * BM25 search over page chunks, and for units snippetAround then cuts the text around the first
 * term found. Texts are lowered before terms are looked up, so matching ignores case. A separate
 * path recognises Chinese counting questions, extracts the keyword and counts it page by page.
 */
#include "retrieval/LocalBookSearch.h"

#include "library/store/LocalBookStore.h"
#include "platform/RegexCache.h"
#include "retrieval/BM25Index.h"
#include "retrieval/BookChunker.h"
#include "retrieval/GraphemeWalk.h"
#include "service/Unit.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <vector>

namespace folivo {

namespace {

// Matches lower-case ASCII only, so callers lower the text first; a single letter or digit is no
// token.
QRegularExpression wordPattern() { return RegexCache::get(QStringLiteral("[a-z0-9]{2,}")); }

QRegularExpression ideographRunPattern()
{
    return RegexCache::get(QStringLiteral("[\\x{4E00}-\\x{9FA5}]{2,}"));
}

// f receives a view into text that is good only while text lives, so a callback that keeps a token
// has to copy it.
template <typename F> void forEachMatch(const QRegularExpression &re, const QString &text, F &&f)
{
    if (!re.isValid())
        return;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < 0)
            continue;
        f(m.capturedView());
    }
}

// A run of n characters gives n - 1 overlapping pairs: 图书馆 gives 图书 and 书馆.
void appendBigrams(QStringView run, QStringList &out)
{
    // The run's characters are all single UTF-16 units (U+4E00 to U+9FA5).
    for (qsizetype i = 0; i + 1 < run.size(); ++i)
        out.append(run.mid(i, 2).toString());
}

// Whitespace and the punctuation categories split a query; symbols such as "+" belong to other
// categories and stay in the piece.
bool isQuerySeparator(char32_t c)
{
    if (QChar::isSpace(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// Scripts written without spaces between words: a letter of theirs next to a Latin word is
// no continuation of it, and their own terms match anywhere.
bool isUnspacedScript(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan:
    case QChar::Script_Yi:
        return true;
    default:
        return false;
    }
}

// Whether the code point would continue a Latin-script word it touches.
bool continuesWord(char32_t c)
{
    // Marks count too, so a combining accent right after a match means that the word goes on.
    if (!(QChar::isLetterOrNumber(c) || QChar::isMark(c)))
        return false;
    return !isUnspacedScript(QChar::script(c));
}

// The code point ending just before `at`, and the one starting at `at`.
char32_t codePointBefore(QStringView text, qsizetype at)
{
    // 0 is neither letter, number nor mark, so continuesWord is false for it and both ends of a
    // text count as word boundaries.
    if (at <= 0)
        return 0;
    const QChar c = text.at(at - 1);
    if (c.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), c);
    return c.unicode();
}

char32_t codePointAt(QStringView text, qsizetype at)
{
    if (at >= text.size())
        return 0;
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    return c.unicode();
}

// Whether `term` is a word of the word tokeniser ("[a-z0-9]"): such terms match whole words
// only, so "in" is not found inside "beginning". Other terms (CJK runs and pairs) match
// anywhere, as those scripts do not separate their words.
bool isWordTerm(const QString &term)
{
    return !term.isEmpty() && std::all_of(term.cbegin(), term.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    });
}

// Occurrences of `needle` in `lowered` (not overlapping); with `wholeWords`, only those
// that neither start nor end inside a word.
int countMatches(QStringView lowered, QStringView needle, bool wholeWords)
{
    if (needle.isEmpty())
        return 0;
    // An end is tested only if the needle has a word character there. For "c++" the start is
    // tested but not the end, since "+" does not run on into a word.
    const bool checkStart = wholeWords && continuesWord(codePointAt(needle, 0));
    const bool checkEnd = wholeWords && continuesWord(codePointBefore(needle, needle.size()));
    int count = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = lowered.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        const qsizetype end = at + needle.size();
        if ((checkStart && continuesWord(codePointBefore(lowered, at)))
            || (checkEnd && continuesWord(codePointAt(lowered, end)))) {
            // Steps on by one unit, not past the match, since a good match can begin inside a
            // rejected one: looking for "1 1" in "11 1 1", the match at position 1 is rejected and
            // the good one at 3 overlaps it.
            from = at + 1;
            continue;
        }
        ++count;
        // An accepted match is passed over whole, so 哈哈 is found once in 哈哈哈.
        from = end;
    }
    return count;
}

// The query as a phrase: blanks folded to single spaces, lowered; empty when it holds no term.
QString phraseOf(const QString &query) { return query.simplified().toLower(); }

struct UnitScore
{
    bool wholeQuery = false; // the unit holds the query itself
    int count = 0;
};

// The unit's score for the terms: the sum of each term's occurrences in its lowered text
// (words on word boundaries), and whether it holds the whole query phrase.
UnitScore unitScore(const QString &text, const QStringList &terms, const QString &phrase)
{
    const QString lowered = text.toLower();
    UnitScore score;
    for (const QString &term : terms)
        score.count += countMatches(lowered, term, isWordTerm(term));
    // The phrase was folded to single spaces, so the text is folded as well; otherwise a line
    // break between two words would hide it. rankUnits drops units without a term anyway, so the
    // extra search is skipped for them.
    if (score.count > 0 && !phrase.isEmpty())
        score.wholeQuery = countMatches(lowered.simplified(), phrase, true) > 0;
    return score;
}

struct ScoredUnit
{
    qsizetype index = 0;
    UnitScore score;
};

// Units with at least one occurrence: those holding the whole query first, then most
// occurrences first, equal scores in list order; at most topK.
std::vector<ScoredUnit> rankUnits(const QList<Unit> &units, const QStringList &terms,
                                  const QString &phrase,
                                  const std::optional<QString> &excludeChapterId, int topK)
{
    std::vector<ScoredUnit> scored;
    if (topK <= 0)
        return scored;
    // i is the position in the full list, excluded units included; callers use it to look the unit
    // up again.
    for (qsizetype i = 0; i < units.size(); ++i) {
        const Unit &unit = units.at(i);
        if (excludeChapterId && unit.chapterId == *excludeChapterId)
            continue;
        const UnitScore score = unitScore(unit.text, terms, phrase);
        if (score.count > 0)
            scored.push_back(ScoredUnit { i, score });
    }
    // The whole phrase outranks the count: a unit holding it with 2 occurrences comes before a
    // unit with 9 and no phrase.
    std::stable_sort(scored.begin(), scored.end(), [](const ScoredUnit &a, const ScoredUnit &b) {
        if (a.score.wholeQuery != b.score.wholeQuery)
            return a.score.wholeQuery;
        return a.score.count > b.score.count;
    });
    if (scored.size() > size_t(topK))
        scored.resize(size_t(topK));
    return scored;
}

} // namespace

namespace LocalBookSearch {

// Hands out the word tokens first and the ideograph pairs after them, not in text order: "Qt 图书馆"
// gives qt, 图书, 书馆. The views point into the local lowered copy, which is gone when this call
// ends.
void visitDocTokens(const QString &text, const std::function<void(QStringView)> &visit)
{
    const QString lowered = text.toLower();
    forEachMatch(wordPattern(), lowered, visit);
    forEachMatch(ideographRunPattern(), lowered, [&visit](QStringView run) {
        // The run's characters are all single UTF-16 units (U+4E00 to U+9FA5).
        for (qsizetype i = 0; i + 1 < run.size(); ++i)
            visit(run.mid(i, 2));
    });
}

QStringList tokenizeDoc(const QString &text)
{
    QStringList tokens;
    visitDocTokens(text, [&tokens](QStringView token) { tokens.append(token.toString()); });
    return tokens;
}

// Splits the query, collects terms from the pieces and drops repeats, with short ideograph runs
// ahead of words and pairs. "Qt图书馆" gives 图书馆, qt, 图书, 书馆.
QStringList tokenize(const QString &query)
{
    // Pieces between whitespace and punctuation.
    QStringList pieces;
    qsizetype pieceStart = 0;
    const qsizetype n = query.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = query.at(i).unicode();
        qsizetype len = 1;
        if (query.at(i).isHighSurrogate() && i + 1 < n && query.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(query.at(i), query.at(i + 1));
            len = 2;
        }
        if (isQuerySeparator(c)) {
            if (i > pieceStart)
                pieces.append(query.mid(pieceStart, i - pieceStart));
            pieceStart = i + len;
        }
        i += len;
    }
    if (n > pieceStart)
        pieces.append(query.mid(pieceStart));

    const QRegularExpression words = wordPattern();
    const QRegularExpression runs = ideographRunPattern();
    QStringList wholeRuns;
    QStringList main;
    for (const QString &raw : std::as_const(pieces)) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        forEachMatch(words, piece.toLower(), [&main](QStringView w) { main.append(w.toString()); });
        forEachMatch(runs, piece, [&](QStringView run) {
            // A run of two is added here and again as its own pair; the seen set removes the
            // second. Runs of five or more survive only as pairs.
            if (run.size() <= 4)
                wholeRuns.append(run.toString());
            appendBigrams(run, main);
        });
    }

    QStringList terms;
    QSet<QString> seen;
    for (const QStringList *list : { &wholeRuns, &main }) {
        for (const QString &term : *list) {
            const QString key = term.toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            terms.append(term);
        }
    }
    // The cut falls at the end of the list, so words and pairs go before whole runs do.
    if (terms.size() > maxQueryTerms)
        terms.resize(maxQueryTerms);
    return terms;
}

// Looks for the earliest occurrence of any term and starts the snippet a third of len before it,
// measured in user-perceived characters. With len 120, a hit at character 100 gives characters 60
// to 179 behind an ellipsis; a hit at 30 gives the start of the text without one. With no hit the
// snippet also starts at 0.
QString snippetAround(const QString &text, const QStringList &terms, int len)
{
    const QString lowered = text.toLower();
    qsizetype hit = -1;
    for (const QString &term : terms) {
        if (term.isEmpty())
            continue;
        const qsizetype at = lowered.indexOf(term, 0, Qt::CaseSensitive);
        if (at >= 0 && (hit < 0 || at < hit))
            hit = at;
    }

    qsizetype start = 0;
    QString prefix;
    if (hit >= 0) {
        // hit is a position in the lowered copy, and lowering can change the number of UTF-16
        // units. Counting characters gives a distance that can be used on the original text.
        const qsizetype d = GraphemeWalk::count(QStringView(lowered).left(hit));
        start = d - len / 3;
        if (start <= 0)
            start = 0;
        else
            prefix = QString(QChar(0x2026));
    }

    // Cut characters start .. start + len of the original text.
    const qsizetype end = start + std::max(len, 0);
    qsizetype from = -1;
    qsizetype to = text.size();
    qsizetype index = 0;
    GraphemeWalk::forEach(text, [&](qsizetype pos, qsizetype) {
        if (index == start)
            from = pos;
        if (index == end)
            to = std::min(to, pos);
        ++index;
    });
    if (from < 0)
        return prefix; // the start lies past the end of the text
    return prefix + text.mid(from, std::max<qsizetype>(to - from, 0));
}

// Counts plain substrings without overlap and without regard to word boundaries, unlike
// countMatches; the caller has to lower both arguments, as countOccurrences does.
int countOccurrencesIn(const QString &loweredText, const QString &term)
{
    if (term.isEmpty())
        return 0;
    int count = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = loweredText.indexOf(term, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        ++count;
        from = at + term.size();
    }
    return count;
}

QList<UnitSearchHit> retrieveUnitHits(const QList<Unit> &orderedUnits, const QString &query,
                                      const std::optional<QString> &excludeChapterId, int topK)
{
    QList<UnitSearchHit> hits;
    const QStringList terms = tokenize(query);
    if (terms.isEmpty())
        return hits;
    for (const ScoredUnit &s :
         rankUnits(orderedUnits, terms, phraseOf(query), excludeChapterId, topK)) {
        const Unit &unit = orderedUnits.at(s.index);
        hits.append(UnitSearchHit { unit.uid, snippetAround(unit.text, terms, unitSnippetLength) });
    }
    return hits;
}

// Keeps two views of the hits: perQuery in rank order, with an entry for each query, even one
// without terms, and merged with one hit per unit.
UnitMultiResult retrieveUnitHitsMultiSync(const QList<Unit> &orderedUnits,
                                          const QStringList &queries,
                                          const std::optional<QString> &excludeChapterId, int topK)
{
    UnitMultiResult result;
    // Keyed by the unit's position, so two units that happen to share a uid stay two hits.
    QMap<qsizetype, UnitHit> merged;
    for (const QString &query : queries) {
        LocalQueryResult entry { query, {} };
        const QStringList terms = tokenize(query);
        if (!terms.isEmpty()) {
            for (const ScoredUnit &s :
                 rankUnits(orderedUnits, terms, phraseOf(query), excludeChapterId, topK)) {
                const Unit &unit = orderedUnits.at(s.index);
                UnitHit hit { unit.uid, snippetAround(unit.text, terms, unitSnippetLength),
                              qint64(s.index) };
                // A later query replaces the snippet of a unit already found. QMap orders by key,
                // so merged comes out in list order rather than by score.
                merged.insert(s.index, hit);
                entry.hits.append(std::move(hit));
            }
        }
        result.perQuery.append(std::move(entry));
    }
    result.merged = merged.values();
    return result;
}

QCoro::Task<UnitMultiResult> retrieveUnitHitsMulti(QList<Unit> orderedUnits, QStringList queries,
                                                   std::optional<QString> excludeChapterId,
                                                   int topK)
{
    // The future is made in a statement of its own: g++ 12 mishandles lambda temporaries
    // inside a co_await expression (their captures are destroyed twice).
    QFuture<UnitMultiResult> future
        = QtConcurrent::run([orderedUnits, queries, excludeChapterId, topK] {
              return retrieveUnitHitsMultiSync(orderedUnits, queries, excludeChapterId, topK);
          });
    UnitMultiResult result = co_await future;
    co_return result;
}

// Chunks and indexes the book's pages afresh on each call; content without pages gives no hits,
// even if it has units.
QList<PageHit> search(const QString &bookId, const QString &query, int topK)
{
    QList<PageHit> hits;
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content || !content->pages || content->pages->isEmpty())
        return hits;
    const QList<BookChunk> chunks = BookChunker::chunk(bookId, *content->pages);
    if (chunks.isEmpty())
        return hits;
    const QStringList terms = tokenize(query);
    if (terms.isEmpty())
        return hits;
    const BM25Index index(chunks);
    for (const BM25Index::Result &r : index.search(terms, topK))
        hits.append(PageHit { r.page, r.snippet });
    return hits;
}

bool isCountingQuestion(const QString &query)
{
    static const QStringList triggers { QStringLiteral(u"几次"),     QStringLiteral(u"几个"),
                                        QStringLiteral(u"多少次"),   QStringLiteral(u"频次"),
                                        QStringLiteral(u"出现次数"), QStringLiteral(u"次数") };
    const QString lowered = query.toLower();
    return std::any_of(triggers.begin(), triggers.end(),
                       [&lowered](const QString &t) { return lowered.contains(t); });
}

// Tries curly quotes, then straight quotes, then strips the question's filler words, so an
// explicit quotation wins: “孔子”出现几次 gives 孔子.
QString counterKeyword(const QString &query)
{
    const qsizetype openCurly = query.indexOf(QChar(0x201C));
    const qsizetype closeCurly = query.indexOf(QChar(0x201D));
    if (openCurly >= 0 && closeCurly >= 0 && openCurly + 1 <= closeCurly)
        return query.mid(openCurly + 1, closeCurly - openCurly - 1);

    const qsizetype firstStraight = query.indexOf(QLatin1Char('"'));
    const qsizetype lastStraight = query.lastIndexOf(QLatin1Char('"'));
    // A lone quote has equal first and last positions, fails this test and leaves the work to the
    // fillers.
    if (firstStraight >= 0 && lastStraight >= 0 && firstStraight + 1 <= lastStraight)
        return query.mid(firstStraight + 1, lastStraight - firstStraight - 1);

    // Order matters: longer phrases precede the shorter ones they contain. 请问孔子出现了几次？ loses 出现了几次,
    // then ？, then 请问, and leaves 孔子; removing 出现 first would leave 了几次 behind.
    static const QStringList fillers {
        QStringLiteral(u"出现几次"),
        QStringLiteral(u"出现了几次"),
        QStringLiteral(u"有几个"),
        QStringLiteral(u"共几个"),
        QStringLiteral(u"出现了多少次"),
        QStringLiteral(u"多少次"),
        QStringLiteral(u"的频次"),
        QStringLiteral(u"频次"),
        QStringLiteral(u"出现次数"),
        QStringLiteral(u"？"),
        QStringLiteral(u"?"),
        QStringLiteral(u"请问"),
        QStringLiteral(u"次数"),
        QStringLiteral(u"出现"),
    };
    QString keyword = query;
    for (const QString &filler : fillers)
        keyword.remove(filler, Qt::CaseSensitive);
    return keyword.trimmed();
}

// Looks at the pages one by one, so a term broken across two pages is not counted. Pages without
// the term get no entry in pageDistribution, and the entries add up to totalCount.
CountResult countOccurrences(const QString &bookId, const QString &term)
{
    CountResult result;
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content || !content->pages || content->pages->isEmpty())
        return result;
    const QString loweredTerm = term.toLower();
    for (const BookPageText &page : *content->pages) {
        const int count = countOccurrencesIn(page.text.toLower(), loweredTerm);
        if (count > 0) {
            result.totalCount += count;
            result.pageDistribution[page.page] += count;
        }
    }
    return result;
}

// Answers only a counting question whose keyword has at least two characters; a keyword that does
// not occur still gets an answer, with 0 and "None".
std::optional<QString> getCounterSnippet(const QString &bookId, const QString &query)
{
    if (!isCountingQuestion(query))
        return std::nullopt;
    const QString keyword = counterKeyword(query);
    if (GraphemeWalk::count(keyword) < 2)
        return std::nullopt;

    const CountResult count = countOccurrences(bookId, keyword);
    QString distribution;
    if (count.pageDistribution.isEmpty()) {
        distribution = QCoreApplication::translate("LocalBookSearch", "None");
    } else {
        QStringList entries;
        for (auto it = count.pageDistribution.cbegin(); it != count.pageDistribution.cend(); ++it)
            entries.append(QStringLiteral(u"第 %1 页 (%2 次)").arg(it.key()).arg(it.value()));
        distribution = entries.join(QStringLiteral(", "));
    }
    //: The exact-count answer; %1 the keyword, %2 the total, %3 the count per page.
    const QString format
        = QCoreApplication::translate("LocalBookSearch",
                                      "[Exact Count]\nKeyword \"%1\" appeared %2 times in this "
                                      "file. Page distribution: %3");
    // One call fills the three places together, so a keyword such as "%2" is shown as it is.
    return format.arg(keyword, QString::number(count.totalCount), distribution);
}

} // namespace LocalBookSearch

} // namespace folivo
