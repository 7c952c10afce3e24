// A book opened from outside the application, as a file named on the command
// line reaches the window (the file-open router and the window's side of it,
// over the real import), to the reader screen's first painted page: first a
// file the library does not hold (its import, then its opening), then the
// same file again, the library holding its book. Prints both, the median of
// five rounds each in a library of its own, and their ratio beside the
// target: opening a book already in the library takes no longer than its
// first opening with the import. Needs a display (xvfb-run).

#include "app/AppServices.h"
#include "app/FileOpenRouter.h"
#include "app/LibraryServices.h"
#include "app/OpenedFileImporter.h"
#include "import/DuplicateImportNotice.h"
#include "import/ImportFeedbackStore.h"
#include "platform/SystemClock.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/EpubSchemeHandler.h"

#include "BenchReaderScreen.h"
#include "BenchTiming.h"
#include "GeneratedEpub.h"
#include "TestHome.h"
#include "TestServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>

using namespace folivo;
using folivo::bench::waitFor;

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

struct Opening
{
    double ms = -1;
    // When the window was told which book to open.
    double toldMs = -1;
    // The book opened only through the duplicate notice (its click counted
    // as instant).
    bool byNotice = false;
};

// The file handed over as a launch hands it, then the book the window is
// told to open shown in the reader screen, to its first painted page.
Opening openFromOutside(TestServices &root, bench::ReaderWorld &world, QWidget *window,
                        const QString &file)
{
    AppServices &app = root.root();
    FileOpenRouter router(app.clock());
    std::optional<QString> opened;
    OpenedFileImporter::Services services;
    services.router = &router;
    services.importService = &app.importService();
    services.center = &app.notifications();
    services.bundlesRoot = root.homePath() + QStringLiteral("/bundles");
    services.openBook = [&opened](const QString &id) { opened = id; };
    OpenedFileImporter importer(services);
    importer.windowAppeared();

    Opening result;
    QElapsedTimer t;
    t.start();
    router.submit({ QUrl::fromLocalFile(file) });
    ImportFeedbackStore &feedback = app.importFeedback();
    const bool told = waitFor(
        [&] {
            if (!opened && feedback.notice() && !feedback.notice()->books.isEmpty()
                && feedback.notice()->books.first().canOpen) {
                // What the user would click: the notice's "Open".
                opened = feedback.notice()->books.first().id;
                result.byNotice = true;
                feedback.dismiss(feedback.notice()->id);
            }
            return opened.has_value();
        },
        120000);
    if (!told)
        return result;
    result.toldMs = double(t.nsecsElapsed()) / 1e6;
    SystemClock clock;
    const auto shown
        = bench::shownReaderScreen(app.defaults(), app.notifications(), app.library().storage,
                                   world.screenWorld(window), clock, *opened);
    if (!waitFor([&] { return shown->controller().isReaderReady(); }, 120000))
        return result;
    result.ms = double(t.nsecsElapsed()) / 1e6;
    shown->controller().leave();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    const QString file = home.filePath(QStringLiteral("Harbour Keeper.epub"));
    if (!bench::makeEpub(file, 20)) {
        std::printf("the book could not be written\n");
        return 1;
    }
    bench::ReaderWorld world(home.filePath(QStringLiteral("world")));
    const std::unique_ptr<QWidget> window = bench::shownWindow();
    QList<double> first, again, firstTold, againTold;
    int byNotice = 0;
    for (int round = 0; round < 5; ++round) {
        TestHome library;
        TestServices root(library, TestServices::Options());
        // Each opening once the web engine's work on the one before is over
        // (its screen gone, its page torn down), as a later launch finds it.
        const auto settle = [] { waitFor([] { return false; }, 3000); };
        settle();
        const Opening imported = openFromOutside(root, world, window.get(), file);
        settle();
        const Opening held = openFromOutside(root, world, window.get(), file);
        if (imported.ms < 0 || held.ms < 0) {
            std::printf("a book never opened\n");
            return 1;
        }
        first.append(imported.ms);
        again.append(held.ms);
        firstTold.append(imported.toldMs);
        againTold.append(held.toldMs);
        byNotice += held.byNotice ? 1 : 0;
    }
    std::printf("open_from_outside: a %.1f MB EPUB named on the command line, to its first "
                "painted page (median of 5 rounds)\n",
                double(QFileInfo(file).size()) / 1e6);
    std::printf("  already in the library: %.0f ms%s; the book to open known after %.0f ms\n",
                median(again),
                byNotice ? " (opened through the duplicate notice, its click counted as instant)"
                         : "",
                median(againTold));
    std::printf("  first opening, with its import: %.0f ms; the book to open known after %.0f ms\n",
                median(first), median(firstTold));
    std::printf("  ratio %.2f; target <= 1.00\n", median(again) / median(first));
    return 0;
}
