// The application's window over a library of 2,000 EPUBs, the library made
// as a person makes it: generated files handed over together ("folivo
// *.epub") to the application as it ships (its composition root over a home
// of its own, signed in to the service double, the real main window). Run it
// under a display (xvfb-run). Prints, each beside a floor measured in the
// same run:
//   - the import of the files: its time and how many questions it asked
//     (one, for the whole batch);
//   - a launch on that home: from building the composition root to the
//     first window shown, beside the same launch over an empty library; to
//     the first books painted on the shelf, and to the shelf painted with
//     every book listed, beside the same launch over the first 200 books;
//   - the shelf scrolled from top to bottom in the window, 120 points a
//     frame: the frame time at the 50th and 95th percentile, beside the
//     16.7 ms of a 60 Hz frame;
//   - a library search typed in the window's search field (a word every
//     book holds), from the last key to every book listed in the results,
//     beside the same search over the first 200 books, per book; and the
//     longest the GUI thread went without turning its event loop meanwhile
//     (from the last key to every book listed), beside a 60 Hz frame.
// `bench_library_window N` uses N books instead of 2,000.

#include "EventLoopWait.h"
#include "GeneratedEpub.h"
#include "Journey.h"
#include "app/AppEntry.h"
#include "app/MainWindow.h"
#include "app/UrlSchemes.h"
#include "design/widgets/LivoButton.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "search/views/LibrarySearchPanel.h"
#include "search/views/SearchInputBar.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>

using namespace folivo;

namespace {

// A word in every generated book's text, and nowhere in the application's
// own texts.
const QString everyBookWord = QStringLiteral("lamplighter");

// A small EPUB of two chapters whose title, author and text are its own, so
// that no two are the same book.
bool makeBook(const QString &path, int i)
{
    QStringList bodies;
    for (int c = 1; c <= 2; ++c) {
        QString body = QStringLiteral("<h1>Chapter %1</h1>").arg(c);
        for (int p = 0; p < 12; ++p)
            body += QStringLiteral("<p>%1 (%2.%3.%4)</p>")
                        .arg(bench::paragraph)
                        .arg(i)
                        .arg(c)
                        .arg(p);
        body += QStringLiteral("<p>The %1 of book %2 came by at dusk.</p>")
                    .arg(everyBookWord)
                    .arg(i);
        bodies.append(body);
    }
    return bench::writeEpub(path,
                            QStringLiteral("Harbour Notes %1").arg(i, 4, 10, QLatin1Char('0')),
                            QStringLiteral("Author %1").arg(i % 97), bodies);
}

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Notes, from the application's events, when the main window was first
// shown, when its shelf was first painted with `books` books listed, and
// each time the import's question was shown.
class LaunchWatch : public QObject
{
public:
    explicit LaunchWatch(int books)
        : m_books(books)
    {
        m_clock.start();
        qApp->installEventFilter(this);
    }
    ~LaunchWatch() override { qApp->removeEventFilter(this); }

    double windowShown = -1;
    double shelfShown = -1;
    double libraryShown = -1;
    int questions = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && windowShown < 0
            && qobject_cast<QWindow *>(watched)) {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (qobject_cast<MainWindow *>(top) && top->windowHandle() == watched)
                    windowShown = msSince(m_clock);
            }
        } else if (event->type() == QEvent::Paint && libraryShown < 0) {
            auto *shelf
                = watched->parent() ? qobject_cast<LibraryShelfView *>(watched->parent()) : nullptr;
            if (shelf && shelf->viewport() == watched && shelf->isVisible()) {
                const int listed = listedBooks(*shelf);
                if (shelfShown < 0 && listed > 0)
                    shelfShown = msSince(m_clock);
                if (listed >= m_books)
                    libraryShown = msSince(m_clock);
            }
        } else if (event->type() == QEvent::Show
                   && watched->objectName() == QLatin1String("importReviewDecline")) {
            ++questions;
        }
        return false;
    }

