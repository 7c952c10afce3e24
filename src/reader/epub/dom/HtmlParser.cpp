#include "reader/epub/dom/HtmlParser.h"

#include <QHash>
#include <QMutex>

#include <gumbo.h>

namespace folivo {

namespace {

QString fromPiece(const GumboStringPiece &p)
{
    return QString::fromUtf8(p.data, qsizetype(p.length));
}

QString elementName(const GumboElement &e)
{
    QString name;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        name = QString::fromLatin1(gumbo_normalized_tagname(e.tag));
    } else {
        GumboStringPiece original = e.original_tag;
        gumbo_tag_from_original_text(&original);
        name = fromPiece(original).toLower();
    }
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        // SVG names such as "linearGradient" keep their case, as in the source.
        const QByteArray utf8 = name.toUtf8();
        const GumboStringPiece piece { utf8.constData(), size_t(utf8.size()) };
        if (const char *svg = gumbo_normalize_svg_tagname(&piece))
            return QString::fromLatin1(svg);
    }
    return name;
}

QString attributeName(const GumboAttribute &a)
{
    const QString local = QString::fromUtf8(a.name);
    switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return u"xlink:"_qs + local;
    case GUMBO_ATTR_NAMESPACE_XML:
        return u"xml:"_qs + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return local == u"xmlns" ? local : u"xmlns:"_qs + local;
    default:
        return local;
    }
}

void convertChildren(const GumboVector &children, DomNode *into);

void convertNode(const GumboNode *node, DomNode *into)
{
    switch (node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement &e = node->v.element;
        DomNode *el = into->appendChild(DomNode::createElement(elementName(e)));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
            const QString name = attributeName(*a);
            if (!el->hasAttribute(name))
                el->setAttribute(name, QString::fromUtf8(a->value));
        }
        convertChildren(e.children, el);
        break;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
        into->appendChild(DomNode::createText(QString::fromUtf8(node->v.text.text)));
        break;
    case GUMBO_NODE_COMMENT:
        into->appendChild(DomNode::createComment(QString::fromUtf8(node->v.text.text)));
        break;
    case GUMBO_NODE_DOCUMENT:
        convertChildren(node->v.document.children, into);
        break;
    }
}

void convertChildren(const GumboVector &children, DomNode *into)
{
    for (unsigned i = 0; i < children.length; ++i)
        convertNode(static_cast<const GumboNode *>(children.data[i]), into);
}

// ---- lenient XML ---------------------------------------------------------

bool isNameStart(QChar c) { return c.isLetter() || c == u'_' || c == u':'; }

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u':' || c == u'-' || c == u'.' || c.isMark();
}

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

QString decodeEntities(QStringView s)
{
    if (!s.contains(u'&'))
        return s.toString();
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = s.indexOf(u';', i + 1);
        if (semi < 0 || semi - i > 40) {
            out += c;
            ++i;
            continue;
        }
        const QStringView ref = s.mid(i + 1, semi - i - 1);
        QString decoded;
        if (ref.startsWith(u'#')) {
            bool ok = false;
            uint code = 0;
            if (ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X'))
                code = ref.mid(2).toUInt(&ok, 16);
            else
                code = ref.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
                decoded = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            else if (ok)
                decoded = QString(QChar(0xFFFD));
        } else if (ref == u"amp") {
            decoded = u"&"_qs;
        } else if (ref == u"lt") {
            decoded = u"<"_qs;
        } else if (ref == u"gt") {
            decoded = u">"_qs;
        } else if (ref == u"quot") {
            decoded = u"\""_qs;
        } else if (ref == u"apos") {
            decoded = u"'"_qs;
        } else if (!ref.isEmpty()) {
            decoded = HtmlParser::decodeNamedEntity(ref.toString());
        }
        if (decoded.isNull()) {
            out += c;
            ++i;
            continue;
        }
        out += decoded;
        i = semi + 1;
    }
    return out;
}

class XmlReader
{
public:
    explicit XmlReader(const QString &text)
        : m_s(text)
    {
    }

