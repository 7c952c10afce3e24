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

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Nothing but white space (what trimming would remove whole).
bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// A UTF-16 unit that is a character of its own whatever stands beside it,
// so that a text made only of such units counts one character per unit.
bool standsAlone(char16_t u) { return u < 0x300 && u != u'\r'; }

// A document's writing direction and language as its body, or else its html
// element, gives them; only values a browser reads are kept (a direction of
// ltr, rtl or auto, a language tag of letters, digits and hyphens).
// A table-of-contents title longer than this is a sentence, not a title.
constexpr qsizetype maxTocTitleLength = 120;

struct Writing
{
    QString direction;
    QString language;
};

Writing writingOf(DomNode *dom)
{
    static const QRegularExpression languageTag(
        QStringLiteral("^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$"));
    Writing out;
    for (DomNode *e : { dom->body(), dom->firstElement(u"html") }) {
        if (!e)
            continue;
        if (out.direction.isEmpty()) {
            const QString direction = e->attribute(u"dir").trimmed().toLower();
            if (direction == u"rtl" || direction == u"ltr" || direction == u"auto")
                out.direction = direction;
        }
        if (out.language.isEmpty()) {
            QString language = e->attribute(u"lang").trimmed();
            if (language.isEmpty())
                language = e->attribute(u"xml:lang").trimmed();
            if (languageTag.match(language).hasMatch())
                out.language = language;
        }
    }
    return out;
}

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

// What a node of a part adds to the part's count, and whether every
// character of it stands alone (a unit of its own, or white space, which
// never joins the units beside it).
struct NodeCount
{
    qsizetype count = 0;
    bool standsAlone = true;
};

// characterCount(element->text(preserved)), without building the text when
// every unit of it stands alone.
NodeCount elementTextCount(const DomNode *element, bool preserved)
{
    bool plain = false;
    const qsizetype size = element->textSize(preserved, standsAlone, &plain);
    return plain ? NodeCount { size, true }
                 : NodeCount { characterCount(element->text(preserved)), false };
}

// Whether an ancestor of the node keeps its white space.
bool insidePreserved(const DomNode *node)
{
    for (const DomNode *p = node->parent(); p; p = p->parent()) {
        if (p->preservesSpace())
            return true;
    }
    return false;
}

// More characters than the text below the node can have, found without
// looking at a character: each one comes from a unit of a text node or is
// the space an element puts between blocks.
qsizetype textSizeBound(const DomNode *root)
{
    qsizetype bound = 0;
    std::vector<const DomNode *> stack { root };
    while (!stack.empty()) {
        const DomNode *node = stack.back();
        stack.pop_back();
        if (node->isText()) {
            bound += node->data().size();
            continue;
        }
        bound += 1;
        for (const auto &c : node->children())
            stack.push_back(c.get());
    }
    return bound;
}

NodeCount nodeTextLength(const DomNode *node, bool preserved)
{
    if (node->isElement())
        return elementTextCount(node, preserved);
    if (node->isText()) {
        bool alone = true;
        for (QChar c : node->data())
            alone = alone && (standsAlone(c.unicode()) || c.isSpace());
        return { characterCount(node->data()), alone };
    }
    return {};
}

// The blocks that become units: the outermost unit-tag elements (p, h1-h6,
// li...) holding no other unit-tag element, outside style sheets and
// pictures, with text, in document order; the text of each block is
// gathered once here and reused.
struct BlockUnits
{
    std::vector<DomNode *> ordered;
    std::vector<QString> text;
};