private:
    static int listedBooks(const LibraryShelfView &shelf)
    {
        const QAbstractItemModel *model = shelf.model();
        int count = 0;
        for (int row = 0; model && row < model->rowCount(); ++row)
            count += LibraryShelfView::isBook(model->index(row, 0)) ? 1 : 0;
        return count;
    }

    int m_books;
    QElapsedTimer m_clock;
};

struct Launch
{
    double windowShown = -1;
    double shelfShown = -1;
    double libraryShown = -1;
};

// A new launch on the journey's home (the window closed first, as a quit
// leaves it); an empty library shows no shelf.
Launch relaunch(Journey &journey, int books)
{
    journey.closeWindow();
    LaunchWatch watch(books);
    if (!journey.start()
        || (books > 0
            && !waitInEventLoop([&] { return watch.libraryShown >= 0; }, Journey::slowMs)))
        return {};
    return { watch.windowShown, watch.shelfShown, watch.libraryShown };
}

// The files handed over together, as a launch hands them, until the shelf
// lists `total` books; the time it took and the questions it asked.
std::pair<double, int> importAll(Journey &journey, const QStringList &files, int total)
{
    LaunchWatch watch(total);
    QElapsedTimer t;
    t.start();
    journey.launchWith(files);
    if (!waitInEventLoop([&] { return journey.shelfCount() >= total; }, 30 * 60 * 1000))
        return { -1, watch.questions };
    return { msSince(t), watch.questions };
}

struct Frames
{
    double p50 = -1;
    double p95 = -1;
    int frames = 0;
};

// The shelf in the window scrolled from top to bottom, a frame each 120
// points: each frame painted as the window paints it, the events that came
// meanwhile (covers decoded) handled between frames.
Frames scrollThrough(LibraryShelfView &shelf)
{
    QScrollBar *bar = shelf.verticalScrollBar();
    bar->setValue(0);
    // The range is whole once the shelf's layout stops growing it.
    int range = -1;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 5000 && (bar->maximum() == 0 || bar->maximum() != range)) {
        range = bar->maximum();
        spinEventLoop(20);
    }
    QList<double> times;
    QElapsedTimer t;
    while (true) {
        t.start();
        shelf.viewport()->repaint();
        times.append(msSince(t));
        QCoreApplication::processEvents();
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + 120);
    }
    std::sort(times.begin(), times.end());
    Frames f;
    f.frames = int(times.size());
    f.p50 = times.at(times.size() / 2);
    f.p95 = times.at(std::min<qsizetype>(times.size() - 1, qsizetype(times.size() * 0.95)));
    return f;
}

// The longest the GUI thread goes without turning its event loop while it
// lives: the longest gap between two ticks of a 1 ms timer, less the 1 ms.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, msSince(m_tick) - 1.0);
            m_tick.start();
        });
        m_tick.start();
        m_timer.start();
    }
    // Up to now: a stall still going counts too.
    double longestMs() const { return std::max(m_longest, msSince(m_tick) - 1.0); }

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_longest = 0;
};

struct Search
{
    double ms = -1;
    double longestStallMs = -1;
};

// The top bar's Search, the word typed into the field: from the last key to
// the results listing every book, and the GUI thread's longest stall
// meanwhile; then Escape back to the shelf.
Search searchEveryBook(Journey &journey, int books)
{
    Journey::click(journey.window().libraryView()->topBar()->searchButton());
    LibrarySearchPanel *panel = nullptr;
    if (!waitInEventLoop(
            [&] {
                panel = journey.window().librarySearchPanel();
                return panel && panel->isVisible()
                    && QApplication::focusWidget() == panel->inputBar()->field();
            },
            10000))
        return {};
    QWidget *field = panel->inputBar()->field();
    QTest::keyClicks(field, everyBookWord.chopped(1));
    Search search;
    {
        const StallWatch stalls;
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, everyBookWord.back().toLatin1());
        if (!waitInEventLoop([&] { return panel->matchedFileCount() >= books; }, 120000))
            return {};
        search.ms = msSince(t);
        search.longestStallMs = stalls.longestMs();
    }
    // The field emptied for the next search, and back to the shelf.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Escape);
    waitInEventLoop([&] { return !panel->isVisible(); }, 5000);
    return search;
}

} // namespace

