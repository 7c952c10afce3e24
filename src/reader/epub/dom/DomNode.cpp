#include "reader/epub/dom/DomNode.h"

#include <QSet>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace folivo {

namespace {

bool isCollapsibleSpace(QChar c)
{
    // The characters that collapse into one space in normalised text; the
    // no-break space counts, so a paragraph of only "&nbsp;" reads as empty.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == 0xA0;
}

// Whether the eight units at p are printable ASCII (space included) with no
// two spaces side by side, and how the last one ends: such a block is
// already collapsed text, as long as it does not begin with a space after a
// space.
#ifdef __SSE2__
bool isCollapsedBlock(const char16_t *p, bool *endsWithSpace)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Signed: units from U+8000 up compare below the space.
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                                         _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7E)));
    const __m128i spaces = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x20));
    const __m128i paired = _mm_and_si128(spaces, _mm_srli_si128(spaces, 2));
    if (_mm_movemask_epi8(_mm_or_si128(outside, paired)) != 0)
        return false;
    *endsWithSpace = p[7] == u' ';
    return true;
}
#endif

bool isBlockElement(const QString &lowerName)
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
    return blocks.contains(lowerName);
}

bool isRawTextElement(QStringView lowerName)
{
    return lowerName == u"style" || lowerName == u"script";
}

// Whether text can go out unescaped inside an HTML style or script element:
// only when nothing in it could end the element (or, for a script, enter the
// states where "<!--" changes how the end tag is found).
bool canWriteRaw(QStringView lowerName, const QString &text)
{
    if (text.contains(u"</"_qs + lowerName.toString(), Qt::CaseInsensitive))
        return false;
    return lowerName != u"script" || !text.contains(u"<!--");
}

// Where normalised text goes: a string, or a count of what a string would
// hold (so that a caller that needs only the length builds nothing).
struct StringSink
{
    QString &out;
    void add(QChar c) { out += c; }
    void add(QStringView run) { out += run; }
    bool isEmpty() const { return out.isEmpty(); }
};

// Counts the characters the text would have once trimmed, and whether each
// of them passes `plain` (asked only about units from U+0080 up and about
// CR: the rest of ASCII passes). Spaces at either end are left out, as
// trimmed() leaves them; one that is not plain matters only once text
// follows it.
struct CountSink
{
    bool (*plain)(char16_t);
    qsizetype size = 0;
    qsizetype leading = 0; // spaces before the first other character
    qsizetype trailing = 0; // spaces after the last other character
    bool trailingNotPlain = false;
    bool allPlain = true;

    bool passes(const char16_t *from, const char16_t *to) const
    {
        bool ok = true;
        for (; from != to; ++from) {
            if (*from >= 0x80 || *from == u'\r')
                ok = ok && plain(*from);
        }
        return ok;
    }
    void add(QChar c) { add(QStringView(&c, 1)); }
    // A run at a time: spaces at its start while nothing else came yet, the
    // characters up to its last non-space, and the spaces after them.
    void add(QStringView run)
    {
        const char16_t *p = run.utf16();
        const char16_t *end = p + run.size();
        if (leading == size) {
            const char16_t *start = p;
            while (p != end && QChar::isSpace(*p))
                ++p;
            leading += p - start;
            size += p - start;
            if (p == end)
                return;
        }
        const char16_t *last = end;
        while (last != p && QChar::isSpace(last[-1]))
            --last;
        if (last == p) {
            // Only spaces: they follow whatever came before.
            trailing += end - p;
            trailingNotPlain = trailingNotPlain || !passes(p, end);
        } else {
            allPlain = allPlain && !trailingNotPlain && passes(p, last);
            trailing = end - last;
            trailingNotPlain = !passes(last, end);
        }
        size += end - p;
    }
    bool isEmpty() const { return size == 0; }
    qsizetype trimmedSize() const { return size - leading - trailing; }
};

