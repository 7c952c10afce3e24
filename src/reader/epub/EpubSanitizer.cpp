#include "reader/epub/EpubSanitizer.h"

#include "reader/epub/dom/HtmlParser.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace folivo {

namespace EpubSanitizer {

const QString contentSecurityPolicy = QStringLiteral(
    "default-src 'none'; script-src 'none'; style-src 'unsafe-inline' folivo-epub:; img-src "
    "folivo-epub: data:; font-src folivo-epub: data:; media-src folivo-epub:; connect-src 'none'; "
    "frame-src about:; object-src 'none'; base-uri folivo-epub:; form-action 'none'");

namespace {

const QSet<QString> &allowedElements()
{
    // SVG's "image" is allowed on top of the usual list so that the SVG cover
    // pages most EPUB tools write still show their picture; its references
    // pass the same URL rule as an img's src.
    static const QSet<QString> set = {
        u"html"_qs,
        u"head"_qs,
        u"body"_qs,
        u"title"_qs,
        u"style"_qs,
        u"link"_qs,
        u"template"_qs,
        u"section"_qs,
        u"article"_qs,
        u"main"_qs,
        u"nav"_qs,
        u"aside"_qs,
        u"header"_qs,
        u"footer"_qs,
        u"div"_qs,
        u"span"_qs,
        u"folivo-unit"_qs,
        u"p"_qs,
        u"h1"_qs,
        u"h2"_qs,
        u"h3"_qs,
        u"h4"_qs,
        u"h5"_qs,
        u"h6"_qs,
        u"ol"_qs,
        u"ul"_qs,
        u"li"_qs,
        u"dl"_qs,
        u"dt"_qs,
        u"dd"_qs,
        u"blockquote"_qs,
        u"pre"_qs,
        u"code"_qs,
        u"br"_qs,
        u"hr"_qs,
        u"a"_qs,
        u"img"_qs,
        u"picture"_qs,
        u"source"_qs,
        u"figure"_qs,
        u"figcaption"_qs,
        u"table"_qs,
        u"caption"_qs,
        u"colgroup"_qs,
        u"col"_qs,
        u"thead"_qs,
        u"tbody"_qs,
        u"tfoot"_qs,
        u"tr"_qs,
        u"th"_qs,
        u"td"_qs,
        u"b"_qs,
        u"strong"_qs,
        u"i"_qs,
        u"em"_qs,
        u"u"_qs,
        u"s"_qs,
        u"small"_qs,
        u"sub"_qs,
        u"sup"_qs,
        u"mark"_qs,
        u"font"_qs,
        u"center"_qs,
        u"big"_qs,
        u"tt"_qs,
        u"strike"_qs,
        u"del"_qs,
        u"ins"_qs,
        u"kbd"_qs,
        u"samp"_qs,
        u"var"_qs,
        u"dfn"_qs,
        u"bdo"_qs,
        u"wbr"_qs,
        u"ruby"_qs,
        u"rt"_qs,
        u"rp"_qs,
        u"q"_qs,
        u"cite"_qs,
        u"abbr"_qs,
        u"time"_qs,
        u"address"_qs,
        u"details"_qs,
        u"summary"_qs,
        u"audio"_qs,
        u"video"_qs,
        u"svg"_qs,
        u"g"_qs,
        u"path"_qs,
        u"rect"_qs,
        u"circle"_qs,
        u"ellipse"_qs,
        u"line"_qs,
        u"polyline"_qs,
        u"polygon"_qs,
        u"text"_qs,
        u"tspan"_qs,
        u"defs"_qs,
        u"lineargradient"_qs,
        u"radialgradient"_qs,
        u"stop"_qs,
        u"clippath"_qs,
        u"mask"_qs,
        u"symbol"_qs,
        u"math"_qs,
        u"mrow"_qs,
        u"mi"_qs,
        u"mn"_qs,
        u"mo"_qs,
        u"ms"_qs,
        u"mtext"_qs,
        u"mfrac"_qs,
        u"msqrt"_qs,
        u"mroot"_qs,
        u"msup"_qs,
        u"msub"_qs,
        u"msubsup"_qs,
        u"mtable"_qs,
        u"mtr"_qs,
        u"mtd"_qs,
        u"semantics"_qs,
        u"annotation"_qs,
        u"image"_qs,
    };
    return set;
}

const QSet<QString> &droppedElements()
{
    static const QSet<QString> set = {
        u"script"_qs,   u"iframe"_qs,        u"frame"_qs,    u"frameset"_qs, u"object"_qs,
        u"embed"_qs,    u"applet"_qs,        u"base"_qs,     u"meta"_qs,     u"form"_qs,
        u"input"_qs,    u"button"_qs,        u"textarea"_qs, u"select"_qs,   u"option"_qs,
        u"noscript"_qs, u"foreignobject"_qs, u"canvas"_qs,   u"portal"_qs,   u"dialog"_qs,
    };
    return set;
}

const QSet<QString> &allowedAttributes()
{
    static const QSet<QString> set = {
        u"id"_qs,
        u"class"_qs,
        u"style"_qs,
        u"title"_qs,
        u"lang"_qs,
        u"dir"_qs,
        u"xmlns"_qs,
        u"xmlns:epub"_qs,
        u"epub:type"_qs,
        u"role"_qs,
        u"aria-label"_qs,
        u"aria-hidden"_qs,
        u"aria-describedby"_qs,
        u"aria-labelledby"_qs,
        u"href"_qs,
        u"xlink:href"_qs,
        u"src"_qs,
        u"alt"_qs,
        u"width"_qs,
        u"height"_qs,
        u"viewbox"_qs,
        u"preserveaspectratio"_qs,
        u"d"_qs,
        u"x"_qs,
        u"y"_qs,
        u"x1"_qs,
        u"x2"_qs,
        u"y1"_qs,
        u"y2"_qs,
        u"cx"_qs,
        u"cy"_qs,
        u"r"_qs,
        u"rx"_qs,
        u"ry"_qs,
        u"points"_qs,
        u"fill"_qs,
        u"fill-rule"_qs,
        u"stroke"_qs,
        u"stroke-width"_qs,
        u"opacity"_qs,
        u"transform"_qs,
        u"offset"_qs,
        u"stop-color"_qs,
        u"stop-opacity"_qs,
        u"gradientunits"_qs,
        u"gradienttransform"_qs,
        u"clip-path"_qs,
        u"colspan"_qs,
        u"rowspan"_qs,
        u"scope"_qs,
        u"span"_qs,
        u"start"_qs,
        u"reversed"_qs,
        u"value"_qs,
        u"type"_qs,
        u"rel"_qs,
        u"media"_qs,
        u"poster"_qs,
        u"controls"_qs,
        u"preload"_qs,
        u"datetime"_qs,
        u"encoding"_qs,
        u"display"_qs,
        u"data-uid"_qs,
        u"data-href"_qs,
    };
    return set;
}

bool isUrlAttribute(const QString &lowerKey)
{
    return lowerKey == u"src" || lowerKey == u"poster" || lowerKey == u"href"
        || lowerKey == u"xlink:href";
}

bool isExternalLink(const QString &value)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || value != value.trimmed())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"http" || scheme == u"mailto";
}

