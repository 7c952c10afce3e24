// folivo-pdf-text FILE OUT, then "PAGES PROCESSES DPMX DPMY" and a newline
// on the standard input: the text of the pages of a PDF, read by PROCESSES
// processes side by side for the PDF importer (QtPdf does one thing at a
// time within a process). Process k reads pages k, k + PROCESSES,
// k + 2 * PROCESSES, ... and writes them in that order to the file OUT.k:
// each page is its number and its text's length (UTF-16 code units), both
// 32-bit big-endian, then the text as UTF-16 in the same byte order, in one
// write, so that the importer can take in every page written whole while
// the others are being read. Process 0 first writes the book's cover to
// OUT.cover (PdfCoverImage, recording the importer's resolution DPMX by
// DPMY dots per metre; an empty file when there is none), whole once
// the file is there. Exits 0 when every process wrote all it had to.
//
// The importer starts the program before it has counted the pages itself
// (starting a program that links QtPdf costs tens of milliseconds of library
// loading); the program loads the document meanwhile, then reads the line,
// whose page count must be its own. It forks the other processes after the
// document is loaded, so that they share what it loaded and parsed. The
// importer reads pages too, from the last one down, and stops the program
// (its process group) once it has them all.

#include "PdfCoverImage.h"
#include "PdfPageText.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QString>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// QtPdf's allocator hands the memory of a page's objects back to the system
// when they are freed (madvise MADV_DONTNEED), and the next page faults it
// in again, page by page: on a PDF written by an office suite that was nine
// tenths of the time per page. This program's own madvise, which the library
// calls instead of the C library's, keeps such memory and zeroes it, which
// is what the allocator relies on after discarding it (private anonymous
// memory reads as zeros once discarded). The memory goes back to the system
// when the program ends, after one book. Other advice goes to the system
// unchanged.
extern "C" int madvise(void *address, size_t length, int advice)
{
    if (advice == MADV_DONTNEED) {
        std::memset(address, 0, length);
        return 0;
    }
    return int(syscall(SYS_madvise, address, length, advice));
}

namespace {

constexpr int maxProcesses = 64;

bool toInt(const char *text, int &value)
{
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > 1 << 30)
        return false;
    value = int(parsed);
    return true;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// "PAGES PROCESSES DPMX DPMY\n" from the standard input.
bool readOrder(int &pages, int &processes, folivo::PdfCoverImage::Resolution &resolution)
{
    char line[64] = {};
    qsizetype size = 0;
    while (size < qsizetype(sizeof line) - 1) {
        const ssize_t got = ::read(STDIN_FILENO, line + size, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (line[size] == '\n')
            break;
        ++size;
    }
    line[size] = '\0';
    int *fields[] = { &pages, &processes, &resolution.x, &resolution.y };
    char *field = line;
    for (int *value : fields) {
        if (!field)
            return false;
        char *space = std::strchr(field, ' ');
        if (space)
            *space = '\0';
        if (!toInt(field, *value))
            return false;
        field = space ? space + 1 : nullptr;
    }
    return !field && processes >= 1 && processes <= maxProcesses;
}

// The cover into `path`, whole or not at all: an empty file when the book
// has none.
bool writeCover(QPdfDocument &document, folivo::PdfCoverImage::Resolution resolution,
                const QByteArray &path)
{
    const std::optional<QByteArray> png = folivo::PdfCoverImage::png(document, resolution);
    const QByteArray part = path + ".part";
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = !png || writeAll(fd, png->constData(), png->size());
    return ::close(fd) == 0 && written && ::rename(part.constData(), path.constData()) == 0;
}

// The pages of process `index` of `processes`, in order, into `path`: from
// the glyphs' positions, or QtPdf's text where the positions cannot be read.
bool readShare(QPdfDocument &document, const folivo::PdfPageText::Reader &glyphs, int pages,
               int index, int processes, const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    QByteArray record;
    for (int page = index; ok && page < pages; page += processes) {
        const QString text
            = glyphs.isOpen() ? glyphs.pageText(page) : document.getAllText(page).text();
        record.resize(8 + text.size() * 2);
        qToBigEndian<qint32>(page, record.data());
        qToBigEndian<qint32>(qint32(text.size()), record.data() + 4);
        qToBigEndian<char16_t>(text.utf16(), text.size(), record.data() + 8);
        ok = writeAll(fd, record.constData(), record.size());
    }
    return ::close(fd) == 0 && ok;
}

// Forks the other processes as a tree, each round every process forking
// one more: the last starts after about log2(processes) forks, not
// processes - 1, and a fork costs milliseconds (every page the process has
// written is shared and write-protected). Returns this process's index and
// fills `children` with the processes it forked; -1 when a fork failed.
int forkProcesses(int processes, std::vector<pid_t> &children)
{
    int index = 0;
    for (int step = 1; step < processes; step *= 2) {
        if (index + step >= processes)
            continue;
        const pid_t self = getpid();
        const pid_t child = fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            // Gone with the process that forked it, so that stopping the
            // first stops them all.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self)
                _exit(1);
            index += step;
            children.clear();
            continue;
        }
        children.push_back(child);
    }
    return index;
}

bool reap(const std::vector<pid_t> &children)
{
    bool all = true;
    for (const pid_t child : children) {
        int status = 0;
        pid_t waited = -1;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        all = all && waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    // Memory freed after a page stays with the process: handed back to the
    // system, it was faulted in again for the next page, about half the
    // time QtPdf spent per page. The process lives for one book.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    if (argc != 3)
        return 2;

    // The document reads from memory, not from a file: the processes forked
    // below would share one file offset and read each other's places.
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QByteArray bytes;
    if (uchar *mapped = file.map(0, file.size()))
        bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size());
    else
        bytes = file.readAll();
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&device);
    if (document.status() != QPdfDocument::Status::Ready)
        return 1;
    const folivo::PdfPageText::Reader glyphs(bytes);

    // The importer counted the pages meanwhile; another count means
    // another file.
    int pages = 0;
    int processes = 0;
    folivo::PdfCoverImage::Resolution resolution;
    if (!readOrder(pages, processes, resolution))
        return 1;
    if (pages != document.pageCount())
        return 1;

    std::vector<pid_t> children;
    const int index = forkProcesses(processes, children);
    if (index < 0) {
        for (const pid_t child : children)
            kill(child, SIGKILL);
        _exit(1);
    }
    // The first process makes the cover before its pages, so that the
    // importer need not; the importer reads the pages it has not come to.
    const QByteArray outputs(argv[2]);
    const bool covered = index != 0 || writeCover(document, resolution, outputs + ".cover");
    const bool ok = readShare(document, glyphs, pages, index, processes,
                              outputs + '.' + QByteArray::number(index))
        && covered;
    const bool all = reap(children) && ok;
    // The outputs are closed: none of the exit work (closing the document,
    // the libraries' clean-up) is wanted, and a forked process must not run
    // the first one's.
    _exit(all ? 0 : 1);
}