// Appends text with runs of collapsible space made one space. Text that is
// already collapsed (words between single plain spaces) goes in whole runs,
// so a paragraph is usually one append rather than one per word.
template <typename Sink> void appendCollapsed(Sink &out, QStringView text, bool &lastWasSpace)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (isCollapsibleSpace(c) && (lastWasSpace || c != u' ')) {
            if (!lastWasSpace) {
                out.add(u' ');
                lastWasSpace = true;
            }
            ++i;
            continue;
        }
        // A run kept as it is: anything but space, and single plain spaces.
        qsizetype j = i;
        bool space = lastWasSpace;
#ifdef __SSE2__
        // Eight units at a time while they are collapsed text already.
        const char16_t *units = text.utf16();
        bool endsWithSpace = false;
        while (n - j >= 8 && (units[j] != u' ' || !space)
               && isCollapsedBlock(units + j, &endsWithSpace)) {
            space = endsWithSpace;
            j += 8;
        }
#endif
        for (; j < n; ++j) {
            const QChar d = text[j];
            // Every collapsible space but the no-break one is below "!".
            if (d.unicode() > u' ' && d.unicode() != 0xA0) {
                space = false;
                continue;
            }
            if (isCollapsibleSpace(d)) {
                if (space || d != u' ')
                    break;
                space = true;
            } else {
                space = false;
            }
        }
        out.add(text.sliced(i, j - i));
        lastWasSpace = space;
        i = j;
    }
}

// The same, counted: one pass with the common characters (printable ASCII)
// taken first, as a chapter's text is counted before it is cut into parts.
void appendCollapsed(CountSink &out, QStringView text, bool &lastWasSpace)
{
    qsizetype size = out.size;
    qsizetype leading = out.leading;
    qsizetype trailing = out.trailing;
    bool trailingNotPlain = out.trailingNotPlain;
    bool allPlain = out.allPlain;
    bool last = lastWasSpace;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p != end) {
#ifdef __SSE2__
        // Eight units at a time while they are collapsed text already (a
        // space first only after text that is not all spaces, or it would
        // be one of those trimmed at the start).
        bool endsWithSpace = false;
        while (end - p >= 8 && (*p != u' ' || (!last && size > leading))
               && isCollapsedBlock(p, &endsWithSpace)) {
            // At least four of the eight are not spaces.
            size += 8;
            allPlain = allPlain && !trailingNotPlain;
            trailingNotPlain = false;
            last = endsWithSpace;
            trailing = endsWithSpace ? 1 : 0;
            p += 8;
        }
        if (p == end)
            break;
#endif
        // A run of printable ASCII other than space: taken whole.
        const char16_t *word = p;
        while (p != end && char16_t(*p - 0x21) < 0x5E)
            ++p;
        if (p != word) {
            size += p - word;
            last = false;
            allPlain = allPlain && !trailingNotPlain;
            trailing = 0;
            trailingNotPlain = false;
            if (p == end)
                break;
        }
        const char16_t u = *p++;
        const QChar c(u);
        if (isCollapsibleSpace(c)) {
            // A run of them is one plain space, none after a space.
            if (!last) {
                ++size;
                last = true;
                if (leading == size - 1)
                    ++leading;
                else
                    ++trailing;
            }
            continue;
        }
        ++size;
        last = false;
        if (QChar::isSpace(u)) {
            if (leading == size - 1) {
                ++leading;
            } else {
                ++trailing;
                trailingNotPlain = trailingNotPlain || (u >= 0x80 && !out.plain(u));
            }
            continue;
        }
        allPlain = allPlain && !trailingNotPlain && (u < 0x80 || out.plain(u));
        trailing = 0;
        trailingNotPlain = false;
    }
    out.size = size;
    out.leading = leading;
    out.trailing = trailing;
    out.trailingNotPlain = trailingNotPlain;
    out.allPlain = allPlain;
    lastWasSpace = last;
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