// One walk of the elements with a stack of its own, each settled after its
// children: whether an element holds a unit-tag element anywhere below it
// (inside pictures too) is known when it is left, and blocks never nest, so
// they are met in document order.
void findBlockUnits(DomNode *root, bool preserved, BlockUnits &out)
{
    if (!root->isElement())
        return;
    struct Frame
    {
        DomNode *node;
        size_t next; // the next child to look at
        bool preserve; // an ancestor keeps white space
        bool opaque; // inside (or is) a style sheet or picture
        bool holdsUnitTag;
    };
    std::vector<Frame> stack;
    stack.push_back({ root, 0, preserved, isOpaqueElement(root->lowerName()), false });
    while (!stack.empty()) {
        Frame &top = stack.back();
        const auto &kids = top.node->children();
        while (top.next < kids.size() && !kids[top.next]->isElement())
            ++top.next;
        if (top.next < kids.size()) {
            DomNode *child = kids[top.next++].get();
            const bool preserve = top.preserve || top.node->preservesSpace();
            const bool opaque = top.opaque || isOpaqueElement(child->lowerName());
            stack.push_back({ child, 0, preserve, opaque, false });
            continue;
        }
        const Frame done = top;
        stack.pop_back();
        const bool unitTag = isUnitTag(done.node->lowerName());
        if (unitTag && !done.holdsUnitTag && !done.opaque) {
            QString text = done.node->text(done.preserve);
            if (!text.isEmpty()) {
                out.ordered.push_back(done.node);
                out.text.push_back(std::move(text));
            }
        }
        if (!stack.empty() && (unitTag || done.holdsUnitTag))
            stack.back().holdsUnitTag = true;
    }
}

// The prefix and the number with at least four digits ("%04d"), in one
// allocation.
// The UTF-8 length of a text (lone surrogates take the three bytes of their
// replacement character).
qint64 utf8Length(const QString &text)
{
    qint64 n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : (QChar::isHighSurrogate(u) ? 1 : 3);
    }
    return n;
}

QString numbered(const QString &prefix, int number)
{
    char16_t digits[12];
    int n = 0;
    unsigned v = unsigned(std::max(number, 0));
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < 4)
        digits[n++] = u'0';
    QString out(prefix.size() + n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    std::copy(prefix.utf16(), prefix.utf16() + prefix.size(), o);
    for (int k = 0; k < n; ++k)
        o[prefix.size() + k] = digits[n - 1 - k];
    return out;
}

std::unique_ptr<DomNode> newInlineUnit(const QString &text)
{
    // Made once and shared by every inline unit: a chapter of loose lines
    // makes one per line.
    static const QString name = u"folivo-unit"_qs;
    static const QString style = u"style"_qs;
    auto e = DomNode::createElement(name, name);
    // Room for the uid that most of them then take.
    e->reserveAttributes(2);
    e->setAttribute(style, resetStyle);
    if (!text.isEmpty())
        e->appendChild(DomNode::createText(text));
    return e;
}

// Loose text is cut at every line break (which becomes a piece of its own)
// and after every 2000 Unicode scalars; no more than `maxPieces` are made
// (one more says there were more).
// Whether the markup holds more than `limit` line-break tags: each one can
// end a piece of loose text, and a document of millions of them is refused
// by one scan of its characters instead of after its tree was made.
template <typename Text> bool moreLineBreaksThan(const Text &markup, qsizetype limit)
{
    qsizetype found = 0;
    const qsizetype n = markup.size();
    for (qsizetype i = 0; i + 3 < n; ++i) {
        if (markup[i] != '<')
            continue;
        const auto b = markup[i + 1];
        const auto r = markup[i + 2];
        const auto end = markup[i + 3];
        if ((b == 'b' || b == 'B') && (r == 'r' || r == 'R')
            && (end == '>' || end == '/' || end == ' ' || end == '\t' || end == '\n' || end == '\r')
            && ++found > limit)
            return true;
    }
    return false;
}

QStringList splitLooseText(const QString &text, qsizetype maxPieces)
{
    QStringList pieces;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype scalars = 0;
    const auto flush = [&](qsizetype end) {
        if (end > start)
            pieces.append(text.mid(start, end - start));
        start = end;
        scalars = 0;
    };
    for (qsizetype i = 0; i < n && pieces.size() <= maxPieces;) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            flush(i);
            pieces.append(QString(c));
            start = ++i;
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
        if (++scalars >= loosePieceScalars)
            flush(i);
    }
    flush(n);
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

