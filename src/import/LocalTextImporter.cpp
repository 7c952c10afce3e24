#include "import/LocalTextImporter.h"

#include "import/LocalTextImportError.h"
#include "import/TextBookAssembly.h"
#include "library/store/LocalBookStore.h"
#include "platform/RegexCache.h"
#include "platform/TextCount.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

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
// code units included; longer lines never match the expression.
bool mayBePageNumberLine(QStringView line) { return line.size() <= 4 + 5 * 2 + 4; }

// True when replacing runs of white space with one space could change the
// block: a white-space character other than the plain space, two spaces in a
// row, or any character outside ASCII (Unicode has spaces of its own).
bool mayHaveWhiteSpaceRuns(QStringView block)
{
    QChar previous;
    for (const QChar c : block) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7F || (u == ' ' && previous == QLatin1Char(' ')))
            return true;
        previous = c;
    }
    return false;
}

bool isSentenceEnd(QStringView cluster)
{
    static const QString ends = QStringLiteral("。!?;…！？；");
    return cluster.size() == 1 && ends.contains(cluster.front());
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
        return text;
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

QString normalizeText(const QString &input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.contains(QLatin1Char('\r')))
        text.replace(RegexCache::get(QStringLiteral("\\r\\n?")), QStringLiteral("\n"));

    // One pass over the lines of the text, without a string per line: most
    // lines need neither expression below, and books have many lines.
    const QRegularExpression trailing = RegexCache::get(QStringLiteral("[ \\t\\x{3000}]+$"));
    QString joined;
    joined.reserve(text.size());
    const QStringView all(text);
    // The expressions match nothing in a text with a lone surrogate; such a
    // text goes through them line by line so that it keeps what they keep.
    const bool wellFormed = QtPrivate::isValidUtf16(all);
    qsizetype start = 0;
    bool first = true;
    while (true) {
        const qsizetype newline = all.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = newline < 0 ? all.size() : newline;
        QStringView line = all.mid(start, end - start);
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
            if (!first)
                joined += QLatin1Char('\n');
            joined += line;
            first = false;
        }
        if (newline < 0)
            break;
        start = newline + 1;
    }
    if (joined.contains(QStringLiteral("\n\n\n")))
        joined.replace(RegexCache::get(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n"));
    return joined.trimmed();
}

QStringList splitLongText(const QString &text, int limit)
{
    // A text never has more graphemes than code units.
    if (text.size() <= limit || TextCount::graphemes(text) <= limit)
        return { text };

    struct Sentence
    {
        QString text;
        qsizetype length = 0;
    };
    QList<Sentence> sentences;
    Sentence current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        current.text += cluster;
        ++current.length;
        start = end;
        if (isSentenceEnd(cluster)) {
            sentences.append(current);
            current = {};
        }
    }
    if (!current.text.isEmpty())
        sentences.append(current);

    QStringList pieces;
    Sentence piece;
    for (const Sentence &sentence : std::as_const(sentences)) {
        if (piece.length > 0 && piece.length + sentence.length > limit) {
            pieces.append(piece.text);
            piece = {};
        }
        piece.text += sentence.text;
        piece.length += sentence.length;
    }
    if (!piece.text.isEmpty())
        pieces.append(piece.text);
    return pieces;
}

QStringList splitParagraphs(const QString &body)
{
    const QRegularExpression spaces = RegexCache::get(QStringLiteral("\\s+"));
    QStringList paragraphs;
    for (QString block : body.split(QStringLiteral("\n\n"))) {
        if (mayHaveWhiteSpaceRuns(block))
            block.replace(spaces, QStringLiteral(" "));
        block = block.trimmed();
        if (block.isEmpty())
            continue;
        for (const QString &piece : splitLongText(block, paragraphLimit)) {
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

Expected<BookContentResponse> importText(const QString &filePath, const QString &fileName,
                                         const std::optional<QString> &givenBookId)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return readError(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return readError(file);
    file.close();
    if (bytes.isEmpty())
        return makeLocalTextImportError(LocalTextImportError::Empty);

    const std::optional<QString> decoded = decodeText(bytes);
    if (!decoded)
        return makeLocalTextImportError(LocalTextImportError::CannotDecode);

    const Expected<QString> bookId = TextBookAssembly::resolveBookId(filePath, givenBookId);
    if (!bookId)
        return bookId.error();

    const QString text = normalizeText(*decoded);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<TextBookAssembly::RawChapter> raw;
    std::optional<qsizetype> openHeading;
    qsizetype bodyStart = 0;
    auto closeChapter = [&](qsizetype end) {
        if (!openHeading)
            return;
        const QString body = lines.mid(bodyStart, end - bodyStart).join(QLatin1Char('\n'));
        raw.append({ lines.at(*openHeading).trimmed(), splitParagraphs(body) });
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isHeadingLine(lines.at(i).trimmed()))
            continue;
        closeChapter(i);
        openHeading = i;
        bodyStart = i + 1;
    }
    if (openHeading)
        closeChapter(lines.size());
    else
        raw.append({ TextBookAssembly::fullTextTitle(), splitParagraphs(text) });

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
