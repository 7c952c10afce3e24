#include "reader/epub/dom/HtmlParser.h"

#include <QHash>

#include <gumbo.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace folivo {

namespace {

QString fromPiece(const GumboStringPiece &p)
{
    return QString::fromUtf8(p.data, qsizetype(p.length));
}

QString elementName(const GumboElement &e)
{
    // Known names made once and shared (a chapter has thousands of elements).
    static const std::array<QString, GUMBO_TAG_UNKNOWN> known = [] {
        std::array<QString, GUMBO_TAG_UNKNOWN> names;
        for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag)
            names[size_t(tag)] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(tag)));
        return names;
    }();
    QString name;
    if (e.tag < GUMBO_TAG_UNKNOWN) {
        name = known[size_t(e.tag)];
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

// ---- Long text runs held back from gumbo ------------------------------------
//
// gumbo spends hundreds of instructions on each character of text. A run of
// plain characters after a ">" reaches it as a mark of three characters
// instead, and the run is put back into the strings of the tree it builds:
// the tokenizer passes such characters through unchanged in whatever state
// it is in, and the tree builder tells them apart only as white space or
// not, which the mark keeps. A run starts at the first character that is not
// white space (what precedes it decides where the text goes) and stops at
// the characters that change a tokenizer state ("<", "&", quotes, "-" for a
// comment's end) and at those gumbo rewrites (NUL, CR, other control
// characters, noncharacters). Documents with the elements whose text is
// placed character by character (tables, selects, templates, framesets,
// foreign content) are handed over whole, as are documents that hold the
// mark's characters themselves.

// Marks are U+E000 followed by two digits in U+E001..U+EFFF: all three
// characters are three bytes in UTF-8 led by 0xEE.
constexpr int kMarkDigitBase = 0xFFF;
constexpr qsizetype kMarkBytes = 9;
constexpr qsizetype kShortestRun = 24;

// Tag names are ASCII: lowered without the locale.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool startsWithTag(const char *s, const char *end, const char *name)
{
    const size_t length = std::strlen(name);
    if (size_t(end - s) < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (asciiLower(s[i]) != name[i])
            return false;
    }
    // The whole name, not the start of a longer one ("<selection>").
    if (size_t(end - s) == length)
        return true;
    const unsigned char next = static_cast<unsigned char>(s[length]);
    return !std::isalnum(next) && next != '-' && next != '_' && next != ':';
}

bool compactable(const QByteArray &utf8)
{
    static const char *const placedByCharacter[]
        = { "table", "select", "template", "frameset", "frame", "svg", "math", "plaintext" };
    const char *s = utf8.constData();
    const char *const end = s + utf8.size();
    if (std::memchr(s, 0xEE, size_t(utf8.size())))
        return false;
    for (const char *lt = s;
         (lt = static_cast<const char *>(std::memchr(lt, '<', size_t(end - lt))));) {
        ++lt;
        for (const char *name : placedByCharacter) {
            if (startsWithTag(lt, end, name))
                return false;
        }
    }
    return true;
}

void appendMarkCharacter(QByteArray &out, int codePoint)
{
    const char bytes[3]
        = { char(0xEE), char(0x80 | ((codePoint >> 6) & 0x3F)), char(0x80 | (codePoint & 0x3F)) };
    out.append(bytes, 3);
}

struct CompactedHtml
{
    QByteArray bytes; // what gumbo parses
    const QByteArray *original = nullptr;
    std::vector<std::pair<qsizetype, qsizetype>> runs; // offset and length in original
};

// The ASCII characters that end a run: they change a tokenizer state.
constexpr char kStoppingCharacters[] = { '<', '&', '"', '\'', '-', '>', '\x7F' };

// How a byte stands in a run: gumbo hands a character on as written in any
// tokenizer state unless it changes the state or is one gumbo rewrites
// (control characters but tab, line feed and form feed; noncharacters). The
// lead bytes of the characters it rewrites outside ASCII are checked with
// what follows them (characterPasses).
enum class RunByte : unsigned char { Passes, Stops, Check };
constexpr std::array<RunByte, 256> runByteTable()
{
    std::array<RunByte, 256> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = c == '\t' || c == '\n' || c == '\f' ? RunByte::Passes : RunByte::Stops;
    for (const char c : kStoppingCharacters)
        table[static_cast<unsigned char>(c)] = RunByte::Stops;
    table[0xC2] = table[0xEF] = RunByte::Check;
    for (int c = 0xF0; c < 0x100; ++c)
        table[c] = RunByte::Check;
    return table;
}
constexpr std::array<RunByte, 256> runBytes = runByteTable();

// Whether the character whose lead byte (0xC2, 0xEF, 0xF0 and up) is at s, of
// n bytes left, passes through.
bool characterPasses(const char *s, qsizetype n)
{
    const auto at = [s, n](qsizetype i) { return i < n ? static_cast<unsigned char>(s[i]) : 0; };
    const auto c = at(0);
    if (c == 0xC2) // U+0080..U+009F
        return at(1) > 0x9F;
    if (c == 0xEF) // U+FDC0..U+FDFF (U+FDD0..U+FDEF among them), U+FFFE, U+FFFF
        return at(1) != 0xB7 && !(at(1) == 0xBF && at(2) >= 0xBE);
    // U+xFFFE, U+xFFFF of the other planes
    return !((at(1) & 0x0F) == 0x0F && at(2) == 0xBF && at(3) >= 0xBE);
}

// Where the run starting at `at` stops: the first byte (of n) that does not
// pass through, or n.
qsizetype runEnd(const char *s, qsizetype at, qsizetype n)
{
    while (at < n) {
#ifdef __SSE2__
        // Sixteen bytes at a time while none is a control character, one of
        // the stopping characters or outside ASCII (a signed byte below 0x20
        // is either); those are judged one by one below.
        while (n - at >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
            __m128i flagged = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            for (const char c : kStoppingCharacters)
                flagged = _mm_or_si128(flagged, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
            const int mask = _mm_movemask_epi8(flagged);
            if (mask != 0) {
                at += __builtin_ctz(unsigned(mask));
                break;
            }
            at += 16;
        }
        if (at >= n)
            break;
#endif
        const RunByte kind = runBytes[static_cast<unsigned char>(s[at])];
        if (kind == RunByte::Stops || (kind == RunByte::Check && !characterPasses(s + at, n - at)))
            break;
        ++at;
    }
    return at;
}

CompactedHtml compacted(const QByteArray &utf8)
{
    CompactedHtml out;
    out.original = &utf8;
    const char *s = utf8.constData();
    const qsizetype n = utf8.size();
    const qsizetype most = qsizetype(kMarkDigitBase) * kMarkDigitBase;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < n;) {
        const char *gt = static_cast<const char *>(std::memchr(s + i, '>', size_t(n - i)));
        if (!gt)
            break;
        qsizetype start = gt - s + 1;
        while (start < n
               && (s[start] == ' ' || s[start] == '\t' || s[start] == '\n' || s[start] == '\f'))
            ++start;
        qsizetype stop = runEnd(s, start, n);
        i = std::max(stop, start);
        if (stop - start < kShortestRun || qsizetype(out.runs.size()) >= most)
            continue;
        if (out.bytes.isEmpty())
            out.bytes.reserve(n / 4);
        out.bytes.append(s + copied, start - copied);
        const int index = int(out.runs.size());
        appendMarkCharacter(out.bytes, 0xE000);
        appendMarkCharacter(out.bytes, 0xE001 + index / kMarkDigitBase);
        appendMarkCharacter(out.bytes, 0xE001 + index % kMarkDigitBase);
        out.runs.emplace_back(start, stop - start);
        copied = stop;
    }
    if (!out.runs.empty())
        out.bytes.append(s + copied, n - copied);
    return out;
}

// A string of gumbo's with the runs its marks stand for put back.
QString restored(const char *text, size_t length, const CompactedHtml *compact)
{
    if (!compact || compact->runs.empty() || !std::memchr(text, 0xEE, length))
        return QString::fromUtf8(text, qsizetype(length));
    auto digit
        = [](const unsigned char *p) { return ((p[1] & 0x3F) << 6 | (p[2] & 0x3F)) - 0x001; };
    const auto *const begin = reinterpret_cast<const unsigned char *>(text);
    const auto *const end = begin + length;
    // Calls piece(bytes, size) for the text between marks and each mark's run.
    auto pieces = [&](auto &&piece) {
        const auto *p = begin;
        const auto *copied = p;
        while (const auto *mark
               = static_cast<const unsigned char *>(std::memchr(p, 0xEE, size_t(end - p)))) {
            // Only a whole mark is one (the document holds no other U+E000..U+EFFF).
            if (end - mark < kMarkBytes || mark[1] != 0x80 || mark[2] != 0x80) {
                p = mark + 1;
                continue;
            }
            const int high = digit(mark + 3);
            const int low = digit(mark + 6);
            const qsizetype index = qsizetype(high) * kMarkDigitBase + low;
            if (high < 0 || low < 0 || index >= qsizetype(compact->runs.size())) {
                p = mark + 1;
                continue;
            }
            piece(reinterpret_cast<const char *>(copied), mark - copied);
            const auto &[offset, runLength] = compact->runs[size_t(index)];
            piece(compact->original->constData() + offset, runLength);
            p = copied = mark + kMarkBytes;
        }
        piece(reinterpret_cast<const char *>(copied), end - copied);
    };
    qsizetype size = 0;
    pieces([&](const char *, qsizetype n) { size += n; });
    QByteArray out;
    out.reserve(size);
    pieces([&](const char *bytes, qsizetype n) { out.append(bytes, n); });
    return QString::fromUtf8(out);
}

std::unique_ptr<DomNode> convertNode(const GumboNode *node, const CompactedHtml *compact)
{
    switch (node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement &e = node->v.element;
        auto el = DomNode::createElement(elementName(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
            const QString name = attributeName(*a);
            if (!el->hasAttribute(name))
                el->setAttribute(name, restored(a->value, std::strlen(a->value), compact));
        }
        return el;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
        return DomNode::createText(
            restored(node->v.text.text, std::strlen(node->v.text.text), compact));
    case GUMBO_NODE_COMMENT:
        return DomNode::createComment(
            restored(node->v.text.text, std::strlen(node->v.text.text), compact));
    case GUMBO_NODE_DOCUMENT:
        break;
    }
    return nullptr;
}

const GumboVector *childrenOf(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

// Copies gumbo's tree into ours with a stack of its own, and returns how
// deep it nests.
int convertTree(const GumboNode *root, DomNode *into, const CompactedHtml *compact)
{
    struct Frame
    {
        const GumboVector *children;
        unsigned next;
        DomNode *into;
    };
    std::vector<Frame> stack;
    if (const GumboVector *kids = childrenOf(root))
        stack.push_back({ kids, 0, into });
    int deepest = 0;
    while (!stack.empty()) {
        deepest = std::max(deepest, int(stack.size()));
        Frame &top = stack.back();
        if (top.next >= top.children->length) {
            stack.pop_back();
            continue;
        }
        const auto *node = static_cast<const GumboNode *>(top.children->data[top.next++]);
        std::unique_ptr<DomNode> converted = convertNode(node, compact);
        if (!converted)
            continue;
        DomNode *added = top.into->appendChild(std::move(converted));
        if (const GumboVector *kids = childrenOf(node); kids && kids->length > 0)
            stack.push_back({ kids, 0, added });
    }
    return deepest;
}

// An estimate of how deep the HTML nests, read in one pass before gumbo sees
// it: gumbo's time grows with the square of the depth. Elements whose end tag
// may be left out (p, li, td...), elements a parser never nests in their own
// kind (a, headings) and void elements are not counted, so that old HTML that
// never closes its paragraphs or anchors does not look deep; the tree gumbo
// builds is measured as well. Comments and the text of style, script and the
// like are skipped.
int estimatedHtmlDepth(const QByteArray &html)
{
    // Sorted, for a binary search (every tag's name is looked up).
    static constexpr std::string_view uncounted[]
        = { "a",       "area",  "base",     "basefont", "bgsound", "body",  "br",    "button",
            "caption", "col",   "colgroup", "dd",       "dt",      "embed", "form",  "frame",
            "h1",      "h2",    "h3",       "h4",       "h5",      "h6",    "head",  "hr",
            "html",    "image", "img",      "input",    "keygen",  "li",    "link",  "menuitem",
            "meta",    "nobr",  "optgroup", "option",   "p",       "param", "rb",    "rp",
            "rt",      "rtc",   "select",   "source",   "tbody",   "td",    "tfoot", "th",
            "thead",   "tr",    "track",    "wbr" };
    static constexpr std::string_view rawText[]
        = { "iframe", "noembed", "noframes", "noscript", "plaintext",
            "script", "style",   "textarea", "title",    "xmp" };
    static_assert(std::is_sorted(std::begin(uncounted), std::end(uncounted)));
    static_assert(std::is_sorted(std::begin(rawText), std::end(rawText)));
    // Names are lowered as they are read: a lowered copy of the whole text
    // cost a tenth of the parse.
    const char *s = html.constData();
    const qsizetype n = html.size();
    int depth = 0;
    int deepest = 0;
    QHash<QByteArray, int> open;
    qsizetype i = 0;
    char name[16];
    while (i < n) {
        const char *lt = static_cast<const char *>(memchr(s + i, '<', size_t(n - i)));
        if (!lt)
            break;
        i = lt - s + 1;
        if (i < n && s[i] == '!') {
            if (i + 2 < n && s[i + 1] == '-' && s[i + 2] == '-') {
                // A comment ends at the next "--" followed by ">" or "!>".
                qsizetype j = i + 3;
                while (
                    j + 2 < n
                    && !(s[j] == '-' && s[j + 1] == '-'
                         && (s[j + 2] == '>' || (s[j + 2] == '!' && j + 3 < n && s[j + 3] == '>'))))
                    ++j;
                i = j;
            }
            continue;
        }
        const bool closing = i < n && s[i] == '/';
        if (closing)
            ++i;
        qsizetype j = i;
        int len = 0;
        while (j < n && (isalnum(uchar(s[j])) || s[j] == '-' || s[j] == ':' || s[j] == '_')) {
            if (len < int(sizeof name) - 1)
                name[len++] = asciiLower(s[j]);
            ++j;
        }
        name[len] = 0;
        if (len == 0 || !isalpha(uchar(asciiLower(s[i]))))
            continue;
        const auto named = [&](const auto &list) {
            return std::binary_search(std::begin(list), std::end(list), std::string_view(name));
        };
        if (named(rawText)) {
            if (closing)
                continue;
            // Skip to the matching end tag (in any case): nothing in between
            // is markup.
            qsizetype found = j;
            for (;;) {
                const char *next
                    = static_cast<const char *>(memchr(s + found, '<', size_t(n - found)));
                if (!next) {
                    found = n;
                    break;
                }
                found = next - s;
                if (found + 1 + len < n && s[found + 1] == '/') {
                    int same = 0;
                    while (same < len && asciiLower(s[found + 2 + same]) == name[same])
                        ++same;
                    if (same == len)
                        break;
                }
                ++found;
            }
            i = found;
            continue;
        }
        if (named(uncounted))
            continue;
        // A start tag that closes itself (in svg and math) opens nothing.
        qsizetype k = j;
        while (k < n && s[k] != '>' && s[k] != '<')
            ++k;
        const bool selfClosing = k < n && s[k] == '>' && k > j && s[k - 1] == '/';
        // An end tag closes only what is open (the parser ignores a stray
        // one, so counting it would let real nesting pass unseen).
        const QByteArray key(name, len);
        if (closing) {
            if (int &count = open[key]; count > 0) {
                --count;
                --depth;
            }
        } else if (!selfClosing) {
            ++open[key];
            deepest = std::max(deepest, ++depth);
        }
        i = j;
    }
    return deepest;
}

} // namespace

namespace HtmlParser {

bool looksLikeXml(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    return QStringView(text).mid(i).startsWith(u"<?xml");
}

std::unique_ptr<DomNode> parse(const QString &text, ParseFailure *failure, int depthLimit)
{
    return looksLikeXml(text) ? parseXml(text, failure, depthLimit)
                              : parseHtml(text, failure, depthLimit);
}

namespace {

// gumbo's memory for one parse, taken in large blocks and given back at once:
// it allocates and frees every token, string and vector on its own, and the
// calls (and the walk that frees its tree) cost a fifth of a parse. What it
// frees meanwhile stays held until the end, so only documents of moderate
// size use it.
class GumboArena
{
public:
    static constexpr qsizetype largestDocument = 8 * 1024 * 1024;

    static void *allocate(void *self, size_t size)
    {
        return static_cast<GumboArena *>(self)->take(size);
    }
    static void deallocate(void *, void *) { }

private:
    void *take(size_t size)
    {
        constexpr size_t alignment = alignof(std::max_align_t);
        size = (size + alignment - 1) & ~(alignment - 1);
        if (size > m_left) {
            const size_t block = std::max<size_t>(size, 256 * 1024);
            m_blocks.push_back(std::make_unique<std::max_align_t[]>(
                (block + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
            m_next = reinterpret_cast<char *>(m_blocks.back().get());
            m_left = block;
        }
        void *taken = m_next;
        m_next += size;
        m_left -= size;
        return taken;
    }

    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
    char *m_next = nullptr;
    size_t m_left = 0;
};

std::unique_ptr<DomNode> parseHtmlWith(const QString &text, ParseFailure *failure, int depthLimit,
                                       bool compact)
{
    const QByteArray utf8 = text.toUtf8();
    if (estimatedHtmlDepth(utf8) > depthLimit) {
        if (failure)
            *failure = ParseFailure::TooDeep;
        return nullptr;
    }
    std::optional<CompactedHtml> held;
    if (compact && compactable(utf8))
        held = compacted(utf8);
    const bool marked = held && !held->runs.empty();
    const QByteArray &parsed = marked ? held->bytes : utf8;
    GumboOptions options = kGumboDefaultOptions;
    GumboArena arena;
    const bool inArena = parsed.size() <= GumboArena::largestDocument;
    if (inArena) {
        options.allocator = &GumboArena::allocate;
        options.deallocator = &GumboArena::deallocate;
        options.userdata = &arena;
    }
    GumboOutput *output
        = gumbo_parse_with_options(&options, parsed.constData(), size_t(parsed.size()));
    if (!output) {
        if (failure)
            *failure = ParseFailure::NoElement;
        return nullptr;
    }
    auto doc = DomNode::createDocument();
    const GumboDocument &d = output->document->v.document;
    if (d.has_doctype)
        doc->appendChild(DomNode::createDoctype(QString::fromUtf8(d.name)));
    const int depth = convertTree(output->document, doc.get(), marked ? &*held : nullptr);
    if (!inArena) // else the arena goes with everything in it
        gumbo_destroy_output(&options, output);
    if (depth > depthLimit + 1) {
        if (failure)
            *failure = ParseFailure::TooDeep;
        return nullptr;
    }
    return doc;
}

} // namespace

std::unique_ptr<DomNode> parseHtml(const QString &text, ParseFailure *failure, int depthLimit)
{
    return parseHtmlWith(text, failure, depthLimit, true);
}

std::unique_ptr<DomNode> parseHtmlWhole(const QString &text)
{
    return parseHtmlWith(text, nullptr, maxDepth, false);
}

std::unique_ptr<DomNode> parseBodyFragment(const QString &html)
{
    return parseHtml(u"<!DOCTYPE html><html><head></head><body>"_qs + html + u"</body></html>"_qs);
}

} // namespace HtmlParser

} // namespace folivo