bool isReaderOwnName(const QString &value)
{
    return value.startsWith(u"folivo-", Qt::CaseInsensitive);
}

// Drops what the reader's own code keys on (unit uids, spine paths, its ids
// and classes) from markup that comes from a book.
void stripReaderAttributes(DomNode *e)
{
    const QList<DomAttribute> attrs = e->attributes();
    for (const DomAttribute &a : attrs) {
        const QString key = a.name.toLower();
        if (key == u"data-uid" || key == u"data-href") {
            e->removeAttributeExact(a.name);
        } else if (key == u"id" && isReaderOwnName(a.value.trimmed())) {
            e->removeAttributeExact(a.name);
        } else if (key == u"class" && a.value.contains(u"folivo-", Qt::CaseInsensitive)) {
            // Nearly every element of a converted book has a class; only
            // one naming ours is split.
            static const QRegularExpression space(u"\\s+"_qs);
            QStringList kept;
            const QStringList tokens = a.value.split(space, Qt::SkipEmptyParts);
            for (const QString &t : tokens) {
                if (!isReaderOwnName(t))
                    kept.append(t);
            }
            if (kept.size() != tokens.size())
                e->setAttribute(a.name, kept.join(u' '));
        }
    }
}

// Treats the attributes of an allowed element; false when the element goes
// (a link that is not a style sheet).
bool treatAllowed(DomNode *e, Origin origin)
{
    const QList<DomAttribute> attrs = e->attributes();
    const bool isAnchor = e->lowerName() == u"a";
    for (const DomAttribute &a : attrs) {
        const QString key = a.name.toLower();
        if (!allowedAttributes().contains(key)) {
            e->removeAttributeExact(a.name);
            continue;
        }
        if (!isUrlAttribute(key))
            continue;
        const bool linkAttribute = isAnchor && (key == u"href" || key == u"xlink:href");
        if (linkAttribute && isExternalLink(a.value))
            continue;
        if (!isAllowedURL(a.value))
            e->removeAttributeExact(a.name);
    }
    if (origin == Origin::Book)
        stripReaderAttributes(e);
    return e->lowerName() != u"link" || e->attribute(u"rel").toLower() == u"stylesheet";
}

