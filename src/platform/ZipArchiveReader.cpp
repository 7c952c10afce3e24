/*
 * Wraps one libzip handle, which open() hands to the reader and the destructor gives up. Lookups
 * turn a path into an entry index, and that index is what entry() and read() take; it stays valid
 * for the reader's life because the archive is opened read-only. Exact lookups go to libzip, while
 * those ignoring case use a hash built once from the entry names. Names are decoded as UTF-8.
 */
#include "platform/ZipArchiveReader.h"

#include <QFile>

#include <sys/stat.h>
#include <zip.h>

#include <vector>

namespace folivo {

ZipArchiveReader::ZipArchiveReader(zip *archive)
    : m_zip(archive)
{
}

ZipArchiveReader::~ZipArchiveReader()
{
    // Nothing was changed, so the handle is freed without zip_close()'s attempt to write.
    if (m_zip)
        zip_discard(m_zip);
}

std::unique_ptr<ZipArchiveReader> ZipArchiveReader::open(const QString &filePath, QString *error)
{
    int code = 0;
    zip *z = zip_open(QFile::encodeName(filePath).constData(), ZIP_RDONLY, &code);
    if (!z) {
        if (error) {
            // No handle exists to ask for a message, so one is made from the code; it must be
            // copied before zip_error_fini() frees it.
            zip_error_t e;
            zip_error_init_with_code(&e, code);
            *error = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
        }
        return nullptr;
    }
    return std::unique_ptr<ZipArchiveReader>(new ZipArchiveReader(z));
}

qint64 ZipArchiveReader::entryCount() const { return qint64(zip_get_num_entries(m_zip, 0)); }

ZipArchiveReader::Entry ZipArchiveReader::entry(qint64 index) const
{
    Entry e;
    e.index = index;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) == 0) {
        // libzip marks which fields it filled in; one not marked keeps the Entry default, as do
        // both when the stat fails.
        if (st.valid & ZIP_STAT_NAME)
            e.path = QString::fromUtf8(st.name);
        if (st.valid & ZIP_STAT_SIZE)
            e.declaredSize = qint64(st.size);
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool link = false;
    bool dir = e.path.endsWith(u'/');
    if (zip_file_get_external_attributes(m_zip, zip_uint64_t(index), 0, &opsys, &attributes) == 0
        && opsys == ZIP_OPSYS_UNIX) {
        // Unix hosts keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF (octal
        // 120777), a symbolic link.
        const mode_t mode = mode_t(attributes >> 16);
        link = S_ISLNK(mode);
        dir = dir || S_ISDIR(mode);
    }
    // The link test comes first, so a link whose name ends in a slash is still reported as a link.
    e.type = link ? EntryType::SymbolicLink : dir ? EntryType::Directory : EntryType::File;
    return e;
}

std::optional<qint64> ZipArchiveReader::indexOf(const QString &path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const zip_int64_t i = zip_name_locate(m_zip, path.toUtf8().constData(), 0);
    if (i < 0)
        return std::nullopt;
    return qint64(i);
}

QString ZipArchiveReader::foldedPath(QString path)
{
    // For example, "\OPS\Ch1.xhtml/" becomes "ops/ch1.xhtml", and a path of slashes alone becomes
    // empty.
    path.replace(u'\\', u'/');
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path[start] == u'/')
        ++start;
    while (end > start && path[end - 1] == u'/')
        --end;
    return path.mid(start, end - start).toLower();
}

std::optional<qint64> ZipArchiveReader::indexIgnoringCase(const QString &path) const
{
    if (!m_folded) {
        QHash<QString, qint64> folded;
        const qint64 count = entryCount();
        folded.reserve(count);
        for (qint64 i = 0; i < count; ++i) {
            const char *name = zip_get_name(m_zip, zip_uint64_t(i), 0);
            if (!name)
                continue;
            const QString key = foldedPath(QString::fromUtf8(name));
            // Names that differ only in case or slashes share a key; the lowest index keeps it.
            if (!folded.contains(key))
                folded.insert(key, i);
        }
        m_folded = std::move(folded);
    }
    const auto it = m_folded->constFind(foldedPath(path));
    if (it == m_folded->constEnd())
        return std::nullopt;
    return *it;
}

bool ZipArchiveReader::isUnsafeEntryName(const QString &path)
{
    if (path.startsWith(u'/') || path.startsWith(u'\\'))
        return true;
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter())
        return true;
    // Whole components are compared, split at both separators: "a\..\b" is caught, "a..b" is not.
    for (const QStringView part : QStringView(path).split(u'/')) {
        for (const QStringView piece : part.split(u'\\')) {
            if (piece == u"..")
                return true;
        }
    }
    return false;
}

std::optional<QString> ZipArchiveReader::firstUnsafeEntryName() const
{
    const qint64 count = entryCount();
    for (qint64 i = 0; i < count; ++i) {
        const char *name = zip_get_name(m_zip, zip_uint64_t(i), 0);
        const QString path = name ? QString::fromUtf8(name) : QString();
        if (isUnsafeEntryName(path))
            return path;
    }
    return std::nullopt;
}

ZipArchiveReader::ReadResult ZipArchiveReader::read(qint64 index, qint64 chunkSize,
                                                    const ChunkConsumer &consumer) const
{
    zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!f)
        return { ReadStatus::Failed, QString::fromUtf8(zip_strerror(m_zip)) };
    // A buffer of zero bytes would make zip_fread() return 0, which the loop takes for the end of
    // the entry.
    std::vector<char> buffer(size_t(std::max<qint64>(chunkSize, 1)));
    ReadResult result;
    for (;;) {
        // libzip checks the CRC when the last byte has been read and reports a
        // mismatch as a read error here.
        const zip_int64_t n = zip_fread(f, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            result = { ReadStatus::Failed, QString::fromUtf8(zip_file_strerror(f)) };
            break;
        }
        if (n == 0)
            break;
        // Stopping before the end leaves the rest unread, so the CRC of the entry is not checked.
        if (!consumer(buffer.data(), qint64(n))) {
            result.status = ReadStatus::Stopped;
            break;
        }
    }
    zip_fclose(f);
    return result;
}

} // namespace folivo
