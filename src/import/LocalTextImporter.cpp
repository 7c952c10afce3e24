#include "import/LocalTextImporter.h"

#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/LocalTextImportError.h"
#include "import/TextBookAssembly.h"
#include "library/store/LocalBookStore.h"
#include "platform/RegexCache.h"
#include "platform/TextCount.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <optional>

namespace folivo {

namespace LocalTextImporter {

namespace {

const QRegularExpression &headingExpression()
{
    static const QRegularExpression re = RegexCache::get(
        QStringLiteral("^(卷[〇一二三四五六七八九十百千0-9]+|第[〇一二三四五六七八九十百千0-9]+["
                       "章节篇回卷])([^，。、；！？….,!?]*)$"));
    return re;
}

const QRegularExpression &pageNumberExpression()
{
    static const QRegularExpression re
        = RegexCache::get(QStringLiteral("^[-—─\\s]{0,4}\\d{1,5}[-—─\\s]{0,4}$"));
    return re;
}

bool isTrailingBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x3000);
}

// Characters a regular expression may take for a line break, before which
// "$" also matches.
bool mayEndInLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A page-number line holds at most 4 + 5 + 4 characters, digits of two
// code units included; longer lines never match the expression, nor do
// lines with an ASCII letter or mark other than "-" (short lines such as
// Markdown headings are common, and the expression costs more than a look).
bool mayBePageNumberLine(QStringView line)
{
    if (line.size() > 4 + 5 * 2 + 4)
        return false;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u > 0x20 && u < 0x7F && u != u'-' && !(u >= u'0' && u <= u'9'))
            return false;
    }
    return true;
}

// The white space "\s" stands for in the expressions here, outside ASCII.
bool isWideWhiteSpace(char16_t u)
{
    return u == 0x85 || u == 0xA0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x200A)
        || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool isAsciiWhiteSpace(char16_t u) { return u == ' ' || (u >= 0x09 && u <= 0x0D); }

enum class Collapse { Unchanged, Changed, Undecided };

// Replaces each run of white space with one space, as the expression "\s+"
// does, in one pass and into `out` only when something changes. Undecided
// when the block holds white space outside ASCII or a lone surrogate: the
// expression decides those.
Collapse collapseWhiteSpace(QStringView block, QString &out)
{
    const char16_t *const begin = block.utf16();
    const char16_t *const end = begin + block.size();
    const char16_t *firstChange = nullptr;
    for (const char16_t *p = begin; p != end; ++p) {
        const char16_t u = *p;
        if (u < 0x80) {
            if (!firstChange && isAsciiWhiteSpace(u)
                && (u != ' ' || (p + 1 != end && isAsciiWhiteSpace(p[1]))))
                firstChange = p;
            continue;
        }
        if (isWideWhiteSpace(u))
            return Collapse::Undecided;
        if (QChar::isHighSurrogate(u) && p + 1 != end && QChar::isLowSurrogate(p[1]))
            ++p;
        else if (QChar::isSurrogate(u))
            return Collapse::Undecided;
    }
    if (!firstChange)
        return Collapse::Unchanged;
    out.clear();
    out.reserve(block.size());
    out.append(QStringView(begin, firstChange - begin));
    bool inRun = false;
    for (const char16_t *p = firstChange; p != end; ++p) {
        if (isAsciiWhiteSpace(*p)) {
            if (!inRun)
                out.append(QLatin1Char(' '));
            inRun = true;
        } else {
            out.append(QChar(*p));
            inRun = false;
        }
    }
    return Collapse::Changed;
}

bool isSentenceEnd(QStringView cluster)
{
    if (cluster.size() != 1)
        return false;
    switch (cluster.front().unicode()) {
    case u'。':
    case u'!':
    case u'?':
    case u';':
    case u'…':
    case u'！':
    case u'？':
    case u'；':
        return true;
    default:
        return false;
    }
}

