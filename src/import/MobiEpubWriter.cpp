#include "import/MobiEpubWriter.h"

#include "import/LocalTextImporter.h"
#include "import/MobiBook.h"
#include "platform/RegexCache.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>
#include <QXmlStreamReader>

#include <mobi.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>

namespace folivo {

namespace {

const QString domain = QStringLiteral("folivo.import.mobiConversion");

Error conversionError(int code, const QString &text) { return Error(domain, code, text); }

QString escapedXml(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return text;
}

// Old MOBI books may be stored in Windows-1252; the EPUB carries UTF-8.
QByteArray asUtf8(const QByteArray &bytes)
{
    if (bytes.isValidUtf8())
        return bytes;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return QString(cp1252.decode(bytes)).toUtf8();
    return QString::fromLatin1(bytes).toUtf8();
}

struct RawmlDeleter
{
    void operator()(MOBIRawml *rawml) const { mobi_free_rawml(rawml); }
};

struct Entry
{
    QString path; // inside OEBPS/
    QString id;
    QString mediaType;
    QByteArray bytes;
    bool spine = false;
    bool cover = false;
};

QString partName(const char *prefix, size_t uid, const char *extension)
{
    return QStringLiteral("%1%2.%3")
        .arg(QLatin1String(prefix))
        .arg(qulonglong(uid), 5, 10, QLatin1Char('0'))
        .arg(QLatin1String(extension));
}

QByteArray partBytes(const MOBIPart *part)
{
    return QByteArray(reinterpret_cast<const char *>(part->data), qsizetype(part->size));
}

QByteArray packageDocument(const MobiBook &book, const QList<Entry> &entries)
{
    QString opf;
    opf += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                          "unique-identifier=\"uid\">\n"
                          "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n");
    opf += QStringLiteral("<dc:identifier id=\"uid\">urn:uuid:%1</dc:identifier>\n")
               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (const auto title = book.title(); title && !title->trimmed().isEmpty())
        opf += QStringLiteral("<dc:title>%1</dc:title>\n").arg(escapedXml(title->trimmed()));
    if (const auto author = book.author(); author && !author->trimmed().isEmpty())
        opf += QStringLiteral("<dc:creator>%1</dc:creator>\n").arg(escapedXml(author->trimmed()));
    const auto language = book.language();
    opf += QStringLiteral("<dc:language>%1</dc:language>\n")
               .arg(escapedXml(language && !language->isEmpty() ? *language
                                                                : QStringLiteral("und")));
    for (const Entry &e : entries) {
        if (e.cover)
            opf += QStringLiteral("<meta name=\"cover\" content=\"%1\"/>\n").arg(e.id);
    }
    opf += QStringLiteral("</metadata>\n<manifest>\n");
    for (const Entry &e : entries) {
        opf += QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>\n")
                   .arg(e.id, escapedXml(e.path), e.mediaType,
                        e.cover ? QStringLiteral(" properties=\"cover-image\"") : QString());
    }
    // The page direction the book records travels on the spine, where the
    // EPUB import reads it.
    const std::optional<QString> direction = book.pageProgressionDirection();
    opf += direction
        ? QStringLiteral("</manifest>\n<spine page-progression-direction=\"%1\">\n").arg(*direction)
        : QStringLiteral("</manifest>\n<spine>\n");
    for (const Entry &e : entries) {
        if (e.spine)
            opf += QStringLiteral("<itemref idref=\"%1\"/>\n").arg(e.id);
    }
    opf += QStringLiteral("</spine>\n</package>\n");
    return opf.toUtf8();
}

// ---- Chapters of a book in the old format ---------------------------------------------
//
// A book in the old format is one markup part; its converter marks chapter
// starts with <mbp:pagebreak/> and its contents (the NCX libmobi rebuilds)
// names them by an anchor in that part. The sanitiser drops the page-break
// element, so the part is cut there into documents of their own, and the
// paragraph a contents entry names at the start of a document becomes its
// heading, as it is in the EPUB the book was made from.

struct NavPoint
{
    QString label;
    QString anchor; // the fragment of the entry's target
};

QList<NavPoint> navPoints(const QByteArray &ncx)
{
    QList<NavPoint> points;
    QXmlStreamReader reader(ncx);
    QString label;
    bool inLabel = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == u"navLabel")
                inLabel = true;
            else if (reader.name() == u"text" && inLabel)
                label = reader.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            else if (reader.name() == u"content") {
                const QString src = reader.attributes().value(QLatin1String("src")).toString();
                const qsizetype hash = src.indexOf(QLatin1Char('#'));
                if (hash >= 0 && !label.isEmpty())
                    points.append({ label, src.mid(hash + 1) });
                label.clear();
            }
        } else if (reader.isEndElement() && reader.name() == u"navLabel") {
            inLabel = false;
        }
    }
    return points;
}

