/*
 * Replaces the process's write calls with versions that can fail as a full disk does. Each wrapper
 * asks refuses() first and goes on to the C library's function only when the write may pass. The
 * FullDisk object holds no state itself: it fills the globals, arms them, and disarms them on
 * destruction, so two at once would overwrite each other's folder and budget.
 */
#include "FullDisk.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Set before `armed` turns true and left alone until it turns false.
std::string g_folder; // with its trailing '/'
std::atomic<bool> g_armed { false };
// Counts bytes handed to write calls, not file growth: overwriting costs again, and deleting a
// file gives nothing back.
std::atomic<qint64> g_bytesLeft { 0 };
std::atomic<int> g_refused { 0 };

template <typename F> F realFunction(const char *name)
{
    // RTLD_NEXT skips the definitions below; calling write() by name there would recurse.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether a write of `count` bytes to `fd` is refused as the full disk does.
bool refuses(int fd, size_t count)
{
    if (!g_armed.load(std::memory_order_acquire) || count == 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // The kernel gives the open file's resolved path; a pipe or socket gives a text that does not
    // start with the folder.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    // readlink() does not terminate its result, hence the byte kept free above.
    target[length] = '\0';
    if (std::strncmp(target, g_folder.c_str(), g_folder.size()) != 0)
        return false;
    qint64 left = g_bytesLeft.load();
    // Takes the bytes atomically, as several threads may write at once; a failed exchange reloads
    // `left`. With 100 bytes left, writes of 60 and 30 pass and leave 10.
    while (left >= qint64(count)) {
        if (g_bytesLeft.compare_exchange_weak(left, left - qint64(count)))
            return false;
    }
    // A write that does not fit is refused whole, and the rest of the budget goes with it: with 10
    // left, a write of 20 fails, and so does a later one of 5.
    g_bytesLeft.store(0);
    ++g_refused;
    errno = ENOSPC;
    return true;
}

size_t total(const struct iovec *vector, int count)
{
    size_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += vector[i].iov_len;
    return sum;
}

} // namespace

// The process's own definitions come before the C library's, so Qt's and
// everyone's calls arrive here first.
extern "C" {

ssize_t write(int fd, const void *buffer, size_t count)
{
    static const auto real = realFunction<ssize_t (*)(int, const void *, size_t)>("write");
    return refuses(fd, count) ? -1 : real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    static const auto real = realFunction<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return refuses(fd, count) ? -1 : real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset)
{
    static const auto real
        = realFunction<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return refuses(fd, count) ? -1 : real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    static const auto real = realFunction<ssize_t (*)(int, const struct iovec *, int)>("writev");
    // All buffers count as one write, passed or refused together.
    return refuses(fd, total(vector, count)) ? -1 : real(fd, vector, count);
}

} // extern "C"

namespace folivo {

namespace FileSystemFailure {

FullDisk::FullDisk(const QString &folder, qint64 bytesLeft)
{
    QDir().mkpath(folder);
    // Symbolic links must be resolved to match the kernel's paths, which works only for an
    // existing folder, hence mkpath() first.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    g_folder = QFile::encodeName(canonical.isEmpty() ? folder : canonical).toStdString() + '/';
    g_bytesLeft.store(bytesLeft);
    g_refused.store(0);
    // Armed last, so a thread that sees the flag also sees the folder and budget.
    g_armed.store(true, std::memory_order_release);
}

FullDisk::~FullDisk() { g_armed.store(false, std::memory_order_release); }

int FullDisk::refusedWrites() const { return g_refused.load(); }

} // namespace FileSystemFailure

} // namespace folivo
