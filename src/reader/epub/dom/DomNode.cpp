#include "reader/epub/dom/DomNode.h"

#include <QSet>

namespace folivo {

namespace {

bool isCollapsibleSpace(QChar c)
{
    // The characters that collapse into one space in normalised text; the
    // no-break space counts, so a paragraph of only "&nbsp;" reads as empty.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == 0xA0;
}

bool isBlockElement(QStringView lowerName)
{
    static const QSet<QString> blocks = {
        u"html"_qs,       u"head"_qs,     u"body"_qs,     u"section"_qs, u"nav"_qs,
        u"aside"_qs,      u"hgroup"_qs,   u"header"_qs,   u"footer"_qs,  u"p"_qs,
        u"h1"_qs,         u"h2"_qs,       u"h3"_qs,       u"h4"_qs,      u"h5"_qs,
        u"h6"_qs,         u"ul"_qs,       u"ol"_qs,       u"pre"_qs,     u"div"_qs,
        u"blockquote"_qs, u"hr"_qs,       u"address"_qs,  u"figure"_qs,  u"figcaption"_qs,
        u"form"_qs,       u"fieldset"_qs, u"dl"_qs,       u"dt"_qs,      u"dd"_qs,
        u"li"_qs,         u"table"_qs,    u"caption"_qs,  u"thead"_qs,   u"tfoot"_qs,
        u"tbody"_qs,      u"colgroup"_qs, u"col"_qs,      u"tr"_qs,      u"th"_qs,
        u"td"_qs,         u"video"_qs,    u"audio"_qs,    u"canvas"_qs,  u"details"_qs,
        u"summary"_qs,    u"menu"_qs,     u"template"_qs, u"article"_qs, u"main"_qs,
        u"svg"_qs,        u"math"_qs,     u"center"_qs,   u"title"_qs,
    };
    return blocks.contains(lowerName.toString());
}

bool isRawTextElement(QStringView lowerName)
{
    return lowerName == u"style" || lowerName == u"script";
}

bool isSafeAttributeName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u <= ' ' || u == '"' || u == '\'' || u == '>' || u == '/' || u == '=' || u == '<'
            || u == 0x7F)
            return false;
    }
    return true;
}

void appendEscapedText(QString &out, const QString &text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += u"&amp;";
            break;
        case '<':
            out += u"&lt;";
            break;
        case '>':
            out += u"&gt;";
            break;
        default:
            out += c;
        }
    }
}