// The grapheme boundaries of a text, as QTextBoundaryFinder gives them. In
// ASCII without a carriage return (the one pair that joins, CR LF) every
// unit is a grapheme of its own, and the finder's table of every unit's
// properties is not built: a text without line breaks is split this way
// over its whole length.
class Graphemes
{
public:
    explicit Graphemes(QStringView text)
        : m_size(text.size())
    {
        const bool simple = std::all_of(text.begin(), text.end(),
                                        [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
        if (!simple)
            m_finder.emplace(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    }
    // The next boundary, or -1 after the end.
    qsizetype next()
    {
        if (m_finder)
            return m_finder->toNextBoundary();
        return m_at < m_size ? ++m_at : -1;
    }

private:
    qsizetype m_size;
    qsizetype m_at = 0;
    std::optional<QTextBoundaryFinder> m_finder;
};

// Cuts one sentence longer than `limit` graphemes into pieces of at most
// `limit`: after the white space that follows the last full stop within the
// limit, else after the last white space in the piece's second half, else at
// the limit itself. One pass over the text; the pieces join to the sentence.
void cutLongPiece(QStringView sentence, int limit, QStringList &pieces)
{
    struct Mark
    {
        qsizetype offset = -1; // where the next piece would start
        qsizetype graphemes = 0; // graphemes of the piece before it
    };
    auto append = [&](QStringView piece) {
        if (!piece.isEmpty())
            pieces.append(piece.toString());
    };
    Graphemes finder(sentence);
    qsizetype pieceStart = 0;
    qsizetype count = 0; // graphemes since pieceStart
    Mark fullStop;
    Mark space;
    bool afterFullStop = false;
    qsizetype start = 0;
    for (qsizetype end = finder.next(); end != -1; end = finder.next()) {
        if (count == limit) {
            // This grapheme would pass the limit: cut before it.
            const Mark cut = fullStop.offset > pieceStart                   ? fullStop
                : space.offset > pieceStart && space.graphemes * 2 >= limit ? space
                                                                            : Mark { start, count };
            append(sentence.mid(pieceStart, cut.offset - pieceStart));
            pieceStart = cut.offset;
            count -= cut.graphemes;
            for (Mark *mark : { &fullStop, &space }) {
                if (mark->offset > cut.offset)
                    mark->graphemes -= cut.graphemes;
                else
                    *mark = {};
            }
        }
        ++count;
        const QStringView cluster = sentence.mid(start, end - start);
        const bool blank = cluster.size() == 1 && cluster.front().isSpace();
        if (blank) {
            space = { end, count };
            if (afterFullStop)
                fullStop = { end, count };
        }
        afterFullStop = cluster.size() == 1 && cluster.front() == u'.';
        start = end;
    }
    append(sentence.mid(pieceStart));
}

// Decodes strictly: any invalid sequence fails the whole text.
std::optional<QString> decodeStrict(const QByteArray &bytes, QStringDecoder decoder)
{
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Whether bytes that GB 18030 reads read as Chinese. Chinese text keeps
// nearly all of its two-byte characters among GB 2312's characters and
// symbols; the bytes of another encoding read as GB 18030 (Shift_JIS kana
// above all) fall mostly on rare and user-defined characters, which would
// store the book as unreadable, unsearchable signs.
bool readsAsChinese(const QByteArray &bytes)
{
    qsizetype common = 0;
    qsizetype other = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes.at(i));
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const auto trail = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes.at(i + 1)) : 0;
        if (trail >= 0x30 && trail <= 0x39) { // a four-byte sequence
            ++other;
            i += 4;
            continue;
        }
        const bool gb2312 = trail >= 0xA1 && trail <= 0xFE
            && ((lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7));
        ++(gb2312 ? common : other);
        i += 2;
    }
    return common >= 4 * other;
}

Error readError(const QFile &file)
{
    return Error(QStringLiteral("folivo.file"), int(file.error()),
                 QCoreApplication::translate("LocalTextImporter", "The file cannot be read."));
}

} // namespace

std::optional<QString> decodeText(const QByteArray &bytes)
{
    // Checked before anything is decoded, so bytes that are not UTF-8 never
    // become a throw-away string. A byte-order mark is kept as U+FEFF here;
    // normalisation removes it.
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    // GB 18030 covers GBK and GB 2312, the usual encodings of Chinese text files.
    if (auto text = decodeStrict(bytes, QStringDecoder("GB18030", QStringDecoder::Flag::Stateless)))
        return readsAsChinese(bytes) ? text : std::nullopt;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7f)
            return std::nullopt;
    }
    return QString::fromLatin1(bytes);
}

bool isPageNumberLine(const QString &line) { return pageNumberExpression().match(line).hasMatch(); }

bool isHeadingLine(const QString &trimmedLine)
{
    // The anchored expression rejects almost every line at its first
    // character, so it runs before the length count.
    return headingExpression().match(trimmedLine).hasMatch()
        && TextCount::graphemes(trimmedLine) <= maxHeadingLength;
}