// --- Markup a browser reads back as it was
//
// A parser that meets a table's misplaced content puts it in front of the
// table ("fostering"), which can leave a list item, a heading or a block
// inside an open paragraph, list item or heading: a tree no markup can
// produce. Written out and read again, the closing rules of HTML split it,
// so what is sanitised is not what is shown. Such an element is moved out
// here as the browser would move it: the open element keeps what came
// before it, and what came after follows in copies of the elements it was
// inside.

bool isOneOf(const QString &name, std::initializer_list<const char16_t *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&name](const char16_t *n) { return name == n; });
}

bool isHeading(const QString &name)
{
    return name.size() == 2 && name.at(0) == u'h' && name.at(1) >= u'1' && name.at(1) <= u'6';
}

// Whose start tag closes an open paragraph.
bool closesParagraph(const QString &name)
{
    static const QSet<QString> names = {
        u"address"_qs,  u"article"_qs,    u"aside"_qs,   u"blockquote"_qs, u"center"_qs,
        u"details"_qs,  u"dialog"_qs,     u"dir"_qs,     u"div"_qs,        u"dl"_qs,
        u"fieldset"_qs, u"figcaption"_qs, u"figure"_qs,  u"footer"_qs,     u"header"_qs,
        u"hgroup"_qs,   u"main"_qs,       u"menu"_qs,    u"nav"_qs,        u"ol"_qs,
        u"p"_qs,        u"search"_qs,     u"section"_qs, u"summary"_qs,    u"ul"_qs,
        u"pre"_qs,      u"listing"_qs,    u"form"_qs,    u"li"_qs,         u"dd"_qs,
        u"dt"_qs,       u"plaintext"_qs,  u"table"_qs,   u"hr"_qs,         u"xmp"_qs,
    };
    return isHeading(name) || names.contains(name);
}

// What a paragraph's closing does not reach through; foreign content is
// read by other rules and is left alone.
bool endsParagraphScope(const QString &name)
{
    static const QSet<QString> names = {
        u"applet"_qs,  u"caption"_qs, u"html"_qs,     u"table"_qs,  u"td"_qs,  u"th"_qs,
        u"marquee"_qs, u"object"_qs,  u"template"_qs, u"button"_qs, u"svg"_qs, u"math"_qs,
    };
    return names.contains(name);
}

