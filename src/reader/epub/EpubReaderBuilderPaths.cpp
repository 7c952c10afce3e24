/*
 * Turns references in a book's documents into archive paths, archive paths into anchor ids, and
 * raw bytes into text. resolveArchivePath drops the fragment and query, undoes percent escapes and
 * folds the segments onto the folder of the referring file; fileAnchorId puts a fixed prefix
 * before the slug of such a path. Nothing here keeps state between calls, and a reference or text
 * that cannot be used comes back as no value.
 */
#include "reader/epub/EpubReaderBuilder.h"

#include "reader/epub/EpubSanitizer.h"

#include <QStringDecoder>

#include <cctype>

// The archive paths and anchors of the reader document, and the decoding of
// the book's documents.
namespace folivo {

namespace EpubReaderBuilder {

namespace {

QString percentDecoded(const QString &text, bool *ok)
{
    *ok = true;
    // Text without a percent sign skips the round trip through UTF-8.
    if (!text.contains(u'%'))
        return text;
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // An escape needs two hex digits after the sign: in "a%2" the index i + 2 is 3, already
        // the size, so the whole text comes back undecoded.
        if (i + 2 >= utf8.size() || !isxdigit(uchar(utf8[i + 1]))
            || !isxdigit(uchar(utf8[i + 2]))) {
            *ok = false;
            return text;
        }
        const int v = utf8.mid(i + 1, 2).toInt(nullptr, 16);
        bytes.append(char(v));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        *ok = false;
        return text;
    }
    return decoded;
}

} // namespace

std::optional<QString> decodedUtf8(const QByteArray &utf8)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<QString> resolveArchivePath(const QString &reference, const QString &relativeTo)
{
    if (!EpubSanitizer::isAllowedURL(reference)
        || reference.startsWith(u"data:", Qt::CaseInsensitive))
        return std::nullopt;
    QString ref = reference;
    // Fragment and query go before decoding, so an escaped %23 or %3F stays part of the file name.
    if (const qsizetype h = ref.indexOf(u'#'); h >= 0)
        ref.truncate(h);
    if (const qsizetype q = ref.indexOf(u'?'); q >= 0)
        ref.truncate(q);
    bool ok = false;
    // The flag needs no test: on failure the text comes back as it was and is looked up literally.
    ref = percentDecoded(ref, &ok);
    if (ref.isEmpty())
        return std::nullopt;
    QStringList dirs;
    if (ref.startsWith(u'/')) {
        ref.remove(0, 1);
    } else {
        // "../img/a.png" seen from "OEBPS/text/ch1.xhtml" starts with OEBPS and text, loses text
        // to the "..", and ends as "OEBPS/img/a.png".
        dirs = relativeTo.split(u'/', Qt::SkipEmptyParts);
        if (!dirs.isEmpty())
            dirs.removeLast();
    }
    for (const QString &segment : ref.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            // A ".." at the archive root is ignored, so no path climbs above it.
            if (!dirs.isEmpty())
                dirs.removeLast();
            continue;
        }
        dirs.append(segment);
    }
    if (dirs.isEmpty())
        return std::nullopt;
    return dirs.join(u'/');
}

QString slug(const QString &path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size();) {
        char32_t cp = path[i].unicode();
        qsizetype width = 1;
        // A surrogate pair is judged as one character and gives at most one underscore:
        // "text/ch1.xhtml" becomes "text_ch1_xhtml".
        if (path[i].isHighSurrogate() && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(path[i], path[i + 1]);
            width = 2;
        }
        if (QChar::isLetterOrNumber(cp))
            out += QStringView(path).mid(i, width);
        else
            out += u'_';
        i += width;
    }
    return out;
}

QString fileAnchorId(const QString &internalPath)
{
    return u"folivo-file-"_qs + slug(internalPath);
}

} // namespace EpubReaderBuilder

} // namespace folivo