// Appends text with each character that has an entity replaced by it; runs
// without one go in whole.
void appendEscaped(QString &out, QStringView text, bool attribute)
{
    const qsizetype n = text.size();
    qsizetype from = 0;
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
#ifdef __SSE2__
        // Eight units at a time while none of them has an entity.
        while (n - i >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            const __m128i hits
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('&')),
                                            _mm_cmpeq_epi16(v, _mm_set1_epi16('<'))),
                               _mm_cmpeq_epi16(v, _mm_set1_epi16(attribute ? '"' : '>')));
            if (_mm_movemask_epi8(hits) != 0)
                break;
            i += 8;
        }
        if (i == n)
            break;
#endif
        const char16_t u = units[i];
        // Letters and most else lie above every character with an entity.
        if (u > u'>')
            continue;
        const char16_t *entity = nullptr;
        if (u == '&')
            entity = u"&amp;";
        else if (u == '<')
            entity = u"&lt;";
        else if (u == '>' && !attribute)
            entity = u"&gt;";
        else if (u == '"' && attribute)
            entity = u"&quot;";
        if (!entity)
            continue;
        out += text.mid(from, i - from);
        out += QStringView(entity);
        from = i + 1;
    }
    out += text.mid(from);
}

void appendEscapedText(QString &out, const QString &text) { appendEscaped(out, text, false); }

void appendEscapedAttribute(QString &out, const QString &value) { appendEscaped(out, value, true); }

// An HTML parser ends a comment at "-->", at "--!>", and at a ">" right after
// "<!--" or "<!---": without any ">" the data cannot end early and let the
// rest out as markup.
void appendCommentData(QString &out, const QString &data)
{
    QString safe = data;
    safe.replace(u'>', u"&gt;"_qs);
    out += safe;
}

} // namespace

DomNode::DomNode(Kind kind)
    : m_kind(kind)
{
}

DomNode::~DomNode()
{
    // Children are taken out before they die, so a deep tree goes down level
    // by level here instead of one destructor frame per level.
    std::vector<std::unique_ptr<DomNode>> pending = std::move(m_children);
    while (!pending.empty()) {
        std::unique_ptr<DomNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto &c : node->m_children)
            pending.push_back(std::move(c));
        node->m_children.clear();
    }
}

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

