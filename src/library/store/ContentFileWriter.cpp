/*
 * Serialises a book's content to compact JSON by appending text straight to one byte array.
 * writeAll sets the order of the members, and list calls back into Writer once for each unit, page
 * or chapter. compactBytes keeps everything in the array and returns it; write adds a device, so
 * list and the final flush empty the array into it. Keys are spelt out by hand in sorted order, so
 * a new member has to go in at its sorted place.
 */
#include "library/store/ContentFileWriter.h"

#include "platform/Json.h"
#include "platform/JsonCompactString.h"

#include <QIODevice>

#include <charconv>
#include <cstring>

namespace folivo {

namespace ContentFileWriter {

namespace {

// Members are written in the order a JSON object keeps its keys: sorted.
class Writer
{
public:
    // With a device, what is written goes to it in chunks as the buffer fills.
    Writer(QByteArray &out, QIODevice *device)
        : m_out(out)
        , m_device(device)
    {
    }

    bool ok() const { return m_ok; }
    void flush()
    {
        // Without a device this does nothing, so compactBytes keeps its bytes. After one short
        // write m_ok stays false and nothing more is sent.
        if (!m_device || !m_ok || m_out.isEmpty())
            return;
        m_ok = m_device->write(m_out) == m_out.size();
        m_out.resize(0); // keeps the allocation
    }

    // Pass first for the member right after an opening brace, which takes no comma. The name goes
    // in unescaped, so it must hold no quotes or backslashes.
    void key(const char *name, bool first = false)
    {
        if (!first)
            m_out += ',';
        m_out += '"';
        m_out += name;
        m_out += "\":";
    }
    void text(QStringView value) { Json::appendCompactString(m_out, value); }
    void number(qint64 value) { m_out += QByteArray::number(value); }

    // A unit is written at a pointer into room made once for its longest
    // form: a content file has hundreds of thousands of them.
    void unit(const Unit &u)
    {
        const QString kind = unitKindToString(u.kind);
        // The fixed 128 bytes cover the literals and the closing brace, 56 bytes together, and a
        // 64-bit number of at most 20 characters. put checks no bounds, so a new member must be
        // counted here.
        const qsizetype room = 128 + Json::compactStringBound(u.bookId)
            + Json::compactStringBound(u.chapterId) + Json::compactStringBound(kind)
            + Json::compactStringBound(u.text) + Json::compactStringBound(u.uid);
        const qsizetype at = m_out.size();
        m_out.resize(at + room);
        char *o = m_out.data() + at;
        const auto put = [&o](const char *literal, size_t n) {
            std::memcpy(o, literal, n);
            o += n;
        };
        put("{\"bookId\":", 10);
        o = Json::writeCompactString(o, u.bookId);
        put(",\"chapterId\":", 13);
        o = Json::writeCompactString(o, u.chapterId);
        put(",\"kind\":", 8);
        o = Json::writeCompactString(o, kind);
        put(",\"order\":", 9);
        o = std::to_chars(o, o + 24, qint64(u.order)).ptr;
        put(",\"text\":", 8);
        o = Json::writeCompactString(o, u.text);
        put(",\"uid\":", 7);
        o = Json::writeCompactString(o, u.uid);
        *o++ = '}';
        // Cuts off the unused room; until then the array ends in bytes that mean nothing.
        m_out.truncate(o - m_out.constData());
    }

    void chapter(const Chapter &c)
    {
        m_out += '{';
        key("bookId", true);
        text(c.bookId);
        key("id");
        text(c.id);
        key("order");
        number(c.order);
        if (c.pageStart) {
            key("pageStart");
            number(*c.pageStart);
        }
        key("title");
        text(c.title);
        if (c.vol) {
            key("vol");
            text(*c.vol);
        }
        m_out += '}';
    }

    void page(const BookPageText &p)
    {
        m_out += '{';
        key("page", true);
        number(p.page);
        key("text");
        text(p.text);
        m_out += '}';
    }

    template <typename T, typename Write> void list(const QList<T> &items, Write write)
    {
        m_out += '[';
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                m_out += ',';
            (this->*write)(items.at(i));
            // Tested after a whole item, so a chunk can exceed ChunkSize by part of the last one.
            if (m_device && m_out.size() >= ChunkSize)
                flush();
        }
        m_out += ']';
    }

    static constexpr qsizetype ChunkSize = 1 << 20;

private:
    QByteArray &m_out;
    QIODevice *m_device;
    bool m_ok = true;
};

qsizetype estimatedSize(const BookContentResponse &content)
{
    // UTF-8 text is at most three bytes per UTF-16 unit; most books are far
    // below that, so the estimate counts one and a half and lets it grow.
    qsizetype size = 4096;
    // A text of 100 UTF-16 units with a uid of 36 counts 100 + 50 + 72 + 96 = 318 bytes.
    for (const Unit &u : content.units)
        size += u.text.size() + u.text.size() / 2 + 2 * u.uid.size() + 96;
    if (content.pages) {
        for (const BookPageText &p : *content.pages)
            size += p.text.size() + p.text.size() / 2 + 32;
    }
    return size;
}

// out must be the array w was built on: both append to it in turn.
void writeAll(Writer &w, QByteArray &out, const BookContentResponse &content)
{
    out += '{';
    w.key("book", true);
    out += Json::toBytes(content.book, QJsonDocument::Compact);
    w.key("chapters");
    w.list(content.chapters, &Writer::chapter);
    if (content.cover) {
        w.key("cover");
        out += Json::toBytes(*content.cover, QJsonDocument::Compact);
    }
    if (content.pages) {
        w.key("pages");
        w.list(*content.pages, &Writer::page);
    }
    w.key("units");
    w.list(content.units, &Writer::unit);
    out += '}';
    w.flush();
}

} // namespace

QByteArray compactBytes(const BookContentResponse &content)
{
    QByteArray out;
    out.reserve(estimatedSize(content));
    Writer w(out, nullptr);
    writeAll(w, out, content);
    return out;
}

bool write(const BookContentResponse &content, QIODevice &device)
{
    QByteArray buffer;
    buffer.reserve(Writer::ChunkSize + 64 * 1024);
    Writer w(buffer, &device);
    writeAll(w, buffer, content);
    return w.ok();
}

} // namespace ContentFileWriter

} // namespace folivo
