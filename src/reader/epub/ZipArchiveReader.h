#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct zip;

namespace folivo {

// A ZIP archive opened for reading, over libzip. Entries are read in chunks
// handed to a consumer, with the CRC checked at the end of every entry, so a
// caller can bound what it inflates. Not thread-safe: use from one thread at
// a time.
class ZipArchiveReader
{
public:
    enum class EntryType { File, Directory, SymbolicLink };

    struct Entry
    {
        qint64 index = -1;
        QString path;
        EntryType type = EntryType::File;
        qint64 declaredSize = 0;
    };

    enum class ReadStatus { Finished, Stopped, Failed };

    struct ReadResult
    {
        ReadStatus status = ReadStatus::Finished;
        QString error; // the libzip message when Failed
    };

    // The consumer gets every chunk in order; returning false stops the read.
    using ChunkConsumer = std::function<bool(const char *data, qint64 size)>;

    static std::unique_ptr<ZipArchiveReader> open(const QString &filePath,
                                                  QString *error = nullptr);
    static std::unique_ptr<ZipArchiveReader> openData(const QByteArray &data,
                                                      QString *error = nullptr);
    ~ZipArchiveReader();

    qint64 entryCount() const;
    Entry entry(qint64 index) const;
    // Index of the entry with exactly this path.
    std::optional<qint64> indexOf(const QString &path) const;
    ReadResult read(qint64 index, qint64 chunkSize, const ChunkConsumer &consumer) const;

private:
    ZipArchiveReader(zip *archive, QByteArray data);
    zip *m_zip = nullptr;
    QByteArray m_data; // backs an archive opened from memory
};

} // namespace folivo
