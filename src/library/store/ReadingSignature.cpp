/*
 * Turns a file's attributes, read by path or by name within an open folder, into a stamp that can
 * be compared for equality.
 */
#include "library/store/ReadingSignature.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

namespace {

FileStamp stampOf(const struct stat &st)
{
    FileStamp stamp;
    // A size of zero or below is stored as 0, so the unsigned field cannot wrap.
    stamp.size = st.st_size > 0 ? quint64(st.st_size) : 0;
    // Two seconds and 5 ns become 2000000005.
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    stamp.inode = quint64(st.st_ino);
    return stamp;
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

std::optional<FileStamp> FileStamp::at(int directoryFd, const char *name)
{
    struct stat st;
    if (::fstatat(directoryFd, name, &st, 0) != 0)
        return std::nullopt;
    return stampOf(st);
}

} // namespace LocalBookStore

} // namespace folivo
