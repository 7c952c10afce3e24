#include "reader/epub/EpubReaderBuilderParts.h"

#include "reader/epub/EpubReaderBuilder.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace folivo {

namespace EpubReaderBuilder {

namespace {

constexpr qsizetype singlePartLimit = 50000;
constexpr qsizetype partTextTarget = 24000;
constexpr qsizetype loosePieceScalars = 2000;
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

// A UTF-16 unit that is a character of its own whatever stands beside it,
// so that a text made only of such units counts one character per unit.
bool standsAlone(char16_t u) { return u < 0x300 && u != u'\r'; }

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

// Loose text is cut at every line break (which becomes a piece of its own)
// and after every 2000 Unicode scalars; no more than `maxPieces` are made
// (one more says there were more).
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

} // namespace

bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool insidePreserved(const DomNode *node)
{
    for (const DomNode *p = node->parent(); p; p = p->parent()) {
        if (p->preservesSpace())
            return true;
    }
    return false;
}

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

bool collectEntries(const std::vector<DomNode *> &nodes, const BlockUnits &blocks, bool preserved,
                    qsizetype &unitsLeft, qsizetype &wrappersLeft, QList<Entry> &entries)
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

} // namespace EpubReaderBuilder

} // namespace folivo