int main(int argc, char **argv)
{
    registerUrlSchemes();
    QApplication app(argc, argv);
    AppEntry::limitDebugOutput();
    const int books = argc > 1 ? std::max(400, QByteArray(argv[1]).toInt()) : 2000;
    const int fewer = books / 10;

    QTemporaryDir folder;
    QStringList files;
    QElapsedTimer made;
    made.start();
    for (int i = 0; i < books; ++i) {
        const QString path
            = folder.filePath(QStringLiteral("harbour-%1.epub").arg(i, 4, 10, QLatin1Char('0')));
        if (!makeBook(path, i)) {
            std::printf("the books could not be written\n");
            return 1;
        }
        files.append(path);
    }
    std::printf("%d generated EPUBs (%.1f s to write)\n", books, made.elapsed() / 1000.0);

    Journey journey(QStringLiteral("bench-library-window"));
    if (!journey.start()) {
        std::printf("the window did not start\n");
        return 1;
    }
    const Launch empty = relaunch(journey, 0);

    const auto [fewerMs, fewerQuestions] = importAll(journey, files.mid(0, fewer), fewer);
    // The first launch after an import still finishes the import's own work
    // (the books' publication to the account): the second is a launch.
    relaunch(journey, fewer);
    const Launch some = relaunch(journey, fewer);
    const Search fewerSearch = searchEveryBook(journey, fewer);
    const auto [restMs, restQuestions] = importAll(journey, files.mid(fewer), books);
    if (fewerMs < 0 || restMs < 0) {
        std::printf("the import did not list every book (%d listed)\n", journey.shelfCount());
        return 1;
    }
    std::printf("import, the files handed over together: %d files in %.1f s (%.1f ms a file), "
                "%d question(s); then %d more in %.1f s (%.1f ms a file), %d question(s)\n",
                fewer, fewerMs / 1000.0, fewerMs / fewer, fewerQuestions, books - fewer,
                restMs / 1000.0, restMs / (books - fewer), restQuestions);

    relaunch(journey, books);
    const Launch full = relaunch(journey, books);
    std::printf("launch, composition root built to the first window shown: %.0f ms; over an "
                "empty library %.0f ms; ratio %.2f\n",
                full.windowShown, empty.windowShown, full.windowShown / empty.windowShown);
    std::printf("launch, composition root built to the first books painted on the shelf: %d "
                "books %.0f ms; %d books %.0f ms; ratio %.2f\n",
                books, full.shelfShown, fewer, some.shelfShown, full.shelfShown / some.shelfShown);
    std::printf("launch, composition root built to every book listed on the painted shelf: %d "
                "books %.0f ms; %d books %.0f ms; ratio %.2f (books ratio %.2f)\n",
                books, full.libraryShown, fewer, some.libraryShown,
                full.libraryShown / some.libraryShown, double(books) / fewer);

    const Frames frames = scrollThrough(*journey.window().libraryView()->shelf());
    const double budget = 1000.0 / 60.0;
    std::printf("scroll, the shelf top to bottom (%d frames): p50 %.2f ms, p95 %.2f ms; a 60 Hz "
                "frame %.1f ms; p95/frame %.2f\n",
                frames.frames, frames.p50, frames.p95, budget, frames.p95 / budget);

    const Search fullSearch = searchEveryBook(journey, books);
    std::printf("search \"%s\", last key to every book listed: %d books %.0f ms (%.2f ms a "
                "book); %d books %.0f ms (%.2f ms a book); per-book ratio %.2f\n",
                qPrintable(everyBookWord), books, fullSearch.ms, fullSearch.ms / books, fewer,
                fewerSearch.ms, fewerSearch.ms / fewer,
                (fullSearch.ms / books) / (fewerSearch.ms / fewer));
    std::printf("search, the GUI thread's longest stall from the last key to every book listed: "
                "%d books %.1f ms; %d books %.1f ms; a 60 Hz frame %.1f ms; longest/frame %.2f\n",
                books, fullSearch.longestStallMs, fewer, fewerSearch.longestStallMs, budget,
                fullSearch.longestStallMs / budget);
    journey.closeWindow();
    return 0;
}
