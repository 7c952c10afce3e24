// A book of 10,000 short chapters (bad input) handed over to the application
// as it ships (its composition root over a home of its own, signed in to the
// service double, the real main window), as "folivo book.epub" hands it to a
// running window: its import, then its opening in the reader screen. Run it
// under a display (xvfb-run). Prints the time from the hand-over to the
// book's first text on screen and to its exact page count, their ratio
// beside the target of 3, and how long the marked estimate was shown; then
// the same from opening the book again from the shelf in a window of a size
// its pages were never counted at (the count's own ratio, no import in it).
// `bench_reader_window N` uses N chapters instead of 10,000.

#include "EventLoopWait.h"
#include "GeneratedEpub.h"
#include "Journey.h"
#include "app/AppEntry.h"
#include "app/MainWindow.h"
#include "app/UrlSchemes.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

using namespace folivo;

namespace {

// An EPUB of `chapters` chapters of about 400 bytes of text each.
bool makeBook(const QString &path, int chapters)
{
    QStringList bodies;
    for (int c = 1; c <= chapters; ++c)
        bodies.append(
            QStringLiteral("<h1>Chapter %1</h1><p>%2</p><p>%2</p>").arg(c).arg(bench::paragraph));
    return bench::writeEpub(path, QStringLiteral("Ten Thousand Chapters"), QStringLiteral("Bench"),
                            bodies);
}

struct Figures
{
    double firstText = -1;
    double exact = -1;
    int pages = 0;

    bool print(int chapters, const char *how) const
    {
        if (exact < 0) {
            std::printf("%d-chapter book, %s: %s\n", chapters, how,
                        firstText < 0 ? "its first text never came" : "its exact count never came");
            return false;
        }
        std::printf("%d-chapter book, %s: first text %.0f ms, exact page count %.0f ms (%d "
                    "pages); ratio %.2f; target <= 3.00; the marked estimate shown %.1f s\n",
                    chapters, how, firstText, exact, pages, exact / firstText,
                    (exact - firstText) / 1000.0);
        return true;
    }
};

// From `act` to the book's first text on screen and to its exact count.
template <typename Act> Figures untilCounted(Journey &journey, Act act)
{
    Figures f;
    QElapsedTimer t;
    t.start();
    act();
    waitInEventLoop(
        [&] {
            ReaderAreaView *reader = journey.reader();
            ReflowReaderView *view = reader ? reader->reflowReader() : nullptr;
            if (!view)
                return false;
            if (f.firstText < 0 && view->coordinator()->hasPainted()
                && reader->controller().isReaderReady())
                f.firstText = double(t.nsecsElapsed()) / 1e6;
            if (f.firstText >= 0 && view->model()->totalPages() > 1
                && !view->model()->isShownPageEstimated()) {
                f.exact = double(t.nsecsElapsed()) / 1e6;
                f.pages = view->model()->totalPages();
            }
            return f.exact >= 0;
        },
        10 * 60 * 1000);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    registerUrlSchemes();
    QApplication app(argc, argv);
    AppEntry::limitDebugOutput();
    const int chapters = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 10000;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chapters.epub"));
    if (!makeBook(path, chapters)) {
        std::printf("the book could not be written\n");
        return 1;
    }
    Journey journey(QStringLiteral("bench-reader-window"));
    if (!journey.start()) {
        std::printf("the window did not start\n");
        return 1;
    }
    const Figures handedOver = untilCounted(journey, [&] { journey.launchWith({ path }); });
    if (!handedOver.print(chapters, "from the hand-over of the new file (its import included)"))
        return 1;
    // Again from the shelf, in a window of a size never counted.
    const QString title = journey.shelfRow(QString()).data(Qt::DisplayRole).toString();
    Journey::click(journey.reader()->backButton());
    if (!waitInEventLoop([&] { return !journey.reader(); }, 10000)) {
        std::printf("the reader did not close\n");
        return 1;
    }
    journey.window().resize(journey.window().size() + QSize(64, 48));
    waitInEventLoop([] { return false; }, 500);
    const Figures again = untilCounted(journey, [&] { journey.openFromShelf(title); });
    if (!again.print(chapters, "opened from the shelf, nothing counted at the window's size"))
        return 1;
    journey.closeWindow();
    return 0;
}