QString plainText(QString html)
{
    html.remove(RegexCache::get(QStringLiteral("<[^>]*>")));
    return LocalTextImporter::decodeHTMLEntities(html).simplified();
}

// The contents entry a document holds the anchor of: the first, in the
// contents' order, whose anchor the document has in quotes.
const NavPoint *entryOf(const QString &document, const QList<NavPoint> &contents)
{
    if (contents.isEmpty())
        return nullptr;
    // Every text between two neighbouring quotes of an anchor's length, so
    // that each entry is one look-up instead of a search through the document.
    QSet<qsizetype> lengths;
    for (const NavPoint &point : contents)
        lengths.insert(point.anchor.size());
    QSet<QStringView> quoted;
    for (qsizetype open = document.indexOf(u'"'); open >= 0;) {
        const qsizetype close = document.indexOf(u'"', open + 1);
        if (close < 0)
            break;
        if (lengths.contains(close - open - 1))
            quoted.insert(QStringView(document).mid(open + 1, close - open - 1));
        open = close;
    }
    for (const NavPoint &point : contents) {
        const bool found = point.anchor.contains(u'"')
            ? document.contains(QStringLiteral("\"%1\"").arg(point.anchor))
            : quoted.contains(QStringView(point.anchor));
        if (found)
            return &point;
    }
    return nullptr;
}

