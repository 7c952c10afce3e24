#include "library/store/ReadingSignature.h"

#include <QFile>

#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

std::optional<FileStamp> FileStamp::of(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = st.st_size > 0 ? quint64(st.st_size) : 0;
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    stamp.inode = quint64(st.st_ino);
    return stamp;
}

} // namespace LocalBookStore

} // namespace folivo