QString normalizeText(const QString &input) { return normalizeText(QString(input)); }

QString normalizeText(QString &&input)
{
    // Worked in the text's own buffer: every step only removes characters,
    // so what is kept moves towards the front and never passes what is still
    // to be read. A large book is not held a second time.
    QString text = std::move(input);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.contains(QLatin1Char('\r')))
        text.replace(RegexCache::get(QStringLiteral("\\r\\n?")), QStringLiteral("\n"));

    // One pass over the lines of the text, without a string per line: most
    // lines need neither expression below, and books have many lines.
    const QRegularExpression trailing = RegexCache::get(QStringLiteral("[ \\t\\x{3000}]+$"));
    // The expressions match nothing in a text with a lone surrogate; such a
    // text goes through them line by line so that it keeps what they keep.
    const bool wellFormed = QtPrivate::isValidUtf16(text);
    const qsizetype size = text.size();
    QChar *const data = text.data();
    qsizetype written = 0;
    qsizetype start = 0;
    bool first = true;
    while (true) {
        const qsizetype newline = QStringView(data, size).indexOf(QLatin1Char('\n'), start);
        const qsizetype end = newline < 0 ? size : newline;
        QStringView line(data + start, end - start);
        QString slow;
        if (!line.isEmpty() && (!wellFormed || mayEndInLineBreak(line.back()))) {
            // "$" may also match before a final line break of another kind:
            // the expression decides.
            slow = line.toString();
            slow.remove(trailing);
            line = slow;
        } else {
            while (!line.isEmpty() && isTrailingBlank(line.back()))
                line.chop(1);
        }
        if (line.isEmpty() || !mayBePageNumberLine(line) || !isPageNumberLine(line.toString())) {
            // `written` is at most `start - 1` here (each line read took its
            // line break too), so the line break and the line fit behind
            // what is still to be read.
            if (!first)
                data[written++] = QLatin1Char('\n');
            if (!line.isEmpty())
                std::memmove(data + written, line.data(), size_t(line.size()) * sizeof(QChar));
            written += line.size();
            first = false;
        }
        if (newline < 0)
            break;
        start = newline + 1;
    }
    text.truncate(written);
    if (text.contains(QStringLiteral("\n\n\n")))
        text.replace(RegexCache::get(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n"));
    return std::move(text).trimmed();
}

namespace {

// The pieces of a text longer than `limit` code units (see splitLongText);
// nothing when it has no more than `limit` characters and stays whole.
QStringList splitLongView(QStringView text, int limit)
{

    // The sentences, as ranges of the text with their length in graphemes:
    // no copy of the text is made while it is measured.
    struct Sentence
    {
        qsizetype start = 0;
        qsizetype end = 0;
        qsizetype length = 0;
    };
    QList<Sentence> sentences;
    Sentence current;
    qsizetype total = 0;
    {
        Graphemes finder(text);
        qsizetype start = 0;
        for (qsizetype end = finder.next(); end != -1; end = finder.next()) {
            ++current.length;
            ++total;
            current.end = end;
            if (isSentenceEnd(text.mid(start, end - start))) {
                sentences.append(current);
                current = { end, end, 0 };
            }
            start = end;
        }
    }
    if (total <= limit)
        return {};
    if (current.length > 0)
        sentences.append(current);

    QStringList pieces;
    Sentence piece;
    auto flush = [&] {
        if (piece.length > limit)
            cutLongPiece(text.mid(piece.start, piece.end - piece.start), limit, pieces);
        else
            pieces.append(text.mid(piece.start, piece.end - piece.start).toString());
    };
    for (const Sentence &sentence : std::as_const(sentences)) {
        if (piece.length > 0 && piece.length + sentence.length > limit) {
            flush();
            piece = {};
        }
        if (piece.length == 0)
            piece.start = sentence.start;
        piece.end = sentence.end;
        piece.length += sentence.length;
    }
    if (piece.end > piece.start)
        flush();
    return pieces;
}

} // namespace

QStringList splitLongText(const QString &text, int limit)
{
    // A text never has more graphemes than code units.
    if (text.size() <= limit)
        return { text };
    QStringList pieces = splitLongView(text, limit);
    return pieces.isEmpty() ? QStringList { text } : pieces;
}

namespace {

// Where the next "\n\n" starts, at `from` or after; -1 when there is none.
// Found through the line breaks: a search for the two-character string costs
// more than a short paragraph, and texts of one-line paragraphs have many.
qsizetype indexOfBlankLine(QStringView text, qsizetype from)
{
    for (;;) {
        const qsizetype at = text.indexOf(QLatin1Char('\n'), from);
        if (at < 0 || at + 1 >= text.size())
            return -1;
        if (text[at + 1] == QLatin1Char('\n'))
            return at;
        from = at + 1;
    }
}

// A block of two or more lines, each of them short (a poem's title, its
// author and its verses, a list of names), is set as its lines: joined into
// one run they would read as one sentence.
constexpr qsizetype shortLineLength = 24;

bool keepsItsLines(QStringView block)
{
    if (!block.contains(QLatin1Char('\n')))
        return false;
    int lines = 0;
    for (const QStringView line : block.tokenize(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (TextCount::graphemes(trimmed.toString()) > shortLineLength)
            return false;
        ++lines;
    }
    return lines >= 2;
}

// The block's lines, each with its white space collapsed, one a line.
QString linesOf(QStringView block)
{
    const QRegularExpression spaces = RegexCache::get(QStringLiteral("\\s+"));
    QStringList lines;
    for (const QStringView line : block.tokenize(QLatin1Char('\n'))) {
        QString text = line.trimmed().toString();
        text.replace(spaces, QStringLiteral(" "));
        if (!text.isEmpty())
            lines.append(text);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QStringList splitParagraphs(QStringView body)
{
    const QRegularExpression spaces = RegexCache::get(QStringLiteral("\\s+"));
    QStringList paragraphs;
    // Every block but the last ends at two line breaks, so this many at most
    // (more only where a long block is cut): the list is not moved while it
    // grows, and room never written costs no memory.
    paragraphs.reserve(body.count(QLatin1Char('\n')) / 2 + 1);
    QString changed;
    qsizetype start = 0;
    // Blocks are views of the body; one is copied only when its white space
    // changes or it becomes a unit.
    while (start <= body.size()) {
        qsizetype end = indexOfBlankLine(body, start);
        if (end < 0)
            end = body.size();
        QStringView block = body.mid(start, end - start);
        start = end + 2;
        if (keepsItsLines(block)) {
            changed = linesOf(block);
            block = changed;
        } else {
            switch (collapseWhiteSpace(block, changed)) {
            case Collapse::Unchanged:
                break;
            case Collapse::Changed:
                block = changed;
                break;
            case Collapse::Undecided:
                changed = block.toString();
                changed.replace(spaces, QStringLiteral(" "));
                block = changed;
                break;
            }
        }
        block = block.trimmed();
        if (block.isEmpty())
            continue;
        const QStringList pieces
            = block.size() <= paragraphLimit ? QStringList() : splitLongView(block, paragraphLimit);
        if (pieces.isEmpty()) {
            paragraphs.append(block.toString());
            continue;
        }
        for (const QString &piece : pieces) {
            const QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                paragraphs.append(trimmed);
        }
    }
    return paragraphs;
}

QString decodeHTMLEntities(const QString &input)
{
    static const std::pair<QLatin1String, QChar> named[] = {
        { QLatin1String("&amp;"), QChar(u'&') },    { QLatin1String("&nbsp;"), QChar(u' ') },
        { QLatin1String("&lt;"), QChar(u'<') },     { QLatin1String("&gt;"), QChar(u'>') },
        { QLatin1String("&quot;"), QChar(u'"') },   { QLatin1String("&apos;"), QChar(u'\'') },
        { QLatin1String("&cent;"), QChar(0x00A2) }, { QLatin1String("&pound;"), QChar(0x00A3) },
        { QLatin1String("&yen;"), QChar(0x00A5) },  { QLatin1String("&euro;"), QChar(0x20AC) },
        { QLatin1String("&copy;"), QChar(0x00A9) }, { QLatin1String("&reg;"), QChar(0x00AE) },
    };
    QString text = input;
    for (const auto &[entity, replacement] : named)
        text.replace(entity, QString(replacement));

    // One pass over the references of the text as it stands now; what a
    // replacement inserts is never looked at again.
    const QRegularExpression reference = RegexCache::get(QStringLiteral("&#(x)?([0-9a-fA-F]+);"));
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int base = match.capturedLength(1) > 0 ? 16 : 10;
        bool ok = false;
        const uint value = match.capturedView(2).toUInt(&ok, base);
        // U+0000 would end the text for many readers of it (and is not a
        // character a book means); it stays as written, like surrogates.
        if (!ok || value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            continue;
        out += QStringView(text).mid(copied, match.capturedStart(0) - copied);
        const char32_t scalar = value;
        out += QString::fromUcs4(&scalar, 1);
        copied = match.capturedEnd(0);
    }
    out += QStringView(text).mid(copied);
    return out;
}

namespace {

// The chapters of a normalised text: cut at heading lines, or one "Full
// Text" chapter when there is none. Works on views of the text: a line
// becomes a string only when it may be a heading.
QList<TextBookAssembly::RawChapter> chapters(const QString &text)
{
    const QStringView all(text);
    QList<TextBookAssembly::RawChapter> raw;
    std::optional<QStringView> openHeading;
    qsizetype bodyStart = 0;
    // Text that opened no chapter of its own: the lines before the first
    // heading, and a heading with no body before the next one. It goes to
    // the next chapter, before its heading, or at the end to the last one,
    // so that every line of the book is read; the heading lines stand as
    // the first paragraph of their chapters.
    QStringList carried;
    auto closeChapter = [&](qsizetype end) {
        const QStringView body
            = end > bodyStart ? all.mid(bodyStart, end - bodyStart) : QStringView();
        if (!openHeading) {
            carried = splitParagraphs(body);
            return;
        }
        const QString title = openHeading->trimmed().toString();
        QStringList paragraphs = splitParagraphs(body);
        carried.append(title);
        if (paragraphs.isEmpty())
            return;
        paragraphs = carried + paragraphs;
        carried.clear();
        raw.append({ title, std::move(paragraphs) });
    };
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype newline = all.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = newline < 0 ? all.size() : newline;
        const QStringView line = all.mid(start, end - start);
        const QStringView trimmed = line.trimmed();
        // Every heading starts with one of these two characters.
        if (!trimmed.isEmpty()
            && (trimmed.front() == QChar(0x5377) || trimmed.front() == QChar(0x7B2C))
            && isHeadingLine(trimmed.toString())) {
            // The body ends before the line break ahead of the heading.
            closeChapter(start - 1);
            openHeading = line;
            bodyStart = end + 1;
        }
        if (newline < 0)
            break;
        start = newline + 1;
    }
    if (openHeading) {
        closeChapter(all.size());
        if (!raw.isEmpty())
            raw.last().paragraphs.append(carried);
    } else {
        raw.append({ TextBookAssembly::fullTextTitle(), splitParagraphs(all) });
    }
    return raw;
}

} // namespace

Expected<BookContentResponse> importText(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &givenBookId)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return readError(file);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return readError(file);
    file.close();
    if (bytes.isEmpty())
        return makeLocalTextImportError(LocalTextImportError::Empty);

    // Each stage's input goes as soon as the next holds the text, so a large
    // book is held about twice at most, not once per stage.
    std::optional<QString> decoded = decodeText(bytes);
    bytes = QByteArray();
    if (!decoded)
        return makeLocalTextImportError(LocalTextImportError::CannotDecode);

    const Expected<QString> bookId = ImportIdentity::resolveBookId(filePath, givenBookId);
    if (!bookId)
        return bookId.error();

    if (!ImportProgress::reached(0.2))
        return ImportProgress::cancelledError();
    QString text = normalizeText(std::move(*decoded));
    decoded.reset();
    if (!ImportProgress::reached(0.35))
        return ImportProgress::cancelledError();
    QList<TextBookAssembly::RawChapter> raw = chapters(text);
    text = QString();
    if (!ImportProgress::reached(0.7))
        return ImportProgress::cancelledError();

    const TextBookAssembly::Numbered numbered = TextBookAssembly::number(*bookId, raw);
    if (numbered.units.isEmpty())
        return makeLocalTextImportError(LocalTextImportError::Empty);

    TextBookAssembly::StoreRequest request;
    request.filePath = filePath;
    request.fileName = fileName;
    request.bookId = *bookId;
    request.notifySync = !givenBookId.has_value();
    request.format = fileName.toLower().endsWith(QStringLiteral(".md")) ? QStringLiteral("md")
                                                                        : QStringLiteral("txt");
    request.copyFormat = QStringLiteral("txt");
    request.storedCopyPath = LocalBookStore::txtPath(*bookId);
    return TextBookAssembly::store(request, numbered);
}

} // namespace LocalTextImporter

} // namespace folivo