    std::unique_ptr<DomNode> run()
    {
        auto doc = DomNode::createDocument();
        m_stack = { doc.get() };
        const qsizetype n = m_s.size();
        qsizetype i = 0;
        while (i < n) {
            if (m_s[i] != u'<') {
                qsizetype next = m_s.indexOf(u'<', i);
                if (next < 0)
                    next = n;
                addText(decodeEntities(QStringView(m_s).mid(i, next - i)));
                i = next;
                continue;
            }
            if (QStringView(m_s).mid(i).startsWith(u"<!--")) {
                qsizetype end = m_s.indexOf(u"-->", i + 4);
                if (end < 0)
                    end = n;
                top()->appendChild(DomNode::createComment(m_s.mid(i + 4, end - i - 4)));
                i = std::min(n, end + 3);
            } else if (QStringView(m_s).mid(i).startsWith(u"<![CDATA[")) {
                qsizetype end = m_s.indexOf(u"]]>", i + 9);
                if (end < 0)
                    end = n;
                addText(m_s.mid(i + 9, end - i - 9));
                i = std::min(n, end + 3);
            } else if (QStringView(m_s).mid(i).startsWith(u"<!")) {
                i = readDoctype(i);
            } else if (QStringView(m_s).mid(i).startsWith(u"<?")) {
                qsizetype end = m_s.indexOf(u"?>", i + 2);
                i = end < 0 ? n : end + 2;
            } else if (QStringView(m_s).mid(i).startsWith(u"</")) {
                i = readEndTag(i);
            } else if (i + 1 < n && isNameStart(m_s[i + 1])) {
                i = readStartTag(i);
            } else {
                addText(u"<"_qs);
                ++i;
            }
        }
        if (!m_sawElement)
            return nullptr;
        return doc;
    }

private:
    DomNode *top() const { return m_stack.back(); }

    void addText(const QString &text)
    {
        if (text.isEmpty())
            return;
        DomNode *t = top();
        if (t->childCount() > 0 && t->child(t->childCount() - 1)->isText()) {
            DomNode *last = t->child(t->childCount() - 1);
            last->setData(last->data() + text);
            return;
        }
        t->appendChild(DomNode::createText(text));
    }

    qsizetype readDoctype(qsizetype i)
    {
        // <!DOCTYPE html ... [ internal subset ] >
        const qsizetype n = m_s.size();
        qsizetype j = i + 2;
        int bracket = 0;
        QChar quote;
        for (; j < n; ++j) {
            const QChar c = m_s[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == u'"' || c == u'\'')
                quote = c;
            else if (c == u'[')
                ++bracket;
            else if (c == u']')
                --bracket;
            else if (c == u'>' && bracket <= 0)
                break;
        }
        const QStringView body = QStringView(m_s).mid(i + 2, j - i - 2);
        if (body.startsWith(u"doctype", Qt::CaseInsensitive) && m_stack.size() == 1) {
            const QStringView rest = body.mid(7).trimmed();
            qsizetype k = 0;
            while (k < rest.size() && !isXmlSpace(rest[k]) && rest[k] != u'[')
                ++k;
            top()->appendChild(DomNode::createDoctype(rest.left(k).toString()));
        }
        return std::min(n, j + 1);
    }

    qsizetype readEndTag(qsizetype i)
    {
        const qsizetype n = m_s.size();
        qsizetype end = m_s.indexOf(u'>', i + 2);
        if (end < 0)
            end = n;
        const QString name = QStringView(m_s).mid(i + 2, end - i - 2).trimmed().toString();
        // Close up to the nearest open element of that name; a stray end tag
        // is dropped. The exact spelling wins over a case-insensitive match.
        qsizetype match = -1;
        for (qsizetype k = m_stack.size() - 1; k >= 1; --k) {
            if (m_stack[k]->name() == name) {
                match = k;
                break;
            }
        }
        if (match < 0) {
            for (qsizetype k = m_stack.size() - 1; k >= 1; --k) {
                if (m_stack[k]->name().compare(name, Qt::CaseInsensitive) == 0) {
                    match = k;
                    break;
                }
            }
        }
        if (match >= 1)
            m_stack.resize(match);
        return std::min(n, end + 1);
    }