// The converter writes a heading as a paragraph of large type:
// <p><font size="7"><b>Title</b></font></p>.
bool isLargeType(const QString &paragraphContent)
{
    static const QRegularExpression largeType = RegexCache::get(
        QStringLiteral("^\\s*(?:<b\\b[^>]*>\\s*)?<font\\b[^>]*\\bsize=[\"']?\\+?[5-7][\"']?[^>]*>"
                       "[\\s\\S]*</font\\s*>\\s*(?:</b\\s*>\\s*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return largeType.match(paragraphContent).hasMatch();
}

// The documents are whole markup parts of a hundred kilobytes or more, valid
// UTF-16 as decoded: checking all of it before each search cost more than
// the search.
QRegularExpressionMatch matchIn(const QRegularExpression &expression, const QString &text,
                                qsizetype from = 0)
{
    return expression.match(text, from, QRegularExpression::NormalMatch,
                            QRegularExpression::DontCheckSubjectStringMatchOption);
}

// A document without a heading of its own gets one: the paragraph that
// opens it, when the contents entry pointing at the document names it or,
// without an entry, when it is set in large type.
QString withHeading(const QString &document, const NavPoint *point)
{
    static const QRegularExpression heading = RegexCache::get(
        QStringLiteral("<h[1-6][\\s>]"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyStart = RegexCache::get(
        QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression paragraph
        = RegexCache::get(QStringLiteral("<p(\\s[^>]*)?>([\\s\\S]*?)</p\\s*>"),
                          QRegularExpression::CaseInsensitiveOption);
    if (matchIn(heading, document).hasMatch())
        return document;
    const QRegularExpressionMatch body = matchIn(bodyStart, document);
    if (!body.hasMatch())
        return document;
    qsizetype from = body.capturedEnd(0);
    if (point) {
        const QRegularExpression anchor
            = RegexCache::get(QStringLiteral("\\b(?:id|name)=[\"']%1[\"']")
                                  .arg(QRegularExpression::escape(point->anchor)));
        const QRegularExpressionMatch at = matchIn(anchor, document, from);
        const qsizetype tagEnd
            = at.hasMatch() ? document.indexOf(QLatin1Char('>'), at.capturedEnd(0)) : -1;
        if (tagEnd >= 0)
            from = tagEnd + 1;
    }
    const QRegularExpressionMatch p = matchIn(paragraph, document, from);
    if (!p.hasMatch() || !plainText(document.mid(from, p.capturedStart(0) - from)).isEmpty())
        return document;
    const bool named = point && plainText(p.captured(2)) == point->label;
    if (!named && !isLargeType(p.captured(2)))
        return document;
    QString out = document;
    out.replace(p.capturedStart(0), p.capturedLength(0),
                QStringLiteral("<h1%1>%2</h1>").arg(p.captured(1), p.captured(2)));
    return out;
}

// The documents of one markup part cut at its page breaks, each with the
// part's head; nothing when the part has no page break between text.
QList<QString> splitAtPageBreaks(const QString &html, const QList<NavPoint> &contents)
{
    static const QRegularExpression pageBreak
        = RegexCache::get(QStringLiteral("<mbp:pagebreak\\b[^>]*>(?:\\s*</mbp:pagebreak\\s*>)?"),
                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyStart = RegexCache::get(
        QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyEnd
        = RegexCache::get(QStringLiteral("</body\\s*>"), QRegularExpression::CaseInsensitiveOption);
    // A newer book's parts never have a break: spare them the expressions.
    // (No letter of the prefix has a case partner outside ASCII.)
    if (!html.contains(QLatin1String("<mbp:pagebrea"), Qt::CaseInsensitive))
        return {};
    const QRegularExpressionMatch start = matchIn(bodyStart, html);
    if (!start.hasMatch())
        return {};
    const qsizetype contentStart = start.capturedEnd(0);
    // The body's last end tag, found from the end.
    qsizetype contentEnd = html.size();
    for (qsizetype at = html.size(); at > contentStart;) {
        at = html.lastIndexOf(QLatin1String("</body"), at - 1, Qt::CaseInsensitive);
        if (at < contentStart)
            break;
        if (bodyEnd
                .match(html, at, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption
                           | QRegularExpression::DontCheckSubjectStringMatchOption)
                .hasMatch()) {
            contentEnd = at;
            break;
        }
    }
    const QString head = html.left(contentStart);
    static const QString tail = QStringLiteral("</body></html>");

    QList<QString> documents;
    qsizetype from = contentStart;
    auto take = [&](qsizetype to) {
        const QStringView piece = QStringView(html).mid(from, to - from);
        if (MobiEpubWriter::hasPlainText(piece)
            || piece.contains(QLatin1String("<img"), Qt::CaseInsensitive))
            documents.append(head + piece.toString() + tail);
    };
    for (auto it = pageBreak.globalMatch(html, contentStart, QRegularExpression::NormalMatch,
                                         QRegularExpression::DontCheckSubjectStringMatchOption);
         it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(0) >= contentEnd)
            break;
        take(m.capturedStart(0));
        from = m.capturedEnd(0);
    }
    take(contentEnd);
    if (documents.size() < 2)
        return {};
    for (QString &document : documents)
        document = withHeading(document, entryOf(document, contents));
    return documents;
}

bool isAsciiWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'_';
}

// Calls found(start, end, value) for each attribute written NAME="VALUE" with
// NAME one of names at a word boundary and VALUE not empty (after prefix),
// in order, as the expression \b(?:NAMES)="PREFIX([^"]+)" finds them; a
// search for each "=\"" instead, as the expression's first character is no
// fixed one and it tried every position.
template <typename Found>
void forEachQuotedValue(QStringView text, std::initializer_list<QStringView> names,
                        QStringView prefix, Found found)
{
    for (qsizetype from = 0;;) {
        // A character search (a search for the pair costs a set-up per call).
        const qsizetype equals = text.indexOf(u'=', from);
        if (equals < 0)
            return;
        from = equals + 1;
        if (equals + 1 >= text.size() || text[equals + 1] != u'"')
            continue;
        qsizetype start = -1;
        for (const QStringView name : names) {
            if (equals >= name.size() && text.mid(equals - name.size(), name.size()) == name) {
                start = equals - name.size();
                break;
            }
        }
        if (start < 0 || (start > 0 && isAsciiWordCharacter(text[start - 1])))
            continue;
        const qsizetype valueStart = equals + 2 + prefix.size();
        if (!text.mid(equals + 2).startsWith(prefix))
            continue;
        const qsizetype close = text.indexOf(u'"', valueStart);
        if (close <= valueStart)
            continue;
        found(start, close + 1, text.mid(valueStart, close - valueStart));
        from = close + 1;
    }
}

// Links to an anchor of the part ("#id") that now lies in another document
// name that document.
void relinkAnchors(QList<Entry> &documents)
{
    // Most books link only to other documents, by name.
    const bool linksInside = std::any_of(documents.cbegin(), documents.cend(), [](const Entry &e) {
        return e.bytes.contains("href=\"#");
    });
    if (!linksInside)
        return;
    QHash<QString, QString> home;
    QList<QString> texts;
    for (const Entry &e : std::as_const(documents)) {
        texts.append(QString::fromUtf8(e.bytes));
        forEachQuotedValue(texts.last(), { u"id", u"name" }, {},
                           [&](qsizetype, qsizetype, QStringView value) {
                               home.insert(value.toString(), e.path);
                           });
    }
    for (qsizetype i = 0; i < documents.size(); ++i) {
        QString out;
        qsizetype copied = 0;
        const QString &text = texts.at(i);
        forEachQuotedValue(text, { u"href" }, u"#",
                           [&](qsizetype start, qsizetype end, QStringView value) {
                               const auto target = home.constFind(value.toString());
                               if (target == home.constEnd() || *target == documents.at(i).path)
                                   return;
                               out += QStringView(text).mid(copied, start - copied);
                               out += QStringLiteral("href=\"%1#%2\"").arg(*target, value);
                               copied = end;
                           });
        if (copied > 0) {
            out += QStringView(text).mid(copied);
            documents[i].bytes = out.toUtf8();
        }
    }
}

class ZipWriter
{
public:
    explicit ZipWriter(const QString &path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!m_zip)
            m_error = describe(code);
    }
    ~ZipWriter()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    bool isOpen() const { return m_zip != nullptr; }
    QString error() const { return m_error; }

    bool add(const QString &name, const QByteArray &bytes, bool store)
    {
        // libzip reads the buffer only when the archive is closed.
        const QByteArray &data = *m_written.insert(name, bytes);
        zip_source_t *source
            = zip_source_buffer(m_zip, data.constData(), zip_uint64_t(data.size()), 0);
        if (!source)
            return fail();
        const zip_int64_t index
            = zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail();
        }
        // The archive is read back at once by the import: the fastest
        // compression level costs a fraction of the default's time.
        const zip_int32_t method = store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), method, store ? 0 : 1) != 0)
            return fail();
        return true;
    }

    const MobiEpubWriter::WrittenEntries &written() const { return m_written; }

    bool close()
    {
        if (zip_close(m_zip) != 0)
            return fail();
        m_zip = nullptr;
        return true;
    }

private:
    static QString describe(int code)
    {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return text;
    }
    bool fail()
    {
        m_error = QString::fromLocal8Bit(zip_strerror(m_zip));
        return false;
    }

    zip_t *m_zip = nullptr;
    QString m_error;
    MobiEpubWriter::WrittenEntries m_written;
};

} // namespace

