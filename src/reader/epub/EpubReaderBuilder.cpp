#include "reader/epub/EpubReaderBuilder.h"

#include "reader/epub/EpubRuntimeStylesheet.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cctype>
#include <vector>

namespace folivo {

namespace EpubReaderBuilder {

namespace {

constexpr qsizetype singlePartLimit = 50000;
constexpr qsizetype partTextTarget = 24000;
constexpr qsizetype loosePieceScalars = 2000;
constexpr qsizetype maxTitleCharacters = 59;
constexpr int maxWrapperDescent = 6;

const QString resetStyle = QStringLiteral(
    "all: unset; display: inline !important; visibility: inherit !important; opacity: 1 "
    "!important; font: inherit !important;");

bool isUnitTag(const QString &lowerName)
{
    static const QSet<QString> tags
        = { u"p"_qs,  u"h1"_qs, u"h2"_qs,         u"h3"_qs, u"h4"_qs, u"h5"_qs,
            u"h6"_qs, u"li"_qs, u"blockquote"_qs, u"dd"_qs, u"dt"_qs };
    return tags.contains(lowerName);
}

// Elements whose text is not book text to cut into units: style sheets, and
// the text of SVG and MathML pictures, which an inline wrapper would stop
// from rendering.
bool isOpaqueElement(const QString &lowerName)
{
    return lowerName == u"style" || lowerName == u"script" || lowerName == u"svg"
        || lowerName == u"math";
}

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(u'&', u"&amp;"_qs);
    out.replace(u'"', u"&quot;"_qs);
    out.replace(u'<', u"&lt;"_qs);
    return out;
}

// Style text is written raw inside <style>; an end tag in it would let the
// rest of the text out as markup.
QString guardedStyleText(const QString &css)
{
    static const QRegularExpression endTag(u"</(?=style)"_qs,
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = css;
    out.replace(endTag, u"<\\/"_qs);
    return out;
}

QString pathHash(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isPageBreak(const DomNode *node)
{
    if (!node->isElement())
        return false;
    const QString &tag = node->lowerName();
    if (tag == u"mbp:pagebreak" || tag == u"h1" || tag == u"h2" || tag == u"hr")
        return true;
    const QString style = node->attribute(u"style").toLower();
    return style.contains(u"page-break-before") || style.contains(u"page-break-after");
}

qsizetype nodeTextLength(const DomNode *node)
{
    if (node->isElement())
        return characterCount(node->text());
    if (node->isText())
        return characterCount(node->data());
    return 0;
}

bool hasUnitTagDescendant(const DomNode *node)
{
    for (const auto &c : node->children()) {
        if (c->isElement() && (isUnitTag(c->lowerName()) || hasUnitTagDescendant(c.get())))
            return true;
    }
    return false;
}

void findBlockUnits(DomNode *node, QSet<const DomNode *> &out, QList<DomNode *> &ordered)
{
    if (!node->isElement())
        return;
    if (isOpaqueElement(node->lowerName()))
        return;
    if (isUnitTag(node->lowerName()) && !hasUnitTagDescendant(node)) {
        if (!node->text().trimmed().isEmpty()) {
            out.insert(node);
            ordered.append(node);
        }
        return;
    }
    for (const auto &c : node->children())
        findBlockUnits(c.get(), out, ordered);
}

std::unique_ptr<DomNode> newInlineUnit(const QString &text)
{
    auto e = DomNode::createElement(u"folivo-unit"_qs);
    e->setAttribute(u"style"_qs, resetStyle);
    if (!text.isEmpty())
        e->appendChild(DomNode::createText(text));
    return e;
}

// Loose text is cut at every line break (which becomes a piece of its own)
// and after every 2000 Unicode scalars.
QStringList splitLooseText(const QString &text)
{
    QStringList pieces;
    QString current;
    qsizetype scalars = 0;
    const auto flush = [&] {
        if (!current.isEmpty())
            pieces.append(current);
        current.clear();
        scalars = 0;
    };
    for (qsizetype i = 0; i < text.size();) {
        const bool pair
            = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            flush();
            pieces.append(QString(c));
        } else {
            current += QStringView(text).mid(i, width);
            if (++scalars >= loosePieceScalars)
                flush();
        }
        i += width;
    }
    flush();
    return pieces;
}

QString percentDecoded(const QString &text, bool *ok)
{
    *ok = true;
    if (!text.contains(u'%'))
        return text;
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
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

struct Entry
{
    DomNode *element;
    QString text;
    bool loose;
};

class Builder
{
public:
    Builder(const QString &bookId, UnitMode mode)
        : m_bookId(bookId)
        , m_mode(mode)
    {
    }

    Output run(const QList<SpineDoc> &spine)
    {
        for (const SpineDoc &doc : spine)
            addSpineDoc(doc);
        Output out;
        out.chapters = m_chapters;
        out.units = m_units;
        out.document = assemble();
        return out;
    }

private:
    void addSpineDoc(const SpineDoc &doc)
    {
        const int occurrence = ++m_occurrences[doc.internalPath];
        const QString hash = pathHash(doc.internalPath);
        std::unique_ptr<DomNode> dom = HtmlParser::parse(doc.xhtml);
        if (!dom)
            return;
        EpubSanitizer::sanitize(dom.get(), EpubSanitizer::Origin::Book);

        for (DomNode *link : dom->select(u"link[rel=stylesheet]")) {
            const QString href = link->attribute(u"href");
            if (href.isEmpty())
                continue;
            if (const auto resolved = resolveArchivePath(href, doc.internalPath)) {
                if (!m_seenSheets.contains(*resolved)) {
                    m_seenSheets.insert(*resolved);
                    m_sheetPaths.append(*resolved);
                }
            }
        }
        for (DomNode *style : dom->select(u"style")) {
            const QString css = style->wholeText();
            QString trimmed = css;
            while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
                trimmed.remove(0, 1);
            while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
                trimmed.chop(1);
            if (!trimmed.isEmpty() && !m_seenStyles.contains(css)) {
                m_seenStyles.insert(css);
                m_styleBlocks.append(css);
            }
        }

        rewriteReferences(dom.get(), doc.internalPath);

        const std::vector<std::vector<DomNode *>> parts = splitIntoParts(dom.get());
        bool anchorEmitted = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            const QString fileKey
                = hash + u'-' + QString::number(occurrence) + u'-' + QString::number(i + 1);
            if (handlePart(parts[i], doc.internalPath, fileKey, !anchorEmitted))
                anchorEmitted = true;
        }
    }

    bool handlePart(std::vector<DomNode *> nodes, const QString &path, const QString &fileKey,
                    bool withAnchor)
    {
        QSet<const DomNode *> blockSet;
        QList<DomNode *> blockUnits;
        for (DomNode *n : nodes)
            findBlockUnits(n, blockSet, blockUnits);

        const bool looseOnlyId = blockUnits.isEmpty() && m_mode == UnitMode::Current;
        const QString chapterId = looseOnlyId
            ? m_bookId + u"-cf"_qs + fileKey
            : m_bookId + u"-c"_qs + QString::asprintf("%02d", m_chapterNumber);

        QList<Entry> entries;
        if (m_mode == UnitMode::Current) {
            for (DomNode *&n : nodes) {
                if (n->isText() && !isBlank(n->data())) {
                    DomNode *parent = n->parent();
                    const int at = n->indexInParent();
                    if (!parent || at < 0)
                        continue;
                    std::unique_ptr<DomNode> text = n->detach();
                    auto wrapper = newInlineUnit({});
                    wrapper->appendChild(std::move(text));
                    n = parent->insertChild(at, std::move(wrapper));
                }
            }
            for (DomNode *n : nodes)
                collectEntries(n, blockSet, entries);
        } else {
            for (DomNode *b : blockUnits)
                entries.append({ b, b->text(), false });
        }

        QList<Unit> partUnits;
        std::optional<QString> title;
        int looseNumber = 1;
        int nextBlock = m_blockNumber;
        for (const Entry &e : entries) {
            const QString text = e.text.trimmed();
            Unit u;
            if (e.loose) {
                u.uid = m_bookId + u"-f"_qs + fileKey + u'-'
                    + QString::asprintf("%04d", looseNumber++);
                u.kind = UnitKind::Para;
            } else {
                u.uid = m_bookId + u'-' + QString::asprintf("%04d", nextBlock++);
                const bool heading = e.element->lowerName().startsWith(u'h');
                u.kind = heading ? UnitKind::Head : UnitKind::Para;
                if (heading && !title && characterCount(text) <= maxTitleCharacters)
                    title = text;
            }
            e.element->setAttribute(u"data-uid"_qs, u.uid);
            u.bookId = m_bookId;
            u.chapterId = chapterId;
            u.order = m_units.size() + partUnits.size();
            u.text = text;
            partUnits.append(u);
        }

        QString partHtml;
        for (const DomNode *n : nodes)
            partHtml += n->outerHtml(DomSyntax::Html);

        if (m_mode == UnitMode::WholePartFallback && partUnits.isEmpty()) {
            const auto fragment = HtmlParser::parseBodyFragment(partHtml);
            DomNode *body = fragment ? fragment->body() : nullptr;
            const QString text = body ? body->text().trimmed() : QString();
            if (!text.isEmpty()) {
                Unit u;
                u.uid = m_bookId + u'-' + QString::asprintf("%04d", nextBlock++);
                u.bookId = m_bookId;
                u.chapterId = chapterId;
                u.order = m_units.size();
                u.kind = UnitKind::Para;
                u.text = text;
                partUnits.append(u);
                partHtml
                    = u"<div data-uid=\""_qs + escaped(u.uid) + u"\">"_qs + partHtml + u"</div>"_qs;
            }
        }

        if (partUnits.isEmpty())
            return false;

        m_blockNumber = nextBlock;
        QString section = u"<section class=\"folivo-chapter\" id=\""_qs + escaped(chapterId)
            + u"\" data-href=\""_qs + escaped(path) + u"\">"_qs;
        if (withAnchor)
            section += u"<span id=\""_qs + escaped(fileAnchorId(path)) + u"\"></span>"_qs;
        section += partHtml;
        section += u"</section>"_qs;
        m_sections.append(section);
        m_units.append(partUnits);
        if (!looseOnlyId)
            ++m_chapterNumber;
        Chapter c;
        c.id = chapterId;
        c.bookId = m_bookId;
        c.order = m_chapters.size() + 1;
        c.title = title
            ? *title
            : QCoreApplication::translate("EpubReaderBuilder", "Chapter %1").arg(c.order);
        m_chapters.append(c);
        return true;
    }

    void collectEntries(DomNode *node, const QSet<const DomNode *> &blockSet, QList<Entry> &entries)
    {
        if (node->isElement()) {
            if (blockSet.contains(node)) {
                entries.append({ node, node->text(), false });
                return;
            }
            if (isOpaqueElement(node->lowerName()))
                return;
            // Children change while loose text is cut, so walk a snapshot.
            std::vector<DomNode *> kids;
            for (const auto &c : node->children())
                kids.push_back(c.get());
            for (DomNode *k : kids)
                collectEntries(k, blockSet, entries);
            return;
        }
        if (!node->isText() || isBlank(node->data()))
            return;
        DomNode *parent = node->parent();
        if (!parent)
            return;
        const QStringList pieces = splitLooseText(node->data());
        int at = node->indexInParent();
        for (const QString &piece : pieces) {
            DomNode *unit = parent->insertChild(at++, newInlineUnit(piece));
            const QString text = unit->text().trimmed();
            if (!text.isEmpty())
                entries.append({ unit, text, true });
        }
        node->detach();
    }

    std::vector<std::vector<DomNode *>> splitIntoParts(DomNode *dom)
    {
        std::vector<std::vector<DomNode *>> parts;
        DomNode *body = dom->body();
        if (!body)
            return parts;
        const auto childrenOf = [](DomNode *n) {
            std::vector<DomNode *> out;
            for (const auto &c : n->children())
                out.push_back(c.get());
            return out;
        };
        if (characterCount(body->text()) <= singlePartLimit) {
            parts.push_back(childrenOf(body));
            return parts;
        }
        DomNode *container = body;
        for (int i = 0; i < maxWrapperDescent; ++i) {
            DomNode *only = nullptr;
            int elements = 0;
            for (const auto &c : container->children()) {
                if (c->isElement()) {
                    ++elements;
                    only = c.get();
                }
            }
            if (elements != 1 || isUnitTag(only->lowerName()))
                break;
            container = only;
        }
        if (container->childCount() == 0) {
            parts.emplace_back();
            return parts;
        }
        std::vector<DomNode *> current;
        qsizetype count = 0;
        for (DomNode *node : childrenOf(container)) {
            if ((isPageBreak(node) && count > 0) || count >= partTextTarget) {
                parts.push_back(std::move(current));
                current.clear();
                count = 0;
            }
            current.push_back(node);
            count += nodeTextLength(node);
        }
        if (!current.empty())
            parts.push_back(std::move(current));
        return parts;
    }

    void rewriteReferences(DomNode *dom, const QString &path)
    {
        static const std::pair<const char16_t *, const char16_t *> media[] = {
            { u"img[src]", u"src" },
            { u"image[href]", u"href" },
            { u"image[xlink:href]", u"xlink:href" },
            { u"source[src]", u"src" },
            { u"audio[src]", u"src" },
            { u"video[src]", u"src" },
            { u"video[poster]", u"poster" },
        };
        for (const auto &[selector, attr] : media) {
            const QString key = QString::fromUtf16(attr);
            for (DomNode *e : dom->select(QStringView(selector))) {
                const QString value = e->attribute(key);
                if (value.isEmpty())
                    continue;
                if (!EpubSanitizer::isAllowedURL(value)) {
                    e->removeAttribute(key);
                    continue;
                }
                const QString lowered = value.trimmed().toLower();
                if (lowered.startsWith(u"data:") || lowered.startsWith(u"folivo-epub:"))
                    continue;
                if (const auto resolved = resolveArchivePath(value, path))
                    e->setAttribute(key, u"folivo-epub://book/"_qs + *resolved);
            }
        }
        for (DomNode *a : dom->select(u"a[href]")) {
            const QString href = a->attribute(u"href");
            if (href.isEmpty() || href.startsWith(u'#'))
                continue;
            const QString lowered = href.toLower();
            if (lowered.startsWith(u"http://") || lowered.startsWith(u"https://")
                || lowered.startsWith(u"data:") || lowered.startsWith(u"mailto:")
                || lowered.startsWith(u"folivo-epub://"))
                continue;
            const qsizetype hashAt = href.indexOf(u'#');
            const QString fragment = hashAt >= 0 ? href.mid(hashAt + 1) : QString();
            if (!fragment.isEmpty()) {
                a->setAttribute(u"href"_qs, u'#' + fragment);
                continue;
            }
            const QString target = hashAt >= 0 ? href.left(hashAt) : href;
            const QString resolved = resolveArchivePath(target, path).value_or(target);
            a->setAttribute(u"href"_qs, u'#' + fileAnchorId(resolved));
        }
    }

    QString assemble() const
    {
        QString d;
        d += u"<!DOCTYPE html>\n<html style=\"--USER__view: readium-paged-on;\">\n<head>\n"_qs;
        d += u"<meta http-equiv=\"Content-Security-Policy\" content=\""_qs
            + escaped(EpubSanitizer::contentSecurityPolicy) + u"\"/>\n"_qs;
        d += u"<meta charset=\"utf-8\"/>\n"_qs;
        d += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"_qs;
        // The linked sheets arrive after the inline ones below are in force.
        // ReadiumCSS-before.css (like many book sheets) carries @font-face rules,
        // so when it lands the engine rebuilds every face declared in CSS, ours
        // included: page code must not trust a face it loaded before the
        // window's load event.
        d += u"<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-before.css\"/>"_qs;
        for (const QString &p : m_sheetPaths)
            d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://book/"_qs + escaped(p)
                + u"\"/>"_qs;
        if (m_sheetPaths.isEmpty() && m_styleBlocks.isEmpty())
            d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-default.css\"/>"_qs;
        for (const QString &b : m_styleBlocks)
            d += u"\n<style>"_qs + guardedStyleText(b) + u"</style>"_qs;
        d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-after.css\"/>"_qs;
        d += u"\n<style id=\"folivo-runtime\">"_qs + runtimeCSS() + u"</style>"_qs;
        d += u"\n</head>\n<body class=\"folivo-reader\">\n"_qs;
        QStringList templates;
        templates.reserve(m_sections.size());
        for (const QString &s : m_sections)
            templates.append(u"<template class=\"folivo-spine\">"_qs + s + u"</template>"_qs);
        d += templates.join(u'\n');
        d += u"\n</body>\n</html>"_qs;
        return d;
    }

    const QString m_bookId;
    const UnitMode m_mode;
    QList<Chapter> m_chapters;
    QList<Unit> m_units;
    QStringList m_sections;
    QStringList m_sheetPaths;
    QStringList m_styleBlocks;
    QSet<QString> m_seenSheets;
    QSet<QString> m_seenStyles;
    QHash<QString, int> m_occurrences;
    int m_blockNumber = 1;
    int m_chapterNumber = 1;
};

} // namespace

Output buildReaderDocument(const QString &bookId, const QList<SpineDoc> &spineDocs, UnitMode mode)
{
    return Builder(bookId, mode).run(spineDocs);
}

std::optional<QString> resolveArchivePath(const QString &reference, const QString &relativeTo)
{
    if (!EpubSanitizer::isAllowedURL(reference)
        || reference.startsWith(u"data:", Qt::CaseInsensitive))
        return std::nullopt;
    QString ref = reference;
    if (const qsizetype h = ref.indexOf(u'#'); h >= 0)
        ref.truncate(h);
    if (const qsizetype q = ref.indexOf(u'?'); q >= 0)
        ref.truncate(q);
    bool ok = false;
    ref = percentDecoded(ref, &ok);
    if (ref.isEmpty())
        return std::nullopt;
    QStringList dirs;
    if (ref.startsWith(u'/')) {
        ref.remove(0, 1);
    } else {
        dirs = relativeTo.split(u'/', Qt::SkipEmptyParts);
        if (!dirs.isEmpty())
            dirs.removeLast();
    }
    for (const QString &segment : ref.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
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

const QString &runtimeCSS()
{
    static const QString css = EpubRuntimeStylesheet::build();
    return css;
}

QString slug(const QString &path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size();) {
        char32_t cp = path[i].unicode();
        qsizetype width = 1;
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

qsizetype characterCount(const QString &text)
{
    bool simple = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace EpubReaderBuilder

} // namespace folivo