    qsizetype readStartTag(qsizetype i)
    {
        const qsizetype n = m_s.size();
        qsizetype j = i + 1;
        while (j < n && isNameChar(m_s[j]))
            ++j;
        auto element = DomNode::createElement(m_s.mid(i + 1, j - i - 1));
        bool selfClosing = false;
        while (j < n) {
            while (j < n && isXmlSpace(m_s[j]))
                ++j;
            if (j >= n)
                break;
            if (m_s[j] == u'>') {
                ++j;
                break;
            }
            if (m_s[j] == u'/') {
                ++j;
                if (j < n && m_s[j] == u'>') {
                    selfClosing = true;
                    ++j;
                    break;
                }
                continue;
            }
            const qsizetype nameStart = j;
            while (j < n && !isXmlSpace(m_s[j]) && m_s[j] != u'=' && m_s[j] != u'>'
                   && m_s[j] != u'/')
                ++j;
            const QString attrName = m_s.mid(nameStart, j - nameStart);
            while (j < n && isXmlSpace(m_s[j]))
                ++j;
            QString value;
            if (j < n && m_s[j] == u'=') {
                ++j;
                while (j < n && isXmlSpace(m_s[j]))
                    ++j;
                if (j < n && (m_s[j] == u'"' || m_s[j] == u'\'')) {
                    const QChar q = m_s[j];
                    qsizetype close = m_s.indexOf(q, j + 1);
                    if (close < 0)
                        close = n;
                    value = decodeEntities(QStringView(m_s).mid(j + 1, close - j - 1));
                    j = std::min(n, close + 1);
                } else {
                    const qsizetype vs = j;
                    while (j < n && !isXmlSpace(m_s[j]) && m_s[j] != u'>')
                        ++j;
                    value = decodeEntities(QStringView(m_s).mid(vs, j - vs));
                }
            }
            if (!attrName.isEmpty() && !element->hasAttribute(attrName))
                element->setAttribute(attrName, value);
        }
        m_sawElement = true;
        DomNode *el = top()->appendChild(std::move(element));
        if (!selfClosing)
            m_stack.push_back(el);
        return j;
    }

    const QString &m_s;
    std::vector<DomNode *> m_stack;
    bool m_sawElement = false;
};

} // namespace

namespace HtmlParser {

bool looksLikeXml(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    return QStringView(text).mid(i).startsWith(u"<?xml");
}

std::unique_ptr<DomNode> parse(const QString &text)
{
    return looksLikeXml(text) ? parseXml(text) : parseHtml(text);
}

std::unique_ptr<DomNode> parseHtml(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    GumboOutput *output
        = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return nullptr;
    auto doc = DomNode::createDocument();
    const GumboDocument &d = output->document->v.document;
    if (d.has_doctype)
        doc->appendChild(DomNode::createDoctype(QString::fromUtf8(d.name)));
    convertChildren(d.children, doc.get());
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return doc;
}

std::unique_ptr<DomNode> parseXml(const QString &text) { return XmlReader(text).run(); }

std::unique_ptr<DomNode> parseBodyFragment(const QString &html)
{
    return parseHtml(u"<!DOCTYPE html><html><head></head><body>"_qs + html + u"</body></html>"_qs);
}

QString decodeNamedEntity(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(name);
        if (it != cache.constEnd())
            return *it;
    }
    QString result;
    bool plain = !name.isEmpty();
    for (QChar c : name)
        plain = plain && c.unicode() < 128 && c.isLetterOrNumber();
    if (plain) {
        // gumbo carries the whole HTML5 table of named references; ask it once per name.
        const QByteArray probe = "<p>&" + name.toLatin1() + ";</p>";
        if (auto doc = parseHtml(QString::fromLatin1(probe))) {
            if (DomNode *p = doc->firstElement(u"p")) {
                const QString decoded = p->wholeText();
                if (decoded != u'&' + name + u';')
                    result = decoded;
            }
        }
    }
    QMutexLocker lock(&mutex);
    cache.insert(name, result);
    return result;
}

} // namespace HtmlParser

} // namespace folivo
