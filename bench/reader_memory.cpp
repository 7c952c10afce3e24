// Opens a generated 4 MB EPUB stored in a library of its own through the
// reader screen (a real web engine view; run it under a display, e.g.
// xvfb-run), waits 5 s, and prints the proportional set size of this process
// and of every process it started (the web engine's), beside the book's text
// size and the best figure of two other readers on a book of that size
// measured on a desktop (452 MB; they cannot be run here).

#include "import/ImportHeap.h"
#include "platform/SystemClock.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/EpubSchemeHandler.h"

#include "BenchReaderScreen.h"
#include "BenchTiming.h"
#include "LibraryTestRoot.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

using namespace folivo;
using folivo::bench::waitFor;

namespace {

constexpr double bestPeerMB = 452;

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The proportional set size of a process in kB, from the kernel's rollup.
qint64 pssKB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
    return 0;
}

// Every process descended from `root`, by the parent each names.
QList<qint64> descendants(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), pid);
    }
    QList<qint64> out;
    QList<qint64> queue { root };
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        for (qint64 child : children.values(pid)) {
            out.append(child);
            queue.append(child);
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // The heap the application runs with (main.cpp): large pages, and freed
    // memory kept for the next use rather than given back.
    ImportHeap::restartWithLargePages(argv);
    ImportHeap::keepFreedMemory();
    QTemporaryDir home;
    qputenv("FOLIVO_HOME", home.path().toUtf8());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    LibraryTestRoot root;

    const QString bookId = QStringLiteral("user-00000000000b1b1e");
    const QString smallId = QStringLiteral("user-00000000000b1b1f");
    // The books are built and stored as the importer would, and let go: the
    // figures are the reader's, not the fixture's.
    const bench::StoredBook large
        = bench::storeGeneratedEpub(bookId, 40, 100000, QStringLiteral("Bench Bible"));
    const bench::StoredBook small
        = bench::storeGeneratedEpub(smallId, 2, 20000, QStringLiteral("Bench Bible"));
    if (!large.ok || !small.ok) {
        std::printf("the books could not be stored\n");
        return 1;
    }

    bench::ReaderWorld world(home.filePath(QStringLiteral("world")));
    SystemClock clock;
    const qint64 self = QCoreApplication::applicationPid();
    struct Figures
    {
        qint64 mainKB = 0;
        qint64 allKB = 0;
        qsizetype others = 0;
    };
    // Opens the book in the reader screen, reads the memory 5 s later and
    // closes it.
    const auto measure = [&](const QString &id) -> std::optional<Figures> {
        const auto shown = bench::shownReaderScreen(root, world.screenWorld(), clock, id);
        ReaderAreaView &view = *shown;
        if (!waitFor([&] { return view.controller().isReaderReady(); }, 120000))
            return std::nullopt;
        runFor(5000);
        Figures f;
        f.mainKB = pssKB(self);
        f.allKB = f.mainKB;
        const QList<qint64> others = descendants(self);
        for (qint64 pid : others)
            f.allKB += pssKB(pid);
        f.others = others.size();
        view.controller().leave();
        return f;
    };
    const qint64 before = pssKB(self);
    // A small book first: what the screen and the web engine take whatever
    // the book.
    const std::optional<Figures> floor = measure(smallId);
    runFor(1000);
    const std::optional<Figures> open = measure(bookId);
    if (!floor || !open) {
        std::printf("a book never opened\n");
        return 1;
    }
    std::printf("book: %.1f MB of XHTML in %lld chapters, %lld units\n", large.textBytes / 1e6,
                qlonglong(large.chapters), qlonglong(large.units));
    std::printf("memory 5 s after opening, proportional set size: all processes %.0f MB "
                "(main %.0f MB; %lld other processes %.0f MB)\n",
                open->allKB / 1024.0, open->mainKB / 1024.0, qlonglong(open->others),
                (open->allKB - open->mainKB) / 1024.0);
    std::printf("  best peer on a book of this size: %.0f MB; ratio %.2f; target <= 1.00\n",
                bestPeerMB, open->allKB / 1024.0 / bestPeerMB);
    std::printf("  the same screen over a %.0f KB book: all processes %.0f MB (main %.0f MB); "
                "main before any book %.0f MB\n",
                small.textBytes / 1e3, floor->allKB / 1024.0, floor->mainKB / 1024.0,
                before / 1024.0);
    return 0;
}
