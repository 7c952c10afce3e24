#include "reader/epub/dom/HtmlParser.h"

#include "reader/epub/dom/NamedEntities.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

// The lenient XML front end, and the named character references both front
// ends know.
namespace folivo {

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == u'_' || c == u':'; }

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u':' || c == u'-' || c == u'.' || c.isMark();
}

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Plain text between references is copied a run at a time, and a name is
// looked up in place: a chapter may hold a million references, known or not.
QString decodeEntities(QStringView s)
{
    qsizetype amp = s.indexOf(u'&');
    if (amp < 0)
        return s.toString();
    QString out;
    out.reserve(s.size());
    qsizetype copied = 0; // s before this is in `out`
    for (; amp >= 0; amp = s.indexOf(u'&', amp + 1)) {
        // Only a short look ahead: a run of "&" without ";" stays linear.
        const qsizetype semiAt
            = s.mid(amp + 1, std::min<qsizetype>(40, s.size() - amp - 1)).indexOf(u';');
        if (semiAt < 0)
            continue;
        const qsizetype semi = amp + 1 + semiAt;
        const QStringView ref = s.mid(amp + 1, semi - amp - 1);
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
            decoded = HtmlParser::decodeNamedEntity(ref);
        }
        // An unknown reference stays as written; the text after its "&" is
        // read again, as it may hold a reference of its own.
        if (decoded.isNull())
            continue;
        out += s.mid(copied, amp - copied);
        out += decoded;
        copied = semi + 1;
        amp = semi;
    }
    out += s.mid(copied);
    return out;
}

class XmlReader
{
public:
    XmlReader(const QString &text, int depthLimit)
        : m_s(text)
        , m_depthLimit(depthLimit)
    {
    }

    std::unique_ptr<DomNode> run(HtmlParser::ParseFailure *failure)
    {
        auto doc = DomNode::createDocument();
        m_stack = { doc.get() };
        m_stackNames = { -1 };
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
                i = readComment(i);
            } else if (QStringView(m_s).mid(i).startsWith(u"<![CDATA[")) {
                qsizetype end = m_s.indexOf(u"]]>", i + 9);
                if (end < 0)
                    end = n;
                addText(QStringView(m_s).mid(i + 9, end - i - 9));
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
                if (qsizetype(m_stack.size()) - 1 > m_depthLimit) {
                    if (failure)
                        *failure = HtmlParser::ParseFailure::TooDeep;
                    return nullptr;
                }
            } else {
                addText(u"<");
                ++i;
            }
        }
        if (!m_sawElement) {
            if (failure)
                *failure = HtmlParser::ParseFailure::NoElement;
            return nullptr;
        }
        return doc;
    }