// The elements a list item's or definition's closing stops at (address,
// div and p, though special, let it through).
bool stopsItemClosing(const QString &name)
{
    static const QSet<QString> names = {
        u"applet"_qs,   u"area"_qs,      u"article"_qs,    u"aside"_qs,    u"base"_qs,
        u"basefont"_qs, u"bgsound"_qs,   u"blockquote"_qs, u"body"_qs,     u"br"_qs,
        u"button"_qs,   u"caption"_qs,   u"center"_qs,     u"col"_qs,      u"colgroup"_qs,
        u"dd"_qs,       u"details"_qs,   u"dir"_qs,        u"dl"_qs,       u"dt"_qs,
        u"embed"_qs,    u"fieldset"_qs,  u"figcaption"_qs, u"figure"_qs,   u"footer"_qs,
        u"form"_qs,     u"frame"_qs,     u"frameset"_qs,   u"head"_qs,     u"header"_qs,
        u"hgroup"_qs,   u"hr"_qs,        u"html"_qs,       u"iframe"_qs,   u"img"_qs,
        u"input"_qs,    u"keygen"_qs,    u"li"_qs,         u"link"_qs,     u"listing"_qs,
        u"main"_qs,     u"marquee"_qs,   u"menu"_qs,       u"meta"_qs,     u"nav"_qs,
        u"noembed"_qs,  u"noframes"_qs,  u"noscript"_qs,   u"object"_qs,   u"ol"_qs,
        u"param"_qs,    u"plaintext"_qs, u"pre"_qs,        u"script"_qs,   u"search"_qs,
        u"section"_qs,  u"select"_qs,    u"source"_qs,     u"style"_qs,    u"summary"_qs,
        u"table"_qs,    u"tbody"_qs,     u"td"_qs,         u"template"_qs, u"textarea"_qs,
        u"tfoot"_qs,    u"th"_qs,        u"thead"_qs,      u"title"_qs,    u"tr"_qs,
        u"track"_qs,    u"ul"_qs,        u"wbr"_qs,        u"xmp"_qs,      u"svg"_qs,
        u"math"_qs,
    };
    return isHeading(name) || names.contains(name);
}

// The first element inside `open` (in document order) whose start tag would
// close `open`, or null.
DomNode *firstCloserIn(DomNode *open)
{
    const QString &kind = open->lowerName();
    const bool paragraph = kind == u"p";
    const bool item = kind == u"li" || kind == u"dd" || kind == u"dt";
    const bool heading = isHeading(kind);
    const bool ruby = kind == u"rt" || kind == u"rp";
    if (!paragraph && !item && !heading && !ruby)
        return nullptr;
    // Depth first, in document order; `viaParagraph` is for a heading: a
    // heading reached through a paragraph closes both.
    struct Step
    {
        DomNode *node;
        bool viaParagraph;
    };
    std::vector<Step> steps;
    const auto pushChildren = [&steps](DomNode *parent, bool viaParagraph) {
        for (int i = parent->childCount() - 1; i >= 0; --i) {
            if (parent->child(i)->isElement())
                steps.push_back({ parent->child(i), viaParagraph });
        }
    };
    pushChildren(open, false);
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        DomNode *node = step.node;
        const QString &name = node->lowerName();
        const bool direct = node->parent() == open;
        if (paragraph) {
            if (closesParagraph(name))
                return node;
            if (!endsParagraphScope(name))
                pushChildren(node, false);
        } else if (item) {
            const bool sameKind = kind == u"li" ? name == u"li" : (name == u"dd" || name == u"dt");
            if (sameKind)
                return node;
            if (!stopsItemClosing(name) || isOneOf(name, { u"address", u"div", u"p" }))
                pushChildren(node, false);
        } else if (heading) {
            if (isHeading(name) && (direct || step.viaParagraph))
                return node;
            // Below a paragraph that is the heading's own child, up to the
            // paragraph's scope.
            if ((direct && name == u"p") || (step.viaParagraph && !endsParagraphScope(name)))
                pushChildren(node, true);
        } else if (ruby) {
            if (name == u"rt" || name == u"rp")
                return node;
            // Closed on the way: elements whose end is implied.
            if (isOneOf(name, { u"p", u"li", u"dd", u"dt" }))
                pushChildren(node, false);
        }
    }
    return nullptr;
}

// The element with its attributes but the ones that must stay unique.
std::unique_ptr<DomNode> emptyCopy(const DomNode *element)
{
    auto copy = DomNode::createElement(element->name(), element->lowerName());
    for (const DomAttribute &a : element->attributes()) {
        const QString key = a.name.toLower();
        if (key != u"id" && key != u"data-uid")
            copy->setAttribute(a.name, a.value);
    }
    return copy;
}

