#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace folivo {

// Ways to make the file system refuse an operation whatever the rights of the
// user running the tests (root reads and writes past any permission bits, so
// permissions cannot stand in for a failure in CI).
namespace FileSystemFailure {

// While it lives, no file of this process grows beyond `bytes`: a write past
// that fails with EFBIG (the kernel applies the limit to root too). Keep its
// scope to the one write under test.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_active)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_active = false;
};

// Leaves a Unix socket at `path`: an entry that exists but that open() refuses
// for every user (ENXIO). False when it could not be made.
inline bool makeUnopenableEntry(const QString &path)
{
    const QByteArray encoded = path.toLocal8Bit();
    sockaddr_un address {};
    if (size_t(encoded.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound
        = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd); // the entry stays after the socket closes
    return bound;
}

} // namespace FileSystemFailure

} // namespace folivo
