// The library window's displayed items for 2,000 books: building them from a
// loaded library (filter, search, sort, placeholders, item model) and
// re-sorting them by each sort key, each beside a floor measured in the same
// run (copying the books into bare items; a plain sort of the same books by
// id); and how many rows of the item model a refresh after one import
// changes.

#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibraryPrefs.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace folivo;

namespace {

constexpr int BookCount = 2000;
constexpr int Rounds = 20;

QString bookId(int i) { return QStringLiteral("user-%1").arg(i, 16, 16, QLatin1Char('0')); }

// Titles and authors in Latin and Chinese script, progress on most books.
LibrarySnapshot library(int count)
{
    static const QStringList words { "river", "Lantern", "北方",   "garden", "Stone",
                                     "海",    "letters", "Winter", "山中",   "harbor" };
    const QDateTime start(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC);
    LibrarySnapshot snapshot;
    for (int i = 0; i < count; ++i) {
        LibraryBook book;
        book.id = bookId(i);
        book.title = words.at(i % 10) + QLatin1Char(' ') + words.at((i * 7) % 10)
            + QStringLiteral(" %1").arg(i);
        book.author = words.at((i * 3) % 10) + QStringLiteral(" Author");
        book.format = i % 3 == 0 ? QStringLiteral("pdf") : QStringLiteral("epub");
        book.fileName = book.title + QLatin1Char('.') + *book.format;
        book.fileSize = 100000 + i;
        book.importedAt = start.addSecs(qint64(i) * 3571);
        if (i % 4 != 0) {
            book.progress
                = BookProgress { (i % 100) / 100.0, QStringLiteral("u1"),
                                 start.addSecs(qint64(i) * 7919 % 80000000).toString(Qt::ISODate) };
        }
        snapshot.books.append(book);
        snapshot.facts.insert(book.id, { i % 5 == 0, true });
    }
    return snapshot;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

double timeMs(const std::function<void()> &work)
{
    std::vector<double> samples;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(samples);
}

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        // Without a wait: the figures should not count idle time.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("defaults.json")));

    LibrarySnapshot loaded = library(BookCount);
    LibraryController::Services services;
    services.defaults = &defaults;
    services.loadLibrary = [&loaded] { return loaded; };
    LibraryController controller(services);
    controller.reloadBooks();
    if (!waitFor([&] { return controller.hasLoadedBooks() && !controller.isLoading(); })) {
        std::fprintf(stderr, "the library did not load\n");
        return 1;
    }
    std::printf("library model, %d books, median of %d rounds\n", BookCount, Rounds);

    // Floor: the books copied into bare items, what any list of them costs.
    const double floorItems = timeMs([&] {
        QList<BookListItem> items;
        items.reserve(loaded.books.size());
        for (const LibraryBook &book : std::as_const(loaded.books))
            items.append(BookListItem::real(book));
        LibraryItemModel model;
        model.applyItems(items);
    });
    // The displayed items from scratch: a new controller's load (the pool's
    // round trip and the copy of the loaded library included), filter,
    // search, sort, placeholders and a fresh item model.
    const double build = timeMs([&] {
        LibraryController fresh(services);
        fresh.reloadBooks();
        waitFor([&] { return fresh.hasLoadedBooks() && !fresh.isLoading(); });
    });
    std::printf("  displayed items (load applied to an empty model): %.2f ms, floor %.2f ms, "
                "ratio %.1f\n",
                build, floorItems, build / floorItems);

    // Floor of a sort: the same books by id, plain code-unit comparison.
    const double floorSort = timeMs([&] {
        QList<LibraryBook> books = loaded.books;
        std::stable_sort(books.begin(), books.end(),
                         [](const LibraryBook &a, const LibraryBook &b) { return a.id > b.id; });
    });
    for (LibrarySortKey key : LibraryPrefs::allSortKeys()) {
        const double sortOnly = timeMs([&] { (void)LibraryPrefs::sortBooks(key, loaded.books); });
        // Re-sorting the shown list: switch away and back, the item model
        // moving its rows in one layout change each time.
        const LibrarySortKey other
            = key == LibrarySortKey::recent ? LibrarySortKey::name : LibrarySortKey::recent;
        const double resort = timeMs([&] {
                                  controller.setSortKey(other);
                                  controller.setSortKey(key);
                              })
            / 2;
        const LibraryItemModel::ChangeCount change = controller.itemModel().lastChange();
        std::printf("  re-sort by %-6s: %.2f ms (sort alone %.2f ms), floor %.2f ms, ratio %.1f; "
                    "%s, %d rows moved, %d changed\n",
                    qPrintable(LibraryPrefs::rawValue(key)), resort, sortOnly, floorSort,
                    resort / floorSort, change.reordered ? "one layout change" : "row by row",
                    change.moved, change.changed);
    }

    // A refresh after one import: the new book joins the listing.
    controller.setSortKey(LibrarySortKey::recent);
    LibraryBook imported;
    imported.id = bookId(BookCount);
    imported.title = QStringLiteral("Newly imported");
    imported.importedAt = QDateTime::currentDateTimeUtc();
    loaded.books.prepend(imported);
    loaded.facts.insert(imported.id, { false, true });
    controller.reloadBooks();
    waitFor([&] { return !controller.isLoading(); });
    const LibraryItemModel::ChangeCount change = controller.itemModel().lastChange();
    std::printf("  refresh after one import: %d rows changed of %d (inserted %d, removed %d, "
                "moved %d, changed %d)\n",
                change.total(), controller.itemModel().rowCount(), change.inserted, change.removed,
                change.moved, change.changed);
    return 0;
}