// Takes out the siblings that follow `child`, in order.
std::vector<std::unique_ptr<DomNode>> takeChildrenAfter(DomNode *child)
{
    DomNode *parent = child->parent();
    const int index = child->indexInParent();
    std::vector<std::unique_ptr<DomNode>> children = parent->takeChildren();
    std::vector<std::unique_ptr<DomNode>> rest(
        std::make_move_iterator(children.begin() + index + 1),
        std::make_move_iterator(children.end()));
    children.erase(children.begin() + index + 1, children.end());
    parent->setChildren(std::move(children));
    return rest;
}

// Moves `closer` out of `open` (an ancestor of it) to follow it. Returns the
// nodes it put after `open`, in order.
std::vector<DomNode *> moveOut(DomNode *open, DomNode *closer)
{
    DomNode *level = closer->parent();
    std::unique_ptr<DomNode> after; // what followed the closer, in copies
    if (std::vector<std::unique_ptr<DomNode>> rest = takeChildrenAfter(closer); !rest.empty()) {
        after = emptyCopy(level);
        after->setChildren(std::move(rest));
    }
    std::unique_ptr<DomNode> moved = closer->detach();
    while (level != open) {
        DomNode *up = level->parent();
        std::vector<std::unique_ptr<DomNode>> rest = takeChildrenAfter(level);
        if (after || !rest.empty()) {
            auto wrap = emptyCopy(up);
            if (after)
                wrap->appendChild(std::move(after));
            for (auto &r : rest)
                wrap->appendChild(std::move(r));
            after = std::move(wrap);
        }
        level = up;
    }
    DomNode *parent = open->parent();
    const int index = open->indexInParent();
    std::vector<DomNode *> placed { parent->insertChild(index + 1, std::move(moved)) };
    if (after)
        placed.push_back(parent->insertChild(index + 2, std::move(after)));
    return placed;
}

void moveOutImpliedClosers(DomNode *root)
{
    std::vector<DomNode *> pending { root };
    while (!pending.empty()) {
        DomNode *node = pending.back();
        pending.pop_back();
        if (node != root && node->parent()) {
            // What moves out follows the node in its parent and is looked at
            // in turn; the node keeps nothing that closes it.
            if (DomNode *closer = firstCloserIn(node)) {
                const std::vector<DomNode *> placed = moveOut(node, closer);
                for (auto it = placed.rbegin(); it != placed.rend(); ++it)
                    pending.push_back(*it);
            }
        }
        for (int i = node->childCount() - 1; i >= 0; --i) {
            if (node->child(i)->isElement())
                pending.push_back(node->child(i));
        }
    }
}

} // namespace

bool isAllowedElement(const QString &lowerName) { return allowedElements().contains(lowerName); }

bool isAllowedAttribute(const QString &lowerKey) { return allowedAttributes().contains(lowerKey); }

bool isAllowedURL(const QString &value)
{
    const QString v = value.trimmed().toLower();
    if (v.startsWith(u"//"))
        return false;
    if (v.contains(u'\\'))
        return false;
    for (QChar c : v) {
        switch (c.unicode()) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return false;
        default:
            break;
        }
    }
    if (v.startsWith(u"folivo-epub://book/") || v.startsWith(u"folivo-epub://readium/"))
        return true;
    if (v.startsWith(u"data:image/png;") || v.startsWith(u"data:image/jpeg;")
        || v.startsWith(u"data:image/gif;") || v.startsWith(u"data:image/webp;"))
        return true;
    return !v.contains(u':');
}

