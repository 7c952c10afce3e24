// Lists a library of 2,000 books (content, metadata and manifest files, a
// cover for every other book) built in a temporary folder, and prints how
// long the listing and the cover lookups take, cold and warm, and how long
// the main thread's event loop went without a turn while they ran off it.

#include "app/LibraryServices.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace folivo;

namespace {

constexpr int BookCount = 2000;

QString bookId(int i) { return QStringLiteral("user-%1").arg(i, 16, 16, QLatin1Char('0')); }

void buildLibrary()
{
    const QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < BookCount; ++i) {
        BookContentResponse content;
        Book &book = content.book;
        book.id = bookId(i);
        book.title = QStringLiteral("Book number %1").arg(i);
        book.author = QStringLiteral("Author %1").arg(i % 97);
        book.format = i % 3 == 0 ? QStringLiteral("pdf") : QStringLiteral("epub");
        book.fileName = book.title + QLatin1Char('.') + book.format;
        book.importedAt = start.addSecs(i * 3600);
        book.modelId = QStringLiteral("bge-en");
        for (int u = 0; u < 20; ++u) {
            Unit unit;
            unit.uid = book.id + QStringLiteral("-u%1").arg(u);
            unit.bookId = book.id;
            unit.chapterId = book.id + QStringLiteral("-c1");
            unit.order = u;
            unit.text
                = QStringLiteral("A paragraph of the book with some words in it. ").repeated(8);
            content.units.append(unit);
        }
        AtomicFile::write(LocalBookStore::contentPath(book.id),
                          Json::toBytes(content, QJsonDocument::Compact));
        LocalBookStore::saveMeta(LocalBookStore::buildMeta(content));
        BundleManifest manifest;
        manifest.formatVersion = 2;
        manifest.bookId = book.id;
        manifest.title = book.title;
        manifest.format = book.format;
        LocalBookStore::writeManifest(manifest, book.id);
        if (i % 2 == 0)
            AtomicFile::write(LocalBookStore::coverFilePath(book.id), QByteArray(2048, 'c'));
    }
}

double msSince(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

// The processor time of this thread, in ms: on a shared machine it tells the
// work done where the elapsed time also tells the wait for a processor.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs the task while a 1 ms timer measures the longest gap between turns of
// the main thread's event loop.
template <typename T> std::pair<T, double> whileLooping(QCoro::Task<T> task, double *elapsedMs)
{
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer gap;
    gap.start();
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, msSince(gap));
        gap.restart();
    });
    ticker.start();
    T result = QCoro::waitFor(std::move(task));
    *elapsedMs = msSince(timer);
    return { std::move(result), longest };
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("FOLIVO_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    // The library side of a composition root, on the temporary home.
    Defaults defaults(home.path() + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = AppPaths::dataDir();
    LibraryServices library(
        { defaults, notifications, clock, {}, { stateRoot, stateRoot + QStringLiteral("/sync") } });

    QElapsedTimer timer;
    timer.start();
    buildLibrary();
    std::printf("library of %d books built in %.0f ms\n", BookCount, msSince(timer));

    // Each figure is the median of five runs.
    constexpr int Runs = 5;
    auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    QList<LibraryBook> books;
    QList<double> cold;
    QList<double> warm;
    QList<double> coldCpu;
    QList<double> warmCpu;
    for (int run = 0; run < Runs; ++run) {
        LocalBookStore::resetCaches();
        double cpu = threadCpuMs();
        timer.restart();
        books = LocalBookStore::listLibraryBooks();
        cold.append(msSince(timer));
        coldCpu.append(threadCpuMs() - cpu);
        cpu = threadCpuMs();
        timer.restart();
        books = LocalBookStore::listLibraryBooks();
        warm.append(msSince(timer));
        warmCpu.append(threadCpuMs() - cpu);
    }
    std::printf("listing, cold (first call, metadata and trash index read): %.1f ms (cpu %.1f), "
                "%lld books\n",
                median(cold), median(coldCpu), qlonglong(books.size()));
    constexpr double warmTarget = 30;
    std::printf("listing, warm: %.1f ms (cpu %.1f) = %.2fx of the %.0f ms target (%s); %.2fx of "
                "the cold listing\n",
                median(warm), median(warmCpu), median(warm) / warmTarget, warmTarget,
                median(warm) < warmTarget ? "met" : "MISSED", median(warm) / median(cold));

    double elapsed = 0;
    LocalBookStore::resetCaches();
    auto [listed, listGap] = whileLooping(LocalBookStore::listLibraryBooksAsync(), &elapsed);
    std::printf("listing off the main thread: %.1f ms, %lld books; longest main-loop gap %.1f ms\n",
                elapsed, qlonglong(listed.size()), listGap);

    QStringList ids;
    for (const LibraryBook &book : books)
        ids << book.id;
    LocalBookStore::resetCaches();
    auto [covers, coldGap] = whileLooping(LocalBookStore::coverPathsAsync(ids), &elapsed);
    std::printf("cover pass, cold, off the main thread: %.1f ms, %lld covers; longest main-loop "
                "gap %.1f ms\n",
                elapsed, qlonglong(covers.size()), coldGap);
    auto [warmCovers, warmGap] = whileLooping(LocalBookStore::coverPathsAsync(ids), &elapsed);
    std::printf("cover pass, warm: %.1f ms, %lld covers; longest main-loop gap %.1f ms\n", elapsed,
                qlonglong(warmCovers.size()), warmGap);
    return 0;
}