// A run of consecutive children of one parent that becomes one part.
struct Part
{
    DomNode *parent = nullptr;
    int first = 0; // index of nodes[0] among the parent's children
    std::vector<DomNode *> nodes;
    // When a document is cut into several parts, each part holds its nodes
    // while it waits, and they are the parent's only children while the part
    // is handled: a part's tree goes as soon as its markup is written, so a
    // long chapter is never whole in memory beside its markup.
    std::vector<std::unique_ptr<DomNode>> held;
};

// Everything before the first template: the book's style sheets (linked by
// archive path) and style blocks, in order; a book with neither takes the
// reader's default sheet.
QString documentHead(const QStringList &sheetPaths, const QStringList &styleBlocks,
                     PageProgression progression = PageProgression::Unstated)
{
    QString d;
    d += u"<!DOCTYPE html>\n<html style=\"--USER__view: readium-paged-on;\">\n<head>\n"_qs;
    d += u"<meta http-equiv=\"Content-Security-Policy\" content=\""_qs
        + escaped(EpubSanitizer::contentSecurityPolicy) + u"\"/>\n"_qs;
    d += u"<meta charset=\"utf-8\"/>\n"_qs;
    d += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"_qs;
    d += u"<meta name=\"folivo-reader-document\" content=\""_qs + QString::number(documentVersion)
        + u"\"/>\n"_qs;
    // The linked sheets arrive after the inline ones below are in force.
    // ReadiumCSS-before.css (like many book sheets) carries @font-face rules,
    // so when it lands the engine rebuilds every face declared in CSS, ours
    // included: page code must not trust a face it loaded before the
    // window's load event.
    d += u"<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-before.css\"/>"_qs;
    for (const QString &p : sheetPaths)
        d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://book/"_qs + escaped(p) + u"\"/>"_qs;
    if (sheetPaths.isEmpty() && styleBlocks.isEmpty())
        d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-default.css\"/>"_qs;
    for (const QString &b : styleBlocks)
        d += u"\n<style>"_qs + guardedStyleText(b) + u"</style>"_qs;
    d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-after.css\"/>"_qs;
    d += u"\n<style id=\"folivo-runtime\">"_qs + runtimeCSS() + u"</style>"_qs;
    // A class of the body: the root's opening tag is matched whole when the
    // reader's settings are put in, and the page is sanitised again when
    // served (classes pass; the book's own folivo- classes never reach it).
    // Only a right-to-left book says so, so every other document keeps its
    // bytes.
    d += progression == PageProgression::RightToLeft
        ? u"\n</head>\n<body class=\"folivo-reader folivo-progression-rtl\">\n"_qs
        : u"\n</head>\n<body class=\"folivo-reader\">\n"_qs;
    return d;
}

class Builder
{
public:
    Builder(const QString &bookId, UnitMode mode, DocumentForm form, PageProgression progression)
        : m_bookId(bookId)
        , m_mode(mode)
        , m_form(form)
        , m_progression(progression)
    {
    }