std::unique_ptr<DomNode> DomNode::createElement(const QString &name, const QString &lowerName)
{
    std::unique_ptr<DomNode> node(new DomNode(Kind::Element));
    node->m_name = name;
    node->m_lowerName = lowerName;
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

void DomNode::setChildren(std::vector<std::unique_ptr<DomNode>> children)
{
    for (auto &c : children)
        c->m_parent = this;
    m_children = std::move(children);
}

std::unique_ptr<DomNode> DomNode::replaceChild(int index, std::unique_ptr<DomNode> node)
{
    node->m_parent = this;
    std::unique_ptr<DomNode> old = std::move(m_children[size_t(index)]);
    m_children[size_t(index)] = std::move(node);
    old->m_parent = nullptr;
    return old;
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

QList<DomNode *> DomNode::allElements()
{
    QList<DomNode *> out;
    std::vector<DomNode *> stack { this };
    while (!stack.empty()) {
        DomNode *node = stack.back();
        stack.pop_back();
        if (node->m_kind == Kind::Element)
            out.append(node);
        for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
            stack.push_back(it->get());
    }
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
    std::vector<DomNode *> stack { this };
    while (!stack.empty()) {
        DomNode *node = stack.back();
        stack.pop_back();
        if (node->m_kind == Kind::Element && node->m_lowerName == lowerName)
            return node;
        for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
            stack.push_back(it->get());
    }
    return nullptr;
}

bool DomNode::preservesSpace() const
{
    return m_kind == Kind::Element && (m_lowerName == u"pre" || m_lowerName == u"textarea");
}

QString DomNode::normalisedText(QStringView run, bool preserved)
{
    if (preserved)
        return run.trimmed().toString();
    QString out;
    out.reserve(run.size());
    bool lastWasSpace = true;
    StringSink sink { out };
    appendCollapsed(sink, run, lastWasSpace);
    return std::move(out).trimmed();
}

namespace {

// The walk behind text(): every text below the node in document order, with
// space collapsed outside preserved elements and a space between blocks.
template <typename Sink> void gatherText(const DomNode *root, bool preserved, Sink &out)
{
    bool lastWasSpace = true;
    struct Frame
    {
        const DomNode *node;
        bool preserve;
    };
    std::vector<Frame> stack { { root, preserved } };
    while (!stack.empty()) {
        const auto [node, preserve] = stack.back();
        stack.pop_back();
        switch (node->kind()) {
        case DomNode::Kind::Text:
            if (preserve) {
                out.add(QStringView(node->data()));
                if (!node->data().isEmpty())
                    lastWasSpace = isCollapsibleSpace(node->data().back());
            } else {
                appendCollapsed(out, node->data(), lastWasSpace);
            }
            continue;
        case DomNode::Kind::Element:
            if (isRawTextElement(node->lowerName()))
                continue;
            if ((node->lowerName() == u"br" || isBlockElement(node->lowerName())) && !out.isEmpty()
                && !lastWasSpace) {
                out.add(u' ');
                lastWasSpace = true;
            }
            break;
        case DomNode::Kind::Document:
            break;
        default:
            continue;
        }
        const bool inner = preserve || node->preservesSpace();
        const auto &kids = node->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back({ it->get(), inner });
    }
}

} // namespace

QString DomNode::text(bool preserved) const
{
    QString out;
    StringSink sink { out };
    gatherText(this, preserved, sink);
    return std::move(out).trimmed();
}

qsizetype DomNode::textSize(bool preserved, bool (*plain)(char16_t), bool *allPlain) const
{
    CountSink sink { plain };
    gatherText(this, preserved, sink);
    *allPlain = sink.allPlain;
    return sink.trimmedSize();
}

QString DomNode::text() const
{
    bool preserve = false;
    for (const DomNode *p = m_parent; p && !preserve; p = p->m_parent)
        preserve = p->preservesSpace();
    return text(preserve);
}

QString DomNode::wholeText() const
{
    if (m_kind == Kind::Text)
        return m_data;
    QString out;
    std::vector<const DomNode *> stack;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const DomNode *node = stack.back();
        stack.pop_back();
        if (node->m_kind == Kind::Text) {
            out += node->m_data;
        } else if (node->m_kind == Kind::Element) {
            for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
                stack.push_back(it->get());
        }
    }
    return out;
}

bool DomNode::isVoidElement(QStringView lowerName)
{
    // Compared in place: the serialiser asks for every element it writes.
    static constexpr QStringView voids[]
        = { u"area",  u"base", u"br",   u"col",   u"embed",  u"hr",    u"img",
            u"input", u"link", u"meta", u"param", u"source", u"track", u"wbr" };
    if (lowerName.size() < 2 || lowerName.size() > 6)
        return false;
    for (QStringView v : voids) {
        if (v == lowerName)
            return true;
    }
    return false;
}

namespace {

// The namespace a parser puts an element in, from its parent's: inside svg
// and math everything is foreign except below the elements where HTML comes
// back (svg's foreignObject, desc and title; math's token elements and an
// annotation-xml that declares HTML), where a style or script is HTML again.
enum class Space { Html, Svg, Math };

Space spaceOf(const DomNode &e, Space parent, const DomNode *parentNode)
{
    const QString &name = e.lowerName();
    auto asHtml = [&name] {
        return name == u"svg" ? Space::Svg : name == u"math" ? Space::Math : Space::Html;
    };
    if (!parentNode)
        return asHtml();
    switch (parent) {
    case Space::Html:
        return asHtml();
    case Space::Svg: {
        const QString &p = parentNode->lowerName();
        return p == u"foreignobject" || p == u"desc" || p == u"title" ? asHtml() : Space::Svg;
    }
    case Space::Math: {
        const QString &p = parentNode->lowerName();
        if (p == u"mi" || p == u"mo" || p == u"mn" || p == u"ms" || p == u"mtext")
            return name == u"mglyph" || name == u"malignmark" ? Space::Math : asHtml();
        if (p == u"annotation-xml") {
            if (name == u"svg")
                return Space::Svg;
            const QString encoding = parentNode->attribute(u"encoding").toLower();
            return encoding == u"text/html" || encoding == u"application/xhtml+xml" ? asHtml()
                                                                                    : Space::Math;
        }
        return Space::Math;
    }
    }
    return Space::Html;
}

// The namespace of an element, from the document's root down.
Space spaceOf(const DomNode *e)
{
    std::vector<const DomNode *> chain;
    for (const DomNode *p = e; p; p = p->parent()) {
        if (p->isElement())
            chain.push_back(p);
    }
    Space space = Space::Html;
    const DomNode *parent = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        space = spaceOf(**it, space, parent);
        parent = *it;
    }
    return space;
}

void appendStartTag(QString &out, const DomNode &e)
{
    out += u'<';
    out += e.name();
    for (const DomAttribute &a : e.attributes()) {
        if (!isSafeAttributeName(a.name))
            continue;
        out += u' ';
        out += a.name;
        out += u"=\"";
        appendEscapedAttribute(out, a.value);
        out += u'"';
    }
}

// Serialises the node and its descendants in document order. An element is
// visited twice: once to open it and once, after its children, to close it.
void serialise(QString &out, const DomNode *root, DomSyntax syntax, bool withRoot)
{
    struct Step
    {
        const DomNode *node;
        bool closing;
    };
    std::vector<Step> stack;
    // The namespaces of the open elements: text of a style or script goes out
    // raw only in HTML's, and only when nothing in it could end the element.
    std::vector<Space> spaces;
    if (const DomNode *above = withRoot ? root->parent() : root; above && above->isElement())
        spaces.push_back(spaceOf(above));
    const auto spaceHere = [&spaces] { return spaces.empty() ? Space::Html : spaces.back(); };
    const auto pushChildren = [&stack](const DomNode *node) {
        const auto &kids = node->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back({ it->get(), false });
    };
    if (withRoot)
        stack.push_back({ root, false });
    else
        pushChildren(root);
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            spaces.pop_back();
            out += u"</";
            out += node->name();
            out += u'>';
            continue;
        }
        switch (node->kind()) {
        case DomNode::Kind::Document:
            pushChildren(node);
            continue;
        case DomNode::Kind::Doctype:
            out += u"<!DOCTYPE ";
            out += node->data().isEmpty() ? u"html"_qs : node->data();
            out += u'>';
            continue;
        case DomNode::Kind::Comment:
            out += u"<!--";
            appendCommentData(out, node->data());
            out += u"-->";
            continue;
        case DomNode::Kind::Text: {
            const DomNode *parent = node->parent();
            if (syntax == DomSyntax::Html && spaceHere() == Space::Html && parent
                && parent->isElement() && isRawTextElement(parent->lowerName())
                && canWriteRaw(parent->lowerName(), node->data()))
                out += node->data();
            else
                appendEscapedText(out, node->data());
            continue;
        }
        case DomNode::Kind::Element:
            break;
        }
        appendStartTag(out, *node);
        if (node->children().empty()
            && (syntax == DomSyntax::Xml || DomNode::isVoidElement(node->lowerName()))) {
            out += u"/>";
            continue;
        }
        out += u'>';
        const DomNode *parent = node->parent();
        spaces.push_back(
            spaceOf(*node, spaceHere(), parent && parent->isElement() ? parent : nullptr));
        stack.push_back({ node, true });
        pushChildren(node);
    }
}

} // namespace

QString DomNode::outerHtml(DomSyntax syntax) const
{
    QString out;
    serialise(out, this, syntax, true);
    return out;
}

void DomNode::appendOuterHtml(QString &out, DomSyntax syntax) const
{
    serialise(out, this, syntax, true);
}

QString DomNode::innerHtml(DomSyntax syntax) const
{
    QString out;
    serialise(out, this, syntax, false);
    return out;
}

} // namespace folivo
