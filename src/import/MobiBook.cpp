#include "import/MobiBook.h"

#include <QFile>

#include <mobi.h>

#include <cstdlib>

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

bool MobiBook::isKf8() const { return mobi_is_kf8(m_data); }

} // namespace folivo