void sanitize(DomNode *root, Origin origin)
{
    if (!root)
        return;
    if (root->isElement()) {
        // The root has no place to be unwrapped into or dropped from here:
        // only its attributes are treated.
        const QString &tag = root->lowerName();
        if (allowedElements().contains(tag))
            treatAllowed(root, origin);
    }
    // Each child list is rebuilt once, in order: dropped elements leave with
    // their content, unknown ones give way to their children (which are
    // judged in turn), allowed ones stay and are walked later. Editing the
    // list node by node would cost the square of the number of siblings.
    // A link inside a link gives way to its content: a browser that reads
    // the written page splits the outer one there (a table's fostered
    // content can put one inside another), so what is sanitised would not
    // be what is shown.
    const auto isLink = [](const DomNode *node) { return node->lowerName() == u"a"; };
    std::vector<std::pair<DomNode *, bool>> parents { { root, root->isElement() && isLink(root) } };
    std::vector<std::unique_ptr<DomNode>> removed;
    while (!parents.empty()) {
        const auto [parent, inLink] = parents.back();
        parents.pop_back();
        std::vector<std::unique_ptr<DomNode>> pending = parent->takeChildren();
        std::reverse(pending.begin(), pending.end());
        std::vector<std::unique_ptr<DomNode>> kept;
        kept.reserve(pending.size());
        while (!pending.empty()) {
            std::unique_ptr<DomNode> node = std::move(pending.back());
            pending.pop_back();
            if (!node->isElement()) {
                // Text that meets text once an element between them is gone is
                // one run, as a browser shows it: left apart, each piece would
                // become a unit of its own.
                if (node->isText() && !kept.empty() && kept.back()->isText())
                    kept.back()->appendData(node->data());
                else
                    kept.push_back(std::move(node));
                continue;
            }
            const QString &tag = node->lowerName();
            if (inLink && isLink(node.get())) {
                std::vector<std::unique_ptr<DomNode>> inner = node->takeChildren();
                for (auto it = inner.rbegin(); it != inner.rend(); ++it)
                    pending.push_back(std::move(*it));
                removed.push_back(std::move(node));
            } else if (allowedElements().contains(tag)) {
                if (treatAllowed(node.get(), origin))
                    kept.push_back(std::move(node));
                else
                    removed.push_back(std::move(node));
            } else if (droppedElements().contains(tag)) {
                removed.push_back(std::move(node));
            } else {
                std::vector<std::unique_ptr<DomNode>> inner = node->takeChildren();
                for (auto it = inner.rbegin(); it != inner.rend(); ++it)
                    pending.push_back(std::move(*it));
                removed.push_back(std::move(node));
            }
        }
        parent->setChildren(std::move(kept));
        for (const auto &c : parent->children()) {
            if (c->isElement() && c->childCount() > 0)
                parents.emplace_back(c.get(), inLink || isLink(c.get()));
        }
    }
    moveOutImpliedClosers(root);
}

std::optional<QByteArray> sanitizedSVG(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    auto doc = HtmlParser::parseXml(text);
    if (!doc)
        return std::nullopt;
    sanitize(doc.get(), Origin::ReaderDocument);
    DomNode *svg = doc->firstElement(u"svg");
    if (!svg)
        return std::nullopt;
    // The file is served as XML: an xlink prefix that survives needs its
    // declaration, which the attribute allow-list does not keep.
    bool usesXlink = false;
    for (DomNode *e : svg->allElements()) {
        for (const DomAttribute &a : e->attributes())
            usesXlink = usesXlink || a.name.startsWith(u"xlink:", Qt::CaseInsensitive);
    }
    if (usesXlink && !svg->hasAttribute(u"xmlns:xlink"))
        svg->setAttribute(u"xmlns:xlink"_qs, u"http://www.w3.org/1999/xlink"_qs);
    return svg->outerHtml(DomSyntax::Xml).toUtf8();
}

QString sanitizedReaderPage(const QString &html)
{
    // The builder kept every chapter within the depth limit and wraps each in
    // a few elements of its own.
    auto doc = HtmlParser::parse(html, nullptr, HtmlParser::maxDepth + 16);
    if (!doc)
        return {};
    sanitize(doc.get(), Origin::ReaderDocument);
    DomNode *head = doc->head();
    if (!head)
        return {};
    auto csp = DomNode::createElement(u"meta"_qs);
    csp->setAttribute(u"http-equiv"_qs, u"Content-Security-Policy"_qs);
    csp->setAttribute(u"content"_qs, contentSecurityPolicy);
    auto charset = DomNode::createElement(u"meta"_qs);
    charset->setAttribute(u"charset"_qs, u"utf-8"_qs);
    auto viewport = DomNode::createElement(u"meta"_qs);
    viewport->setAttribute(u"name"_qs, u"viewport"_qs);
    viewport->setAttribute(
        u"content"_qs,
        u"width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no"_qs);
    head->insertChild(0, std::move(viewport));
    head->insertChild(0, std::move(charset));
    head->insertChild(0, std::move(csp));
    return doc->outerHtml(DomSyntax::Html);
}

} // namespace EpubSanitizer

} // namespace folivo