void appendEscapedAttribute(QString &out, const QString &value)
{
    for (QChar c : value) {
        switch (c.unicode()) {
        case '&':
            out += u"&amp;";
            break;
        case '"':
            out += u"&quot;";
            break;
        case '<':
            out += u"&lt;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

DomNode::DomNode(Kind kind)
    : m_kind(kind)
{
}

DomNode::~DomNode() = default;

std::unique_ptr<DomNode> DomNode::createDocument()
{
    return std::unique_ptr<DomNode>(new DomNode(Kind::Document));
}

std::unique_ptr<DomNode> DomNode::createElement(const QString &name)
{
    std::unique_ptr<DomNode> node(new DomNode(Kind::Element));
    node->m_name = name;
    node->m_lowerName = name.toLower();
    return node;
}

std::unique_ptr<DomNode> DomNode::createText(const QString &text)
{
    std::unique_ptr<DomNode> node(new DomNode(Kind::Text));
    node->m_data = text;
    return node;
}

std::unique_ptr<DomNode> DomNode::createComment(const QString &text)
{
    std::unique_ptr<DomNode> node(new DomNode(Kind::Comment));
    node->m_data = text;
    return node;
}

std::unique_ptr<DomNode> DomNode::createDoctype(const QString &name)
{
    std::unique_ptr<DomNode> node(new DomNode(Kind::Doctype));
    node->m_data = name;
    return node;
}

int DomNode::indexInParent() const
{
    if (!m_parent)
        return -1;
    const auto &siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this)
            return int(i);
    }
    return -1;
}

bool DomNode::hasAttribute(QStringView key) const
{
    for (const DomAttribute &a : m_attributes) {
        if (QStringView(a.name).compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString DomNode::attribute(QStringView key) const
{
    for (const DomAttribute &a : m_attributes) {
        if (QStringView(a.name).compare(key, Qt::CaseInsensitive) == 0)
            return a.value;
    }
    return {};
}

void DomNode::setAttribute(const QString &key, const QString &value)
{
    for (DomAttribute &a : m_attributes) {
        if (a.name.compare(key, Qt::CaseInsensitive) == 0) {
            a.value = value;
            return;
        }
    }
    m_attributes.append({ key, value });
}

bool DomNode::removeAttributeExact(const QString &key)
{
    for (qsizetype i = 0; i < m_attributes.size(); ++i) {
        if (m_attributes[i].name == key) {
            m_attributes.removeAt(i);
            return true;
        }
    }
    return false;
}

void DomNode::removeAttribute(QStringView key)
{
    m_attributes.removeIf([key](const DomAttribute &a) {
        return QStringView(a.name).compare(key, Qt::CaseInsensitive) == 0;
    });
}

DomNode *DomNode::appendChild(std::unique_ptr<DomNode> node)
{
    node->m_parent = this;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

DomNode *DomNode::insertChild(int index, std::unique_ptr<DomNode> node)
{
    node->m_parent = this;
    index = std::clamp(index, 0, childCount());
    auto it = m_children.insert(m_children.begin() + index, std::move(node));
    return it->get();
}

std::unique_ptr<DomNode> DomNode::detach()
{
    const int index = indexInParent();
    if (index < 0)
        return nullptr;
    auto &siblings = m_parent->m_children;
    std::unique_ptr<DomNode> self = std::move(siblings[size_t(index)]);
    siblings.erase(siblings.begin() + index);
    m_parent = nullptr;
    return self;
}

std::vector<std::unique_ptr<DomNode>> DomNode::takeChildren()
{
    std::vector<std::unique_ptr<DomNode>> taken = std::move(m_children);
    m_children.clear();
    for (auto &c : taken)
        c->m_parent = nullptr;
    return taken;
}

std::unique_ptr<DomNode> DomNode::unwrap()
{
    DomNode *parent = m_parent;
    const int index = indexInParent();
    if (!parent || index < 0)
        return nullptr;
    std::vector<std::unique_ptr<DomNode>> kids = takeChildren();
    std::unique_ptr<DomNode> self = detach();
    int at = index;
    for (auto &k : kids)
        parent->insertChild(at++, std::move(k));
    return self;
}

void DomNode::collectElements(QList<DomNode *> &out)
{
    if (m_kind == Kind::Element)
        out.append(this);
    for (auto &c : m_children) {
        if (c->m_kind == Kind::Element || !c->m_children.empty())
            c->collectElements(out);
    }
}

QList<DomNode *> DomNode::allElements()
{
    QList<DomNode *> out;
    collectElements(out);
    return out;
}

QList<DomNode *> DomNode::select(QStringView selector)
{
    selector = selector.trimmed();
    QStringView tag = selector;
    QStringView attrName;
    QString attrValue;
    bool wantsAttr = false;
    bool wantsValue = false;
    const qsizetype bracket = selector.indexOf(u'[');
    if (bracket >= 0 && selector.endsWith(u']')) {
        tag = selector.left(bracket).trimmed();
        QStringView inside = selector.mid(bracket + 1, selector.size() - bracket - 2);
        wantsAttr = true;
        const qsizetype eq = inside.indexOf(u'=');
        if (eq >= 0) {
            wantsValue = true;
            attrName = inside.left(eq).trimmed();
            QStringView v = inside.mid(eq + 1).trimmed();
            if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            attrValue = v.toString();
        } else {
            attrName = inside.trimmed();
        }
    }
    const QString lowerTag = tag.toString().toLower();
    const bool anyTag = lowerTag.isEmpty() || lowerTag == u"*";

    QList<DomNode *> out;
    for (DomNode *e : allElements()) {
        if (!anyTag && e->m_lowerName != lowerTag)
            continue;
        if (wantsAttr) {
            if (!e->hasAttribute(attrName))
                continue;
            if (wantsValue
                && e->attribute(attrName).trimmed().compare(attrValue, Qt::CaseInsensitive) != 0)
                continue;
        }
        out.append(e);
    }
    return out;
}

DomNode *DomNode::firstElement(QStringView lowerName)
{
    if (m_kind == Kind::Element && m_lowerName == lowerName)
        return this;
    for (auto &c : m_children) {
        if (DomNode *found = c->firstElement(lowerName))
            return found;
    }
    return nullptr;
}

bool DomNode::hasDescendantElement() const
{
    for (const auto &c : m_children) {
        if (c->m_kind == Kind::Element)
            return true;
    }
    return false;
}

void DomNode::appendText(QString &out, bool &lastWasSpace, bool preserve) const
{
    switch (m_kind) {
    case Kind::Text:
        if (preserve) {
            out += m_data;
            if (!m_data.isEmpty())
                lastWasSpace = isCollapsibleSpace(m_data.back());
            return;
        }
        for (QChar c : m_data) {
            if (isCollapsibleSpace(c)) {
                if (!lastWasSpace) {
                    out += u' ';
                    lastWasSpace = true;
                }
            } else {
                out += c;
                lastWasSpace = false;
            }
        }
        return;
    case Kind::Element:
        if (isRawTextElement(m_lowerName))
            return;
        if ((isBlockElement(m_lowerName) || m_lowerName == u"br") && !out.isEmpty()
            && !lastWasSpace) {
            out += u' ';
            lastWasSpace = true;
        }
        preserve = preserve || m_lowerName == u"pre" || m_lowerName == u"textarea";
        break;
    case Kind::Document:
        break;
    default:
        return;
    }
    for (const auto &c : m_children)
        c->appendText(out, lastWasSpace, preserve);
}

QString DomNode::text() const
{
    QString out;
    bool lastWasSpace = true;
    bool preserve = false;
    for (const DomNode *p = m_parent; p; p = p->m_parent) {
        if (p->m_lowerName == u"pre" || p->m_lowerName == u"textarea")
            preserve = true;
    }
    appendText(out, lastWasSpace, preserve);
    return out.trimmed();
}

QString DomNode::wholeText() const
{
    if (m_kind == Kind::Text)
        return m_data;
    QString out;
    for (const auto &c : m_children) {
        if (c->m_kind == Kind::Text || c->m_kind == Kind::Element)
            out += c->wholeText();
    }
    return out;
}

bool DomNode::isVoidElement(QStringView lowerName)
{
    static const QSet<QString> voids = { u"area"_qs,  u"base"_qs, u"br"_qs,    u"col"_qs,
                                         u"embed"_qs, u"hr"_qs,   u"img"_qs,   u"input"_qs,
                                         u"link"_qs,  u"meta"_qs, u"param"_qs, u"source"_qs,
                                         u"track"_qs, u"wbr"_qs };
    return voids.contains(lowerName.toString());
}

void DomNode::appendOuter(QString &out, DomSyntax syntax, bool rawText) const
{
    switch (m_kind) {
    case Kind::Document:
        for (const auto &c : m_children)
            c->appendOuter(out, syntax, false);
        return;
    case Kind::Doctype:
        out += u"<!DOCTYPE ";
        out += m_data.isEmpty() ? u"html"_qs : m_data;
        out += u'>';
        return;
    case Kind::Comment:
        out += u"<!--";
        out += m_data;
        out += u"-->";
        return;
    case Kind::Text:
        if (rawText)
            out += m_data;
        else
            appendEscapedText(out, m_data);
        return;
    case Kind::Element:
        break;
    }
    out += u'<';
    out += m_name;
    for (const DomAttribute &a : m_attributes) {
        if (!isSafeAttributeName(a.name))
            continue;
        out += u' ';
        out += a.name;
        out += u"=\"";
        appendEscapedAttribute(out, a.value);
        out += u'"';
    }
    if (m_children.empty() && (syntax == DomSyntax::Xml || isVoidElement(m_lowerName))) {
        out += u"/>";
        return;
    }
    out += u'>';
    const bool raw = syntax == DomSyntax::Html && isRawTextElement(m_lowerName);
    for (const auto &c : m_children)
        c->appendOuter(out, syntax, raw);
    out += u"</";
    out += m_name;
    out += u'>';
}

QString DomNode::outerHtml(DomSyntax syntax) const
{
    QString out;
    const bool raw = syntax == DomSyntax::Html && m_parent && m_kind == Kind::Text
        && isRawTextElement(m_parent->m_lowerName);
    appendOuter(out, syntax, raw);
    return out;
}

QString DomNode::innerHtml(DomSyntax syntax) const
{
    QString out;
    const bool raw = syntax == DomSyntax::Html && isRawTextElement(m_lowerName);
    for (const auto &c : m_children)
        c->appendOuter(out, syntax, raw);
    return out;
}

} // namespace folivo