private:
    DomNode *top() const { return m_stack.back(); }

    // The open element's last child when it is text, which new text joins.
    DomNode *trailingText() const
    {
        DomNode *t = top();
        const auto count = t->childCount();
        return count > 0 && t->child(count - 1)->isText() ? t->child(count - 1) : nullptr;
    }

    void addText(QStringView text)
    {
        if (text.isEmpty())
            return;
        if (DomNode *last = trailingText())
            last->appendData(text);
        else
            top()->appendChild(DomNode::createText(text.toString()));
    }

    // Decoded text the node can take over without a copy.
    void addText(QString &&text)
    {
        if (text.isEmpty())
            return;
        if (DomNode *last = trailingText())
            last->appendData(text);
        else
            top()->appendChild(DomNode::createText(text));
    }

    // A comment ends where an HTML parser ends it: at "-->", at "--!>", or at
    // once for "<!-->" and "<!--->"; a web view reads what we write out.
    qsizetype readComment(qsizetype i)
    {
        const qsizetype n = m_s.size();
        const qsizetype start = i + 4;
        qsizetype dataEnd = n;
        qsizetype next = n;
        if (start < n && m_s[start] == u'>') {
            dataEnd = start;
            next = start + 1;
        } else if (start + 1 < n && m_s[start] == u'-' && m_s[start + 1] == u'>') {
            dataEnd = start;
            next = start + 2;
        } else {
            for (qsizetype j = start; j + 2 < n; ++j) {
                if (m_s[j] != u'-' || m_s[j + 1] != u'-')
                    continue;
                if (m_s[j + 2] == u'>') {
                    dataEnd = j;
                    next = j + 3;
                    break;
                }
                if (m_s[j + 2] == u'!' && j + 3 < n && m_s[j + 3] == u'>') {
                    dataEnd = j;
                    next = j + 4;
                    break;
                }
            }
        }
        top()->appendChild(DomNode::createComment(m_s.mid(start, dataEnd - start)));
        return next;
    }

    // Each spelling of a name met in the document, once: its elements share
    // its text, and the open ones are counted by number, not by hashing
    // their names at every start and end tag.
    struct Name
    {
        QString name;
        QString lower;
        int folded; // the number of its lower-cased form
    };
    struct ViewHash
    {
        size_t operator()(QStringView view) const noexcept { return qHash(view); }
    };

    // The number of a spelling, or -1 when the document has not used it.
    int findName(QStringView spelling) const
    {
        const auto it = m_nameIds.find(spelling);
        return it == m_nameIds.end() ? -1 : it->second;
    }

    int foldedId(const QString &lower) const
    {
        const auto it = m_foldedIds.find(lower);
        return it == m_foldedIds.end() ? -1 : it->second;
    }

    int nameId(QStringView spelling)
    {
        if (const int id = findName(spelling); id >= 0)
            return id;
        Name n { spelling.toString(), {}, -1 };
        n.lower = n.name.toLower();
        n.folded = foldedId(n.lower);
        if (n.folded < 0) {
            n.folded = int(m_foldedOpen.size());
            m_foldedOpen.push_back(0);
            // The key views the name's own text, which never moves.
            m_foldedIds.emplace(QStringView(n.lower), n.folded);
        }
        const int id = int(m_names.size());
        m_names.push_back(std::move(n));
        m_open.push_back(0);
        m_nameIds.emplace(QStringView(m_names.back().name), id);
        return id;
    }

    void push(DomNode *element, int id)
    {
        m_stack.push_back(element);
        m_stackNames.push_back(id);
        ++m_open[size_t(id)];
        ++m_foldedOpen[size_t(m_names[size_t(id)].folded)];
    }

    // Closes the open elements above depth `keep`.
    void popTo(qsizetype keep)
    {
        while (qsizetype(m_stack.size()) > keep) {
            const int id = m_stackNames.back();
            m_stack.pop_back();
            m_stackNames.pop_back();
            --m_open[size_t(id)];
            --m_foldedOpen[size_t(m_names[size_t(id)].folded)];
        }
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
        const QStringView spelling = QStringView(m_s).mid(i + 2, end - i - 2).trimmed();
        // Close up to the nearest open element of that name; a stray end tag
        // is dropped. The exact spelling wins over a case-insensitive match.
        // The counts of open names answer a stray tag at once, and a search
        // down the stack passes only elements it then closes.
        qsizetype match = -1;
        const int id = findName(spelling);
        if (id >= 0 && m_open[size_t(id)] > 0) {
            for (qsizetype k = m_stack.size() - 1; k >= 1 && match < 0; --k) {
                if (m_stackNames[size_t(k)] == id)
                    match = k;
            }
        } else if (const int folded = foldedId(spelling.toString().toLower());
                   folded >= 0 && m_foldedOpen[size_t(folded)] > 0) {
            for (qsizetype k = m_stack.size() - 1; k >= 1 && match < 0; --k) {
                if (m_stack[k]->name().compare(spelling, Qt::CaseInsensitive) == 0)
                    match = k;
            }
        }
        if (match >= 1)
            popTo(match);
        return std::min(n, end + 1);
    }

    qsizetype readStartTag(qsizetype i)
    {
        const qsizetype n = m_s.size();
        qsizetype j = i + 1;
        while (j < n && isNameChar(m_s[j]))
            ++j;
        const int id = nameId(QStringView(m_s).mid(i + 1, j - i - 1));
        const Name &name = m_names[size_t(id)];
        auto element = DomNode::createElement(name.name, name.lower);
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
            push(el, id);
        return j;
    }

    const QString &m_s;
    const int m_depthLimit;
    std::vector<DomNode *> m_stack;
    std::vector<int> m_stackNames; // the name number of each open element
    std::vector<Name> m_names;
    std::unordered_map<QStringView, int, ViewHash> m_nameIds;
    std::unordered_map<QStringView, int, ViewHash> m_foldedIds;
    std::vector<int> m_open; // open elements per name number
    std::vector<int> m_foldedOpen; // per lower-cased form
    bool m_sawElement = false;
};

} // namespace

namespace HtmlParser {

std::unique_ptr<DomNode> parseXml(const QString &text, ParseFailure *failure, int depthLimit)
{
    return XmlReader(text, depthLimit).run(failure);
}

QString decodeNamedEntity(QStringView name)
{
    if (name.isEmpty())
        return {};
    // The table's names are ASCII, sorted by their bytes; the name is
    // compared unit by unit, without a copy.
    const auto compare = [](const char *entry, QStringView key) {
        qsizetype i = 0;
        for (; entry[i] != 0 && i < key.size(); ++i) {
            const char16_t a = uchar(entry[i]);
            const char16_t b = key[i].unicode();
            if (a != b)
                return a < b ? -1 : 1;
        }
        if (entry[i] != 0)
            return 1;
        return i < key.size() ? -1 : 0;
    };
    const auto *end = std::end(namedEntities);
    const auto *it = std::lower_bound(
        std::begin(namedEntities), end, name,
        [&](const NamedEntity &e, QStringView key) { return compare(e.name, key) < 0; });
    if (it == end || compare(it->name, name) != 0)
        return {};
    return QString::fromUtf16(it->text);
}

} // namespace HtmlParser

} // namespace folivo
