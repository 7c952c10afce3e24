#include "import/MobiBook.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace folivo {

namespace {

std::optional<QString> takeText(char *text)
{
    if (!text)
        return std::nullopt;
    const QString value = QString::fromUtf8(text);
    std::free(text);
    return value;
}

// Whether the Palm database's record list fits the file: libmobi trusts the
// record count and offsets and, given a count or offset beyond the file,
// asks for gigabytes before it fails. Checked on the header's bytes alone.
bool recordListFitsFile(const QString &filePath)
{
    constexpr qint64 headerSize = 78;
    constexpr qint64 entrySize = 8;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    const QByteArray header = file.read(headerSize);
    if (header.size() < headerSize)
        return false;
    auto u16 = [](const QByteArray &b, qsizetype at) {
        return quint32(quint8(b[at])) << 8 | quint32(quint8(b[at + 1]));
    };
    auto u32 = [&](const QByteArray &b, qsizetype at) { return u16(b, at) << 16 | u16(b, at + 2); };
    const qint64 count = u16(header, 76);
    if (count == 0 || headerSize + count * entrySize > fileSize)
        return false;
    const QByteArray entries = file.read(count * entrySize);
    if (entries.size() < count * entrySize)
        return false;
    qint64 previous = headerSize + count * entrySize;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 offset = u32(entries, i * entrySize);
        if (offset < previous || offset > fileSize)
            return false;
        previous = offset;
    }
    // The first record's header names how many text records follow it.
    const qint64 first = u32(entries, 0);
    if (!file.seek(first))
        return false;
    const QByteArray palmDoc = file.read(16);
    return palmDoc.size() == 16 && qint64(u16(palmDoc, 8)) < count;
}

// One PalmDOC (LZ77) text record into out, which holds capacity bytes; the
// decoded size, or nothing where libmobi's decoder would fail or read
// memory it never wrote (a copy from before the record or from the byte
// being written). Copies may overlap what they write, a byte at a time.
std::optional<size_t> decodePalmDoc(const unsigned char *in, size_t size, unsigned char *out,
                                    size_t capacity)
{
    size_t i = 0;
    size_t o = 0;
    while (i < size) {
        const unsigned byte = in[i++];
        if (byte >= 0xc0) {
            if (capacity - o < 2)
                return std::nullopt;
            out[o++] = ' ';
            out[o++] = static_cast<unsigned char>(byte ^ 0x80);
        } else if (byte >= 0x80) {
            if (i == size)
                return std::nullopt;
            const unsigned next = in[i++];
            const size_t distance = ((byte << 8 | next) >> 3) & 0x7ff;
            const size_t length = (next & 7) + 3;
            if (distance == 0 || distance > o || capacity - o < length)
                return std::nullopt;
            if (distance >= 8 && capacity - o >= 16) {
                // Eight bytes at a time: each block reads only bytes written
                // before it; what it writes past the copy is written over next
                // (room checked above).
                std::memcpy(out + o, out + o - distance, 8);
                std::memcpy(out + o + 8, out + o + 8 - distance, 8);
                o += length;
            } else {
                for (size_t k = 0; k < length; ++k, ++o)
                    out[o] = out[o - distance];
            }
        } else if (byte >= 0x01 && byte <= 0x08) {
            if (size - i < byte || capacity - o < byte)
                return std::nullopt;
            std::memcpy(out + o, in + i, byte);
            i += byte;
            o += byte;
        } else {
            if (o == capacity)
                return std::nullopt;
            out[o++] = static_cast<unsigned char>(byte);
        }
    }
    return o;
}

// libmobi decodes PalmDOC through its checked buffer calls a byte at a time,
// a seventh of an older MOBI's import. While this lives, the book's text records hold
// their decoded text and the book says they are uncompressed, so libmobi
// only copies them; everything else about the parse stays libmobi's. The
// records are given back as they were before libmobi frees them. Where any
// record is one libmobi would refuse or read otherwise, nothing changes.
class DecodedTextRecords
{
public:
    explicit DecodedTextRecords(MOBIData *m)
        : m_data(m)
    {
        // Uncompressed text of the oldest files goes through a repair of
        // libmobi's that compressed text does not.
        if (!m->rh || m->rh->compression_type != MOBI_COMPRESSION_PALMDOC || mobi_is_encrypted(m)
            || !m->mh || mobi_get_fileversion(m) <= 3)
            return;
        const uint16_t flags = m->mh->extra_flags ? *m->mh->extra_flags : 0;
        const size_t capacity = mobi_get_textrecord_maxsize(m);
        const size_t count = m->rh->text_record_count;
        // libmobi's own bound of the whole text (it refuses the book beyond
        // it); pages of it no record reaches are never touched.
        const size_t whole = mobi_get_text_maxsize(m);
        if (whole == MOBI_NOTSET || whole < capacity)
            return;
        m_text.reset(new unsigned char[whole]);
        std::vector<Swap> swaps;
        swaps.reserve(count);
        size_t used = 0;
        MOBIPdbRecord *record = mobi_get_record_by_seqnumber(m, 1 + mobi_get_kf8offset(m));
        for (size_t n = 0; n < count && record; ++n, record = record->next) {
            const size_t extra = flags ? mobi_get_record_extrasize(record, flags) : 0;
            if (extra == MOBI_NOTSET || extra > record->size)
                return;
            unsigned char *out = m_text.get() + used;
            const std::optional<size_t> decoded = decodePalmDoc(
                record->data, record->size - extra, out, std::min(capacity, whole - used));
            if (!decoded)
                return;
            swaps.push_back({ record, record->data, record->size, out, *decoded });
            used += *decoded;
        }
        for (const Swap &s : swaps) {
            s.record->data = s.decoded;
            s.record->size = s.decodedSize;
        }
        m_swaps = std::move(swaps);
        m_flags = m->mh->extra_flags;
        m_savedFlags = flags;
        if (m_flags)
            *m_flags = 0;
        m->rh->compression_type = MOBI_COMPRESSION_NONE;
    }
    ~DecodedTextRecords()
    {
        if (!applied())
            return;
        for (const Swap &s : m_swaps) {
            s.record->data = s.original;
            s.record->size = s.originalSize;
        }
        if (m_flags)
            *m_flags = m_savedFlags;
        m_data->rh->compression_type = MOBI_COMPRESSION_PALMDOC;
    }
    DecodedTextRecords(const DecodedTextRecords &) = delete;
    DecodedTextRecords &operator=(const DecodedTextRecords &) = delete;

