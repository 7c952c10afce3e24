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

} // namespace

MobiBook::MobiBook(MOBIData *data)
    : m_data(data)
{
}

MobiBook::~MobiBook() { mobi_free(m_data); }

MobiBook::OpenResult MobiBook::open(const QString &filePath)
{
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