    // Each document is let go once it is built (when the list is the
    // builder's alone), so the memory of the chapters done serves those to
    // come and the document's own pieces.
    Output run(QList<SpineDoc> spine)
    {
        for (qsizetype i = 0; i < spine.size(); ++i) {
            addSpineDoc(spine.at(i));
            spine[i] = SpineDoc();
        }
        // The head goes first: it is known only now (style sheets of every
        // document), and the sections wait as they are, never copied into
        // one block.
        m_pieces.prepend(documentHead(m_sheetPaths, m_styleBlocks, m_progression).toUtf8());
        m_pieces.append(QByteArrayLiteral("\n</body>\n</html>"));
        Output out;
        out.chapters = m_chapters;
        out.units = m_units;
        if (m_form == DocumentForm::Utf8)
            out.documentUtf8 = std::move(m_pieces);
        else
            out.document = QString::fromUtf8(m_pieces.join());
        out.tooDeep = m_tooDeep;
        out.tooLarge = m_tooLarge;
        return out;
    }

private:
    void addSpineDoc(const SpineDoc &doc)
    {
        const int occurrence = ++m_occurrences[doc.internalPath];
        const QString hash = pathHash(doc.internalPath);
        HtmlParser::ParseFailure failure = HtmlParser::ParseFailure::None;
        // More line breaks than the document may have loose pieces: too
        // large whatever else it holds.
        const qsizetype breaksAllowed = 2 * maxDocumentUnits;
        if (doc.xhtml.isEmpty() ? moreLineBreaksThan(doc.xhtmlUtf8, breaksAllowed)
                                : moreLineBreaksThan(doc.xhtml, breaksAllowed)) {
            m_tooLarge.append(doc.internalPath);
            return;
        }
        const QString xhtml = doc.xhtml.isEmpty() && !doc.xhtmlUtf8.isEmpty()
            ? decodedUtf8(doc.xhtmlUtf8).value_or(QString())
            : doc.xhtml;
        std::unique_ptr<DomNode> dom = HtmlParser::parse(xhtml, &failure);
        if (!dom) {
            if (failure == HtmlParser::ParseFailure::TooDeep)
                m_tooDeep.append(doc.internalPath);
            return;
        }
        const qint64 sourceBytes
            = doc.xhtml.isEmpty() ? doc.xhtmlUtf8.size() : utf8Length(doc.xhtml);
        m_unitsLeft = maxDocumentUnits;
        m_wrappersLeft = 2 * maxDocumentUnits;
        m_bytesLeft = sourceBytes * maxDocumentGrowth + documentGrowthAllowance;
        m_documentTooLarge = false;
        // The document's direction and language, which its root carries and
        // the section that stands in for the document must carry too.
        m_writing = writingOf(dom.get());
        m_tocTitle = doc.tocTitle.simplified();
        EpubSanitizer::sanitize(dom.get(), EpubSanitizer::Origin::Book);

        // Style sheets, style blocks and references, in one walk of the
        // elements: what each step takes from an element or changes in it
        // concerns that element alone.
        for (DomNode *e : dom->allElements()) {
            const QString &tag = e->lowerName();
            if (tag == u"link") {
                if (e->hasAttribute(u"rel")
                    && e->attribute(u"rel").trimmed().compare(u"stylesheet", Qt::CaseInsensitive)
                        == 0)
                    addStyleSheet(e, doc.internalPath);
            } else if (tag == u"style") {
                addStyleBlock(e);
            } else {
                rewriteReferences(e, doc.internalPath);
            }
        }

        std::vector<Part> parts = splitIntoParts(dom.get());
        bool anchorEmitted = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            Part &part = parts[i];
            const bool held = !part.held.empty();
            if (held)
                part.parent->setChildren(std::move(part.held));
            const QString fileKey
                = hash + u'-' + QString::number(occurrence) + u'-' + QString::number(i + 1);
            if (handlePart(part, doc.internalPath, fileKey, !anchorEmitted))
                anchorEmitted = true;
            if (held)
                part.parent->takeChildren();
            // The rest is not built: the book is refused.
            if (m_documentTooLarge) {
                m_tooLarge.append(doc.internalPath);
                return;
            }
        }
    }

    bool handlePart(Part &part, const QString &path, const QString &fileKey, bool withAnchor)
    {
        std::vector<DomNode *> &nodes = part.nodes;
        const bool preserved = !nodes.empty() && insidePreserved(nodes.front());
        BlockUnits blocks;
        for (DomNode *n : nodes)
            findBlockUnits(n, preserved, blocks);

        const bool looseOnlyId = blocks.ordered.empty() && m_mode == UnitMode::Current;
        const QString chapterId = looseOnlyId
            ? m_bookId + u"-cf"_qs + fileKey
            : m_bookId + u"-c"_qs + QString::asprintf("%02d", m_chapterNumber);

        QList<Entry> entries;
        if (m_mode == UnitMode::Current) {
            for (size_t k = 0; k < nodes.size(); ++k) {
                DomNode *&n = nodes[k];
                if (n->isText() && !isBlank(n->data())) {
                    auto wrapper = newInlineUnit({});
                    DomNode *w = wrapper.get();
                    w->appendChild(
                        part.parent->replaceChild(part.first + int(k), std::move(wrapper)));
                    n = w;
                }
            }
            if (!collectEntries(nodes, blocks, preserved, m_unitsLeft, m_wrappersLeft, entries)) {
                m_documentTooLarge = true;
                return false;
            }
        } else {
            for (size_t k = 0; k < blocks.ordered.size(); ++k)
                entries.append({ blocks.ordered[k], blocks.text[k], false });
            m_unitsLeft -= entries.size();
            if (m_unitsLeft < 0) {
                m_documentTooLarge = true;
                return false;
            }
        }

        QList<Unit> partUnits;
        partUnits.reserve(entries.size());
        std::optional<QString> title;
        int looseNumber = 1;
        int nextBlock = m_blockNumber;
        // Made once: a part may hold thousands of loose units.
        const QString loosePrefix = m_bookId + u"-f"_qs + fileKey + u'-';
        const QString blockPrefix = m_bookId + u'-';
        for (const Entry &e : entries) {
            const QString text = e.text.trimmed();
            Unit u;
            if (e.loose) {
                u.uid = numbered(loosePrefix, looseNumber++);
                u.kind = UnitKind::Para;
            } else {
                u.uid = numbered(blockPrefix, nextBlock++);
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
            partUnits.append(std::move(u));
        }

        // The part's markup: serialised straight into the body below when it
        // is used as it is, so that a part of many units is copied once.
        QString partHtml;
        const bool wrapWhole = m_mode == UnitMode::WholePartFallback && partUnits.isEmpty();
        if (wrapWhole) {
            for (const DomNode *n : nodes)
                n->appendOuterHtml(partHtml, DomSyntax::Html);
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
        // The section is written as text and kept as UTF-8 once whole: the
        // body is never held as UTF-16, which takes twice the memory for the
        // markup and Latin text of most books. Each section begins and ends
        // with markup, so converting section by section gives the bytes of
        // converting the whole document at once.
        QString &section = m_section;
        section.resize(0);
        if (!m_pieces.isEmpty())
            section += u'\n';
        section += u"<template class=\"folivo-spine\"><section class=\"folivo-chapter\" id=\""_qs
            + escaped(chapterId) + u"\" data-href=\""_qs + escaped(path) + u'"';
        if (!m_writing.direction.isEmpty())
            section += u" dir=\""_qs + m_writing.direction + u'"';
        if (!m_writing.language.isEmpty())
            section += u" lang=\""_qs + escaped(m_writing.language) + u'"';
        section += u'>';
        if (withAnchor)
            section += u"<span id=\""_qs + escaped(fileAnchorId(path)) + u"\"></span>"_qs;
        if (wrapWhole) {
            section += partHtml;
        } else {
            for (const DomNode *n : nodes)
                n->appendOuterHtml(section, DomSyntax::Html);
        }
        section += u"</section></template>"_qs;
        // The conversion allocates for the longest UTF-8 the text could
        // take; what is kept gives the rest back.
        QByteArray piece = section.toUtf8();
        piece.squeeze();
        m_bytesLeft -= piece.size();
        if (m_bytesLeft < 0)
            m_documentTooLarge = true;
        m_pieces.append(std::move(piece));
        m_units.append(partUnits);
        if (!looseOnlyId)
            ++m_chapterNumber;
        Chapter c;
        c.id = chapterId;
        c.bookId = m_bookId;
        c.order = m_chapters.size() + 1;
        // Without a heading the book's table of contents names the chapter
        // that begins its document (office suites set headings as styled
        // paragraphs).
        if (title)
            c.title = *title;
        else if (withAnchor && !m_tocTitle.isEmpty() && m_tocTitle.size() <= maxTocTitleLength)
            c.title = m_tocTitle;
        else
            c.title = QCoreApplication::translate("EpubReaderBuilder", "Chapter %1").arg(c.order);
        m_chapters.append(c);
        return true;
    }

    // The units of a part in document order: its blocks, and its loose text
    // cut into inline units. Each element's child list is rebuilt at most
    // once, so many loose runs in one element stay linear. False, with the
    // walk left unfinished, once more units than `unitsLeft` are made.
    static bool collectEntries(const std::vector<DomNode *> &nodes, const BlockUnits &blocks,
                               bool preserved, qsizetype &unitsLeft, qsizetype &wrappersLeft,
                               QList<Entry> &entries)
    {
        struct Frame
        {
            DomNode *node;
            bool preserve;
            bool loose; // an inline unit just cut from loose text
        };
        std::vector<Frame> stack;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            stack.push_back({ *it, preserved, false });
        // The walk meets the blocks in the order they were found.
        size_t nextBlock = 0;
        while (!stack.empty()) {
            const auto [node, preserve, loose] = stack.back();
            stack.pop_back();
            if (loose) {
                QString text = DomNode::normalisedText(node->child(0)->data(), preserve);
                if (!text.isEmpty()) {
                    if (--unitsLeft < 0)
                        return false;
                    entries.append({ node, std::move(text), true });
                }
                continue;
            }
            if (!node->isElement())
                continue;
            if (nextBlock < blocks.ordered.size() && blocks.ordered[nextBlock] == node) {
                if (--unitsLeft < 0)
                    return false;
                entries.append({ node, blocks.text[nextBlock++], false });
                continue;
            }
            if (isOpaqueElement(node->lowerName()))
                continue;
            bool hasLoose = false;
            for (const auto &c : node->children())
                hasLoose = hasLoose || (c->isText() && !isBlank(c->data()));
            std::vector<Frame> kids;
            const bool inner = preserve || node->preservesSpace();
            if (hasLoose) {
                std::vector<std::unique_ptr<DomNode>> old = node->takeChildren();
                std::vector<std::unique_ptr<DomNode>> fresh;
                fresh.reserve(old.size());
                for (auto &c : old) {
                    if (c->isText() && !isBlank(c->data())) {
                        // Each piece is a wrapper in the tree, a unit or
                        // not; a document is allowed twice its units.
                        const QStringList pieces
                            = splitLooseText(c->data(), std::max<qsizetype>(wrappersLeft, 0));
                        wrappersLeft -= pieces.size();
                        if (wrappersLeft < 0)
                            return false;
                        for (const QString &piece : pieces) {
                            fresh.push_back(newInlineUnit(piece));
                            kids.push_back({ fresh.back().get(), inner, true });
                        }
                    } else {
                        kids.push_back({ c.get(), inner, false });
                        fresh.push_back(std::move(c));
                    }
                }
                node->setChildren(std::move(fresh));
            } else {
                for (const auto &c : node->children())
                    kids.push_back({ c.get(), inner, false });
            }
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.push_back(*it);
        }
        return true;
    }

    std::vector<Part> splitIntoParts(DomNode *dom)
    {
        std::vector<Part> parts;
        DomNode *body = dom->body();
        if (!body)
            return parts;
        const auto wholeOf = [](DomNode *n) {
            Part p;
            p.parent = n;
            for (const auto &c : n->children())
                p.nodes.push_back(c.get());
            return p;
        };
        // Most documents are far below the limit, which a bound shows
        // without counting.
        if (textSizeBound(body) <= singlePartLimit) {
            parts.push_back(wholeOf(body));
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
        // What each child adds to a part. When every character of them
        // stands alone, the body's text holds at least the characters of its
        // child elements' texts, and a sum above the limit spares counting
        // the body's text as a whole.
        const bool preserved = insidePreserved(container) || container->preservesSpace();
        std::vector<qsizetype> counts;
        counts.reserve(size_t(container->childCount()));
        qsizetype atLeast = 0;
        bool alone = true;
        for (const auto &c : container->children()) {
            const NodeCount n = nodeTextLength(c.get(), preserved);
            counts.push_back(n.count);
            alone = alone && n.standsAlone;
            if (c->isElement())
                atLeast += n.count;
        }
        if ((!alone || atLeast <= singlePartLimit)
            && elementTextCount(body, insidePreserved(body)).count <= singlePartLimit) {
            parts.push_back(wholeOf(body));
            return parts;
        }
        if (container->childCount() == 0) {
            parts.emplace_back();
            return parts;
        }
        Part current;
        current.parent = container;
        qsizetype count = 0;
        for (int index = 0; index < container->childCount(); ++index) {
            DomNode *node = container->child(index);
            if ((isPageBreak(node) && count > 0) || count >= partTextTarget) {
                parts.push_back(std::move(current));
                current = Part();
                current.parent = container;
                current.first = index;
                count = 0;
            }
            current.nodes.push_back(node);
            count += counts[size_t(index)];
        }
        if (!current.nodes.empty())
            parts.push_back(std::move(current));
        if (parts.size() > 1) {
            std::vector<std::unique_ptr<DomNode>> children = container->takeChildren();
            size_t next = 0;
            for (Part &p : parts) {
                p.first = 0;
                p.held.reserve(p.nodes.size());
                for (size_t k = 0; k < p.nodes.size(); ++k)
                    p.held.push_back(std::move(children[next++]));
            }
        }
        return parts;
    }

    void addStyleSheet(const DomNode *link, const QString &path)
    {
        const QString href = link->attribute(u"href");
        if (href.isEmpty())
            return;
        if (const auto resolved = resolveArchivePath(href, path)) {
            if (!m_seenSheets.contains(*resolved)) {
                m_seenSheets.insert(*resolved);
                m_sheetPaths.append(*resolved);
            }
        }
    }

    void addStyleBlock(const DomNode *style)
    {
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

    // Media references and links of one element (any other is left alone).
    static void rewriteReferences(DomNode *e, const QString &path)
    {
        static const std::pair<const char16_t *, const char16_t *> media[] = {
            { u"img", u"src" },      { u"image", u"href" }, { u"image", u"xlink:href" },
            { u"source", u"src" },   { u"audio", u"src" },  { u"video", u"src" },
            { u"video", u"poster" },
        };
        const QString &tag = e->lowerName();
        for (const auto &[name, attr] : media) {
            if (tag != QStringView(name))
                continue;
            const QStringView key(attr);
            if (!e->hasAttribute(key))
                continue;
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
                e->setAttribute(key.toString(), u"folivo-epub://book/"_qs + *resolved);
        }
        if (tag != u"a" || !e->hasAttribute(u"href"))
            return;
        const QString href = e->attribute(u"href");
        if (href.isEmpty() || href.startsWith(u'#'))
            return;
        const QString lowered = href.toLower();
        if (lowered.startsWith(u"http://") || lowered.startsWith(u"https://")
            || lowered.startsWith(u"data:") || lowered.startsWith(u"mailto:")
            || lowered.startsWith(u"folivo-epub://"))
            return;
        const qsizetype hashAt = href.indexOf(u'#');
        const QString fragment = hashAt >= 0 ? href.mid(hashAt + 1) : QString();
        if (!fragment.isEmpty()) {
            e->setAttribute(u"href"_qs, u'#' + fragment);
            return;
        }
        const QString target = hashAt >= 0 ? href.left(hashAt) : href;
        const QString resolved = resolveArchivePath(target, path).value_or(target);
        e->setAttribute(u"href"_qs, u'#' + fileAnchorId(resolved));
    }

    const QString m_bookId;
    const UnitMode m_mode;
    const DocumentForm m_form;
    const PageProgression m_progression;
    QList<Chapter> m_chapters;
    QList<Unit> m_units;
    // The spine templates in UTF-8, one per part, each after the line
    // break that joins it to the one before.
    QByteArrayList m_pieces;
    // The section being written, kept to reuse its memory.
    QString m_section;
    Writing m_writing;
    QString m_tocTitle;
    QStringList m_sheetPaths;
    QStringList m_styleBlocks;
    QSet<QString> m_seenSheets;
    QSet<QString> m_seenStyles;
    QHash<QString, int> m_occurrences;
    QStringList m_tooDeep;
    QStringList m_tooLarge;
    // What the spine document being built may still become.
    qsizetype m_unitsLeft = 0;
    qsizetype m_wrappersLeft = 0;
    qint64 m_bytesLeft = 0;
    bool m_documentTooLarge = false;
    int m_blockNumber = 1;
    int m_chapterNumber = 1;
};

} // namespace

Output buildReaderDocument(const QString &bookId, const QList<SpineDoc> &spineDocs, UnitMode mode,
                           DocumentForm form, PageProgression progression)
{
    return Builder(bookId, mode, form, progression).run(spineDocs);
}

Output buildReaderDocument(const QString &bookId, QList<SpineDoc> &&spineDocs, UnitMode mode,
                           DocumentForm form, PageProgression progression)
{
    return Builder(bookId, mode, form, progression).run(std::move(spineDocs));
}

std::optional<QString> decodedUtf8(const QByteArray &utf8)
{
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
        if (!standsAlone(c.unicode())) {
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

int documentVersionOf(QStringView document)
{
    // The mark stands among the head's meta elements, before the first style
    // sheet (a book's own style text comes later and cannot pass for it), as
    // the builder wrote it or as the parser serialised it after a rebuild.
    const qsizetype sheets = document.indexOf(u"<link", 0, Qt::CaseInsensitive);
    const QString head
        = document.left(sheets < 0 ? std::min<qsizetype>(document.size(), 4096) : sheets)
              .toString();
    static const QRegularExpression mark(
        QStringLiteral("<meta\\s+name=\"folivo-reader-document\"\\s+content=\"(\\d{1,6})\""));
    const QRegularExpressionMatch m = mark.match(head);
    return m.hasMatch() ? m.captured(1).toInt() : 1;
}

QString documentFromUnits(QList<Unit> units, const QHash<QString, int> &headingLevels)
{
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit &a, const Unit &b) { return a.order < b.order; });
    QString d = documentHead({}, {});
    QSet<QString> sectionIds;
    std::optional<QString> chapter;
    for (const Unit &unit : std::as_const(units)) {
        if (!chapter || *chapter != unit.chapterId) {
            if (chapter)
                d += u"</section></template>\n"_qs;
            chapter = unit.chapterId;
            // A chapter met again after another one gets a section id of
            // its own; jumps look chapters up by their units, not by id.
            QString id = unit.chapterId;
            for (int n = 2; sectionIds.contains(id); ++n)
                id = unit.chapterId + u"-s"_qs + QString::number(n);
            sectionIds.insert(id);
            d += u"<template class=\"folivo-spine\"><section class=\"folivo-chapter\" id=\""_qs
                + escaped(id) + u"\" data-href=\""_qs + escaped(unit.chapterId) + u"\">"_qs;
        }
        const int level = headingLevels.value(unit.uid, unit.kind == UnitKind::Head ? 2 : 0);
        const QString tag = level >= 1 && level <= 6 ? u'h' + QString::number(level) : u"p"_qs;
        // A unit's own line breaks (a poem's verses, a break in a Word
        // paragraph) show as breaks, not as the spaces HTML makes of them.
        QString text = escaped(unit.text);
        text.replace(u'\n', u"<br/>"_qs);
        d += u'<' + tag + u" data-uid=\""_qs + escaped(unit.uid) + u"\">"_qs + text + u"</"_qs + tag
            + u'>';
    }
    if (chapter)
        d += u"</section></template>"_qs;
    d += u"\n</body>\n</html>"_qs;
    return d;
}

} // namespace EpubReaderBuilder

} // namespace folivo