namespace MobiEpubWriter {

Expected<WrittenEntries> write(const MobiBook &book, const QString &destinationPath)
{
    std::unique_ptr<MOBIRawml, RawmlDeleter> rawml(mobi_init_rawml(book.data()));
    if (!rawml)
        return conversionError(MOBI_MALLOC_FAILED,
                               QCoreApplication::translate("MobiEpubWriter", "out of memory"));
    const MOBI_RET parsed = book.parseRawml(rawml.get());
    if (parsed != MOBI_SUCCESS)
        return conversionError(parsed,
                               QCoreApplication::translate("MobiEpubWriter",
                                                           "the book's text cannot be "
                                                           "rebuilt (libmobi error %1)")
                                   .arg(int(parsed)));

    QList<NavPoint> contents;
    for (const MOBIPart *part = rawml->resources; part; part = part->next) {
        if (part->type == T_NCX && part->data)
            contents = navPoints(partBytes(part));
    }
    QList<Entry> entries;
    bool split = false;
    for (const MOBIPart *part = rawml->markup; part; part = part->next) {
        if (part->type != T_HTML || !part->data)
            continue;
        const QString name = partName("part", part->uid, "html");
        const QString id = name.section(QLatin1Char('.'), 0, 0);
        QByteArray bytes = asUtf8(partBytes(part));
        const QList<QString> documents = splitAtPageBreaks(QString::fromUtf8(bytes), contents);
        if (documents.isEmpty()) {
            entries.append(Entry { name, id, QStringLiteral("application/xhtml+xml"),
                                   std::move(bytes), true, false });
            continue;
        }
        split = true;
        for (qsizetype i = 0; i < documents.size(); ++i) {
            const QString suffix
                = i == 0 ? QString() : QStringLiteral("-%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            entries.append(Entry { id + suffix + QStringLiteral(".html"), id + suffix,
                                   QStringLiteral("application/xhtml+xml"),
                                   documents.at(i).toUtf8(), true, false });
        }
    }
    if (split)
        relinkAnchors(entries);
    if (entries.isEmpty())
        return conversionError(
            MOBI_DATA_CORRUPT,
            QCoreApplication::translate("MobiEpubWriter", "the book holds no text"));
    // The first flow part of a KF8 book is its text, already in the markup.
    for (const MOBIPart *part = rawml->flow ? rawml->flow->next : nullptr; part;
         part = part->next) {
        if (!part->data || (part->type != T_CSS && part->type != T_SVG))
            continue;
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        const QString name = partName("flow", part->uid, meta.extension);
        entries.append(Entry { name, name.section(QLatin1Char('.'), 0, 0),
                               QString::fromLatin1(meta.mime_type), partBytes(part), false,
                               false });
    }
    const std::optional<QByteArray> cover = book.cover();
    bool coverMarked = false;
    for (MOBIPart *part = rawml->resources; part; part = part->next) {
        if (!part->data || part->size == 0)
            continue;
        QByteArray bytes;
        MOBIFiletype type = part->type;
        if (type == T_FONT) {
            unsigned char *decoded = nullptr;
            size_t size = 0;
            if (mobi_decode_font_resource(&decoded, &size, part) != MOBI_SUCCESS || !decoded)
                continue;
            bytes = QByteArray(reinterpret_cast<const char *>(decoded), qsizetype(size));
            std::free(decoded);
            type = bytes.startsWith("OTTO") ? T_OTF : T_TTF;
        } else if (type == T_JPG || type == T_GIF || type == T_PNG || type == T_BMP || type == T_SVG
                   || type == T_OTF || type == T_TTF) {
            bytes = partBytes(part);
        } else {
            continue; // package and navigation files of libmobi's, media, unknown records
        }
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(type);
        const QString name = partName("resource", part->uid, meta.extension);
        const bool isCover = !coverMarked && cover && bytes == *cover;
        coverMarked = coverMarked || isCover;
        entries.append(Entry { name, name.section(QLatin1Char('.'), 0, 0),
                               QString::fromLatin1(meta.mime_type), bytes, false, isCover });
    }

    ZipWriter zip(destinationPath);
    if (!zip.isOpen())
        return conversionError(MOBI_WRITE_FAILED, zip.error());
    const QByteArray container = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
        "media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles>\n</container>\n");
    bool ok = zip.add(QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true)
        && zip.add(QStringLiteral("META-INF/container.xml"), container, false)
        && zip.add(QStringLiteral("OEBPS/content.opf"), packageDocument(book, entries), false);
    for (const Entry &e : std::as_const(entries)) {
        if (!ok)
            break;
        ok = zip.add(QStringLiteral("OEBPS/") + e.path, e.bytes, false);
    }
    if (!ok || !zip.close())
        return conversionError(MOBI_WRITE_FAILED, zip.error());
    return zip.written();
}

// Nearly every piece shows a letter before its first reference, so the scan
// rarely decodes anything.
bool hasPlainText(QStringView html)
{
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype end = html.indexOf(u'>', i + 1);
            if (end < 0)
                return true; // a '<' that opens no tag is text
            i = end;
        } else if (c == u'&') {
            return !plainText(html.toString()).isEmpty();
        } else if (!c.isSpace()) {
            return true;
        }
    }
    return false;
}

} // namespace MobiEpubWriter

} // namespace folivo
