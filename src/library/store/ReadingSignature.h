#pragma once

#include <QString>

#include <optional>

namespace folivo {

namespace LocalBookStore {

// A file's identity at one moment: size, modification time (nanoseconds since
// the Unix epoch) and file-system file number. Read with one stat call.
struct FileStamp
{
    quint64 size = 0;
    std::optional<qint64> modified;
    quint64 inode = 0;

    // Nothing when the file's attributes cannot be read (a missing file).
    static std::optional<FileStamp> of(const QString &path);
    // The same for a name in an open folder: no walk of the path from the
    // root, which a listing of thousands of files pays for every name.
    static std::optional<FileStamp> at(int directoryFd, const char *name);

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// The identity of a book's content file and original at one moment, against
// which a readability verdict is remembered; equal when all fields are.
struct ReadingSignature
{
    quint64 contentSize = 0;
    std::optional<qint64> contentDate;
    quint64 contentInode = 0;
    quint64 originalSize = 0;
    std::optional<qint64> originalDate;
    quint64 originalInode = 0;
    QString format; // the format used to locate the original

    friend bool operator==(const ReadingSignature &, const ReadingSignature &) = default;
};

} // namespace LocalBookStore

} // namespace folivo