    bool applied() const { return !m_swaps.empty(); }

private:
    struct Swap
    {
        MOBIPdbRecord *record;
        unsigned char *original;
        size_t originalSize;
        unsigned char *decoded;
        size_t decodedSize;
    };
    MOBIData *m_data;
    std::unique_ptr<unsigned char[]> m_text;
    std::vector<Swap> m_swaps;
    uint16_t *m_flags = nullptr;
    uint16_t m_savedFlags = 0;
};

// libmobi's parse writes the book's package document with libxml2 and then
// calls xmlCleanupParser(), which frees libxml2's process-wide state (its
// encoding handlers, dictionaries and thread keys) whoever is using it. Two
// parses at once free each other's state, a double free or a crash in the
// other's writer, so libmobi parses one book at a time.
std::mutex &libmobiParseMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

MobiBook::MobiBook(MOBIData *data)
    : m_data(data)
{
}

MobiBook::~MobiBook() { mobi_free(m_data); }

MobiBook::OpenResult MobiBook::open(const QString &filePath)
{
    if (!recordListFitsFile(filePath))
        return {};
    MOBIData *data = mobi_init();
    if (!data)
        return {};
    const MOBI_RET loaded = mobi_load_filename(data, QFile::encodeName(filePath).constData());
    if (loaded != MOBI_SUCCESS) {
        mobi_free(data);
        OpenResult result;
        result.failure
            = loaded == MOBI_FILE_ENCRYPTED ? OpenFailure::Encrypted : OpenFailure::Other;
        return result;
    }
    std::unique_ptr<MobiBook> book(new MobiBook(data));
    if (mobi_is_encrypted(data))
        return { nullptr, OpenFailure::Encrypted };
    if (mobi_is_replica(data))
        return { nullptr, OpenFailure::PrintReplica };
    // A file that loads but holds no text records is not a book libmobi can read.
    if (!data->rh || data->rh->text_record_count == 0)
        return { nullptr, OpenFailure::Other };
    return { std::move(book), OpenFailure::Other };
}

std::optional<QString> MobiBook::title() const { return takeText(mobi_meta_get_title(m_data)); }

std::optional<QString> MobiBook::author() const { return takeText(mobi_meta_get_author(m_data)); }

std::optional<QString> MobiBook::language() const
{
    return takeText(mobi_meta_get_language(m_data));
}

std::optional<QString> MobiBook::pageProgressionDirection() const
{
    const MOBIExthHeader *exth = mobi_get_exthrecord_by_tag(m_data, EXTH_PAGEDIR);
    if (!exth || !exth->data || exth->size == 0)
        return std::nullopt;
    const std::optional<QString> value = takeText(
        mobi_decode_exthstring(m_data, static_cast<const unsigned char *>(exth->data), exth->size));
    if (!value)
        return std::nullopt;
    const QString direction = value->trimmed().toLower();
    if (direction != QLatin1String("rtl") && direction != QLatin1String("ltr"))
        return std::nullopt;
    return direction;
}

std::optional<QByteArray> MobiBook::cover() const
{
    const MOBIExthHeader *exth = mobi_get_exthrecord_by_tag(m_data, EXTH_COVEROFFSET);
    if (!exth)
        return std::nullopt;
    const uint32_t offset
        = mobi_decode_exthvalue(static_cast<const unsigned char *>(exth->data), exth->size);
    const size_t first = mobi_get_first_resource_record(m_data);
    if (first == MOBI_NOTSET)
        return std::nullopt;
    const MOBIPdbRecord *record = mobi_get_record_by_seqnumber(m_data, first + offset);
    if (!record || !record->data || record->size == 0)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(record->data), qsizetype(record->size));
}

MOBI_RET MobiBook::parseRawml(MOBIRawml *rawml, TextDecoding decoding, bool *decodedHere) const
{
    std::optional<DecodedTextRecords> decoded;
    if (decoding == TextDecoding::Own)
        decoded.emplace(m_data);
    if (decodedHere)
        *decodedHere = decoded && decoded->applied();
    // Only libmobi's call is serialised: the text decoded above, and the
    // records given back after, stay on each import's own thread.
    const std::lock_guard<std::mutex> oneParse(libmobiParseMutex());
    return mobi_parse_rawml(rawml, m_data);
}

} // namespace folivo
