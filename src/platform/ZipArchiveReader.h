#pragma once

#include <QByteArray>
#include <QHash>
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
    ~ZipArchiveReader();

    qint64 entryCount() const;
    Entry entry(qint64 index) const;
    // Index of the entry with exactly this path.
    std::optional<qint64> indexOf(const QString &path) const;
    // Index of the first entry whose path matches ignoring case, with
    // backslashes taken as slashes and slashes at either end ignored. The
    // index of names is built on the first call.
    std::optional<qint64> indexIgnoringCase(const QString &path) const;
    // The form of a path indexIgnoringCase compares.
    static QString foldedPath(QString path);
    // A name that points outside the archive's own tree when unpacked: an
    // absolute path (also with a drive letter) or one with a ".." component.
    static bool isUnsafeEntryName(const QString &path);
    // The first entry with such a name, if any.
    std::optional<QString> firstUnsafeEntryName() const;
    ReadResult read(qint64 index, qint64 chunkSize, const ChunkConsumer &consumer) const;

private:
    explicit ZipArchiveReader(zip *archive);
    zip *m_zip = nullptr;
    mutable std::optional<QHash<QString, qint64>> m_folded;
};

} // namespace folivo
