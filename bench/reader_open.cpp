// Opens a generated 1 MB and 6 MB book in the reflowable reader (a real web
// engine view; run it under a display, e.g. xvfb-run) and prints:
//   - the time from creating the reader to its first painted page, beside
//     the time the same web view takes to show the same reader document as
//     plain HTML without the reader's scripts (the floor), and their ratio;
//   - the time until the book's page count is known, first with an empty
//     page-count cache and again with it filled: the first number shown (the
//     page's marked estimate while it counts), beside the target of 1.5
//     times the first paint, and the exact count beside its target of 2
//     times the first paint (3 for the book of 10,000 chapters);
//   - the page-turn time, from a key press to the frame after the page
//     moved, at the 50th and 95th percentile over 200 turns, beside the
//     same round trip for a key that moves nothing (the floor of the path
//     from a key to the page and back) and the frame-pair budget of 33 ms.
// Then, through the reader screen as the window opens it (a stored book, the
// screen's controller reading it off the GUI thread, the screen placed in a
// window already shown), for the 1 MB EPUB and a
// 500-page PDF, the median of five openings of:
//   - the time from the open command to the first painted page, beside a
//     floor: for the EPUB the plain page of the same document, for the PDF
//     QtPdf loading the file and drawing its first page at the view's size;
//   - the time until the opening cover has gone, which is never earlier than
//     its minimum of 600 ms after the open command.
// `bench_reader_open idle` opens a 4 MB book of 1,200 chapters and prints the
// CPU of every process (this one and the web engine's) over 10 s, 5 s after
// the first page, again after the exact page count and once more 21 s after
// it.
// `bench_reader_open count` prints only the 6 MB book's figures (`exact`
// its opening and count alone, without the page turns),
// `bench_reader_open screen` only the reader screen's figures,
// `bench_reader_open pdf` only its PDF's, and `bench_reader_open chapters`
// the first figures for a book of 10,000 short chapters (bad input).

#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"
#include "import/LibraryReaderDocuments.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"
#include "platform/SystemClock.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/EpubPageCountPool.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/pdf/FitAwarePdfView.h"

#include "BenchReaderScreen.h"
#include "BenchTiming.h"
#include "EventLoopWait.h"
#include "GeneratedBook.h"
#include "LibraryTestRoot.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <ctime>
#include <unistd.h>

using namespace folivo;
using folivo::bench::generatedBook;
using folivo::bench::ReaderWorld;
using folivo::bench::waitFor;

namespace {

double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

struct Percentiles
{
    double p50 = 0;
    double p95 = 0;
};

Percentiles percentiles(QList<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return {};
    auto at = [&](double q) {
        return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(q * values.size())));
    };
    return { at(0.5), at(0.95) };
}

// Records, in the page, the moment after the frame in which the page moved
// (a scroll, or a chapter mounted), and hands it over as a layout trace.
const QString turnProbe = QStringLiteral(R"JS(
(function () {
  if (window.__benchProbe) return true;
  window.__benchProbe = true;
  function painted() {
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      window.webkit.messageHandlers.layoutTrace.postMessage(
          { turnPainted: performance.timeOrigin + performance.now() });
    }); });
  }
  document.addEventListener('scroll', painted, { capture: true, passive: true });
  new MutationObserver(painted).observe(document.body, { childList: true });
  window.addEventListener('keyup', function () {}, true);
  window.__benchPing = function () {
    window.webkit.messageHandlers.layoutTrace.postMessage(
        { turnPainted: performance.timeOrigin + performance.now(), ping: true });
  };
  return true;
})()
)JS");

// The reflowable reader's environment over a reader document read from a file.
EpubReaderEnvironment environment(ReaderWorld &world, const QString &documentPath)
{
    EpubReaderEnvironment env {
        world.profile,      world.prepareQueue,
        world.defaults,     world.notifications,
        world.clock,        DesignContext { world.themes, world.appearance },
        world.screens,      LibraryReaderDocuments::source(),
        [](const QUrl &) {}
    };
    env.epubFile = [](const QString &) { return QString(); };
    env.documents = { [documentPath](const QString &, const QString &,
                                     const BookContentResponse &) -> std::optional<QString> {
                         QFile f(documentPath);
                         if (!f.open(QIODevice::ReadOnly))
                             return std::nullopt;
                         return QString::fromUtf8(f.readAll());
                     },
                      [] { return std::optional<QString>(); } };
    return env;
}

struct OpenFigures
{
    double painted = -1;
    // A page number and total shown, the estimate or the count.
    double shown = -1;
    int shownTotal = 0;
    double counted = -1;
    int total = 0;
    // Runs of chapters hidden pages gave counts for.
    QSet<int> hiddenRuns;
    // When the hidden pages' last counts came.
    double hiddenLast = -1;
    // Runs hidden pages began counting before the reader page handed them
    // out, and of those the ones whose layout they had right.
    int ahead = 0;
    int aheadKept = 0;
    int aheadRedone = 0;
    // CPU seconds of this process and the web engine's from the opening to
    // the first paint and to the exact count.
    double cpuPainted = 0;
    double cpuCounted = 0;
    // Of those to the exact count: this process (the application with the
    // engine's browser and GPU threads) and the reader page's renderer; the
    // rest is the hidden pages' and the engine's other processes.
    double cpuSelfCounted = 0;
    double cpuReaderCounted = 0;
};

// CPU seconds of process `pid` so far.
double processSeconds(qint64 pid);

qint64 processTreeTicks(bool withSelf = true, bool withEnded = false);

OpenFigures openOnce(ReaderWorld &world, const BookContentResponse &content, const QString &docPath,
                     std::unique_ptr<ReflowReaderView> *keep = nullptr)
{
    // Read first: a read of /proc costs this process some milliseconds.
    const double selfBefore = processSeconds(QCoreApplication::applicationPid());
    const qint64 ticksBefore = processTreeTicks(true, true);
    QuoteHolder quotes;
    auto tracker = std::make_shared<VisibleTracker>();
    OpenFigures f;
    QElapsedTimer t;
    t.start();
    auto view = std::make_unique<ReflowReaderView>(environment(world, docPath), content,
                                                   std::nullopt, tracker, &quotes);
    QObject::connect(view->coordinator(), &EpubWebCoordinator::ready, view.get(), [&f, &t] {
        f.painted = double(t.nsecsElapsed()) / 1e6;
        f.cpuPainted = double(processTreeTicks(true, true)) / double(sysconf(_SC_CLK_TCK));
    });
    QObject::connect(view->webView()->pageCounts(), &EpubPageCountPool::runAnswered, view.get(),
                     [&f, &t](int first, bool answered) {
                         if (answered)
                             f.hiddenRuns.insert(first);
                         f.hiddenLast = double(t.nsecsElapsed()) / 1e6;
                     });
    QObject::connect(view->webView()->pageCounts(), &EpubPageCountPool::startedAhead, view.get(),
                     [&f](int) { ++f.ahead; });
    QObject::connect(view->webView()->pageCounts(), &EpubPageCountPool::aheadChecked, view.get(),
                     [&f](int, bool kept) { ++(kept ? f.aheadKept : f.aheadRedone); });
    // The count's moments are taken as the model changes, and the waits
    // sleep between events: a wait that turned the loop without a pause
    // would take a core from the pages it measures.
    QObject::connect(view->model(), &ReflowReaderModel::changed, view.get(), [&] {
        const double now = double(t.nsecsElapsed()) / 1e6;
        if (f.shown < 0 && view->model()->shownTotalPages() > 1) {
            f.shown = now;
            f.shownTotal = view->model()->shownTotalPages();
        }
        if (f.counted < 0 && view->model()->totalPages() > 1) {
            f.counted = now;
            f.cpuCounted = double(processTreeTicks(true, true)) / double(sysconf(_SC_CLK_TCK));
            f.cpuSelfCounted = processSeconds(QCoreApplication::applicationPid()) - selfBefore;
            // A process of its own, made for this view.
            f.cpuReaderCounted = processSeconds(view->webView()->page()->renderProcessPid());
        }
    });
    view->resize(900, 700);
    view->show();
    if (!waitInEventLoop([&] { return f.painted >= 0; }, 120000))
        return f;
    waitInEventLoop([&] { return f.shown >= 0; }, 600000);
    waitInEventLoop([&] { return f.counted >= 0; }, 600000);
    const double start = double(ticksBefore) / double(sysconf(_SC_CLK_TCK));
    f.cpuPainted -= start;
    f.cpuCounted -= start;
    f.total = view->model()->totalPages();
    if (keep)
        *keep = std::move(view);
    return f;
}

double plainLoad(ReaderWorld &world, const QString &document)
{
    // The same document in the same kind of view, as a page without the
    // reader's scripts: what the engine takes to lay out and paint it.
    QWebEngineProfile profile;
    EpubSchemeHandler handler(QStringLiteral("user-bench"), document,
                              [](const QString &) { return QString(); });
    profile.installUrlSchemeHandler(EpubSchemeHandler::schemeName, &handler);
    auto *page = new QWebEnginePage(&profile);
    QWebEngineView view;
    view.setPage(page);
    view.resize(900, 700);
    view.show();
    Q_UNUSED(world);
    QElapsedTimer t;
    t.start();
    bool done = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&] { done = true; });
    page->load(QUrl(QStringLiteral("folivo-epub://book/__reader__")));
    waitFor([&] { return done; }, 120000);
    // The frame after the load.
    bool framed = false;
    page->runJavaScript(
        QStringLiteral("new Promise(function (r) { requestAnimationFrame(function () { "
                       "requestAnimationFrame(function () { r(1); }); }); })"),
        [&](const QVariant &) { framed = true; });
    waitFor([&] { return framed; }, 10000);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    view.setPage(nullptr);
    delete page;
    return ms;
}

void pageTurns(ReflowReaderView *view)
{
    auto *coordinator = view->coordinator();
    QList<double> painted;
    std::optional<double> arrival;
    QObject::connect(coordinator, &EpubWebCoordinator::messageReceived, view,
                     [&](const QString &name, const QJsonObject &body) {
                         if (name == u"layoutTrace" && body.contains(u"turnPainted"))
                             arrival = body.value(u"turnPainted").toDouble();
                     });
    bool installed = false;
    view->webView()->page()->runJavaScript(turnProbe, [&](const QVariant &) { installed = true; });
    waitFor([&] { return installed; }, 10000);

    QList<double> pings;
    for (int i = 0; i < 200; ++i) {
        arrival.reset();
        const double start = epochMs();
        view->webView()->page()->runJavaScript(QStringLiteral("window.__benchPing()"));
        waitFor([&] { return arrival.has_value(); }, 5000);
        if (arrival)
            pings.append(*arrival - start);
    }
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        arrival.reset();
        const double start = epochMs();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        if (!waitFor([&] { return arrival.has_value(); }, 5000)) {
            ++lost;
            continue;
        }
        painted.append(*arrival - start);
        // Let the page settle (its snap and progress) as a reader would.
        const double settle = epochMs();
        waitFor([&] { return epochMs() - settle > 250; }, 1000);
    }
    const Percentiles turns = percentiles(painted);
    const Percentiles floor = percentiles(pings);
    std::printf("  page turn, key to painted page (200 turns): p50 %.1f ms, p95 %.1f ms%s\n",
                turns.p50, turns.p95, lost ? " (some turns moved nothing)" : "");
    std::printf("    floor, a call into the page and back: p50 %.1f ms, p95 %.1f ms\n", floor.p50,
                floor.p95);
    std::printf("    budget, one frame pair: 33.3 ms; p95 / budget = %.2f; reached page %d of %d\n",
                turns.p95 / 33.3, view->model()->currentPage(), view->model()->totalPages());
}

struct PreparedBook
{
    BookContentResponse content;
    QString document;
    QString docPath;
};

PreparedBook prepareBook(const QString &home, const char *label, int chapters, int bytesPerChapter)
{
    const auto docs = generatedBook(chapters, bytesPerChapter);
    qint64 textBytes = 0;
    for (const auto &d : docs)
        textBytes += d.xhtml.toUtf8().size();
    const auto built = EpubReaderBuilder::buildReaderDocument(QStringLiteral("user-bench"), docs,
                                                              EpubReaderBuilder::UnitMode::Current);
    PreparedBook book;
    book.document = built.document;
    book.docPath = home + QStringLiteral("/%1.reader.xhtml").arg(QLatin1String(label));
    {
        QFile f(book.docPath);
        f.open(QIODevice::WriteOnly);
        f.write(built.document.toUtf8());
    }
    BookContentResponse &content = book.content;
    content.book.id = QStringLiteral("user-bench-%1").arg(QLatin1String(label));
    content.book.title = QStringLiteral("Bench");
    content.book.format = QStringLiteral("epub");
    content.book.detectedLang = QStringLiteral("en");
    content.chapters = built.chapters;
    content.units = built.units;
    std::printf("%s book: %.1f MB of XHTML, %d chapters, %lld units\n", label,
                double(textBytes) / 1e6, chapters, qlonglong(built.units.size()));
    return book;
}

// Every process's parent and CPU ticks, from /proc.
struct ProcessTable
{
    QHash<qint64, qint64> parentOf;
    QHash<qint64, qint64> ticksOf;
    // Of the children each one waited for, once they ended.
    QHash<qint64, qint64> reapedTicksOf;

    ProcessTable()
    {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The fields after the command, which is in parentheses and may hold spaces.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 13)
                continue;
            parentOf.insert(pid, fields.at(1).toLongLong());
            ticksOf.insert(pid, fields.at(11).toLongLong() + fields.at(12).toLongLong());
            reapedTicksOf.insert(pid, fields.at(13).toLongLong() + fields.at(14).toLongLong());
        }
    }

    // Whether `pid` is this process or runs under it (the web engine's
    // processes are its children and grandchildren).
    bool ours(qint64 pid) const
    {
        const qint64 self = QCoreApplication::applicationPid();
        for (qint64 hops = 0; pid > 1 && hops < 64; pid = parentOf.value(pid), ++hops) {
            if (pid == self)
                return true;
        }
        return false;
    }
};

// CPU time, in clock ticks, of this process and every process under it
// (with `withSelf` false, of those under it only; with `withEnded`, also of
// those that ended and were waited for).
qint64 processTreeTicks(bool withSelf, bool withEnded)
{
    const ProcessTable table;
    const qint64 self = QCoreApplication::applicationPid();
    qint64 total = 0;
    for (auto it = table.ticksOf.cbegin(); it != table.ticksOf.cend(); ++it) {
        if (table.ours(it.key()) && (withSelf || it.key() != self))
            total += it.value() + (withEnded ? table.reapedTicksOf.value(it.key()) : 0);
    }
    return total;
}

double processSeconds(qint64 pid)
{
    const ProcessTable table;
    return double(table.ticksOf.value(pid)) / double(sysconf(_SC_CLK_TCK));
}

// This process's CPU time, in clock ticks, read in one call: reading /proc
// for the tree costs this process tens of milliseconds on a busy machine,
// which would count as its own.
double selfTicks()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double(t.tv_sec) + double(t.tv_nsec) / 1e9) * double(sysconf(_SC_CLK_TCK));
}

// The CPU ticks of every thread of this process and the processes under it,
// by "process name (pid) / thread name (tid)".
QHash<QString, qint64> threadTicks()
{
    const ProcessTable table;
    QHash<QString, qint64> out;
    for (auto it = table.parentOf.cbegin(); it != table.parentOf.cend(); ++it) {
        if (!table.ours(it.key()))
            continue;
        const qint64 pid = it.key();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString process = comm.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(comm.readAll()).trimmed()
            : QString();
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + u'/' + task + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const int open = line.indexOf('(');
            const int close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (open < 0 || fields.size() < 13)
                continue;
            const QString thread = QString::fromUtf8(line.mid(open + 1, close - open - 1));
            out.insert(QStringLiteral("%1 (%2) / %3 (%4)").arg(process).arg(pid).arg(thread, task),
                       fields.at(11).toLongLong() + fields.at(12).toLongLong());
        }
    }
    return out;
}

// The process tree's CPU over `ms` of an event loop that waits for events
// (waitFor's loop would spin), in percent of one core; with `threads`, also
// each thread that ran meanwhile, with its ticks.
double treeCpuPercent(int ms, QStringList *threads = nullptr)
{
    // This process's own time is read last before the wait and first after
    // it, so that the reading of /proc stays out of it; its threads' ticks
    // are listed with that reading in.
    const QHash<QString, qint64> threadsBefore = threads ? threadTicks() : QHash<QString, qint64>();
    const qint64 before = processTreeTicks(false);
    const double selfBefore = selfTicks();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const double selfRan = selfTicks() - selfBefore;
    const double seconds
        = (double(processTreeTicks(false) - before) + selfRan) / double(sysconf(_SC_CLK_TCK));
    if (threads) {
        threads->append(QStringLiteral("%1 ticks  this process, measured on its own clock")
                            .arg(selfRan, 5, 'f', 1));
        const QHash<QString, qint64> after = threadTicks();
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const qint64 ran = it.value() - threadsBefore.value(it.key());
            if (ran > 0)
                threads->append(QStringLiteral("%1 ticks  %2").arg(ran, 3).arg(it.key()));
        }
        std::sort(threads->begin(), threads->end(), std::greater<QString>());
    }
    return seconds / (ms / 1000.0) * 100.0;
}

void idleWait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A large book opened with an empty page-count cache and left alone: the
// CPU of every process from 5 to 15 s after its first page, and for 10 s
// once its page count is exact.
void runIdle(const QString &home)
{
    const PreparedBook book = prepareBook(home, "4MB 1,200-chapter", 1200, 3500);
    QTemporaryDir profileHome(home + QStringLiteral("/profile-XXXXXX"));
    ReaderWorld world(profileHome.path());
    QuoteHolder quotes;
    auto tracker = std::make_shared<VisibleTracker>();
    QElapsedTimer t;
    t.start();
    auto view = std::make_unique<ReflowReaderView>(environment(world, book.docPath), book.content,
                                                   std::nullopt, tracker, &quotes);
    double painted = -1;
    double counted = -1;
    QObject::connect(view->coordinator(), &EpubWebCoordinator::ready, view.get(),
                     [&] { painted = double(t.nsecsElapsed()) / 1e6; });
    QObject::connect(view->model(), &ReflowReaderModel::changed, view.get(), [&] {
        if (counted < 0 && view->model()->totalPages() > 1)
            counted = double(t.nsecsElapsed()) / 1e6;
    });
    QSet<int> hiddenRuns;
    QObject::connect(view->webView()->pageCounts(), &EpubPageCountPool::runAnswered, view.get(),
                     [&](int first, bool answered) {
                         if (answered)
                             hiddenRuns.insert(first);
                     });
    view->resize(900, 700);
    view->show();
    if (!waitFor([&] { return painted >= 0; }, 120000)) {
        std::printf("  the first page never came\n");
        return;
    }
    idleWait(5000);
    const double afterFirst = treeCpuPercent(10000);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(600000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (counted >= 0)
            loop.quit();
    });
    poll.start(50);
    if (counted < 0)
        loop.exec();
    poll.stop();
    if (counted < 0) {
        std::printf("  the exact page count never came\n");
        return;
    }
    idleWait(1000);
    QStringList countThreads;
    const double afterCount = treeCpuPercent(10000, &countThreads);
    // The web engine's own upkeep after the count (the script's collector
    // shrinking the heap it grew, its memory monitor) is over within about
    // 20 s; the page itself wakes for nothing once its count is done.
    idleWait(10000);
    QStringList laterThreads;
    const double later = treeCpuPercent(10000, &laterThreads);
    std::printf("  first page %.0f ms, exact page count %.0f ms (%.2fx; %d pages; %d hidden "
                "pages gave counts beside the reader page, %d left)\n",
                painted, counted, counted / painted, view->model()->totalPages(),
                int(hiddenRuns.size()), view->webView()->pageCounts()->pageCount());
    std::printf("  CPU of all processes 5-15 s after the first page: %.1f %% of a core%s; target "
                "<= the best peer's 0.9 %% (ratio %.2f)\n",
                afterFirst, counted < painted + 5000 ? " (the count was done by then)" : "",
                afterFirst / 0.9);
    std::printf("  CPU of all processes for 10 s after the exact count: %.1f %% of a core, and "
                "from 21 to 31 s after it %.1f %% (target 0)\n",
                afterCount, later);
    std::printf("    threads that ran in the 10 s after the count (%ld ticks a second):\n",
                sysconf(_SC_CLK_TCK));
    for (const QString &line : std::as_const(countThreads))
        std::printf("      %s\n", qPrintable(line));
    std::printf("    threads that ran from 21 to 31 s after it:\n");
    for (const QString &line : std::as_const(laterThreads))
        std::printf("      %s\n", qPrintable(line));
}

// `countTarget`: the exact count's target, as a multiple of the first paint.
void runBook(const QString &home, const char *label, int chapters, int bytesPerChapter,
             double countTarget, bool turns = true)
{
    const PreparedBook book = prepareBook(home, label, chapters, bytesPerChapter);
    const BookContentResponse &content = book.content;
    const QString &docPath = book.docPath;
    QTemporaryDir profileHome(home + QStringLiteral("/profile-XXXXXX"));
    ReaderWorld world(profileHome.path());
    const double floorMs = plainLoad(world, book.document);
    const OpenFigures cold = openOnce(world, content, docPath);
    std::unique_ptr<ReflowReaderView> kept;
    const OpenFigures warm = openOnce(world, content, docPath, &kept);
    std::printf("  first painted page: %.0f ms; plain page of the same document: %.0f ms; ratio "
                "%.2f\n",
                cold.painted, floorMs, cold.painted / floorMs);
    std::printf("  page count known, empty cache: %.0f ms (%s), %.2fx its first paint; "
                "target <= 1.50x\n",
                cold.shown, cold.shown < cold.counted ? "the marked estimate" : "exact",
                cold.shown / cold.painted);
    std::printf(
        "    first total shown %d pages, exact total %d; %d runs of chapters with counts from "
        "hidden pages (at most %d for this machine, for books from %lld characters)\n",
        cold.shownTotal, cold.total, int(cold.hiddenRuns.size()),
        EpubPageCountSplit::forThisMachine().helpers,
        qlonglong(EpubPageCountSplit::forThisMachine().fromCharacters));
    std::printf(
        "    %d runs counted ahead of the reader page's layout: %d kept, %d counted again\n",
        cold.ahead, cold.aheadKept, cold.aheadRedone);
    std::printf("    CPU of every process: %.2f s to the first paint, %.2f s to the exact count; "
                "that count's floor on %d cores %.0f ms\n",
                cold.cpuPainted, cold.cpuCounted, QThread::idealThreadCount(),
                cold.cpuCounted / QThread::idealThreadCount() * 1000);
    std::printf("      of those to the count: the application %.2f s (the engine's browser and GPU "
                "threads in it), the reader page's renderer %.2f s, the hidden pages and the "
                "engine's other processes %.2f s\n",
                cold.cpuSelfCounted, cold.cpuReaderCounted,
                cold.cpuCounted - cold.cpuSelfCounted - cold.cpuReaderCounted);
    if (cold.hiddenLast >= 0)
        std::printf("    the hidden pages' last counts came %.0f ms after the first paint, the "
                    "count was exact %.0f ms after it\n",
                    cold.hiddenLast - cold.painted, cold.counted - cold.painted);
    std::printf("    exact count: %.0f ms with an empty cache, %.0f ms with it filled "
                "(first paint of that opening %.0f ms); ratio to first paint %.2f; target <= "
                "%.2f\n",
                cold.counted, warm.counted, warm.painted, cold.counted / cold.painted, countTarget);
    if (kept && turns)
        pageTurns(kept.get());
    kept.reset();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

void writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(144);
    QPainter painter(&writer);
    const QRect area = painter.viewport().adjusted(70, 70, -70, -70);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        QString text;
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("harbour lantern ledger ").mid((page + i) % 7, 8);
        painter.drawText(area, Qt::TextWordWrap, text);
    }
}

struct ScreenFigures
{
    double painted = -1;
    double coverGone = -1;
    // Where a PDF's time goes: the book's content read, the file open and
    // its first page's size known.
    double made = -1;
    double loaded = -1;
    double ready = -1;
};

// One opening of a stored book through the reader screen.
ScreenFigures openScreen(LibraryTestRoot &root, ReaderWorld &world, QWidget *window,
                         const QString &bookId, bool pdf)
{
    SystemClock clock;
    ScreenFigures f;
    QElapsedTimer t;
    t.start();
    const auto shown = bench::shownReaderScreen(root, world.screenWorld(window), clock, bookId);
    ReaderAreaView &view = *shown;
    f.made = double(t.nsecsElapsed()) / 1e6;
    const auto painted = [&] {
        if (!pdf)
            return view.controller().isReaderReady();
        PdfView *reader = view.pdfReader();
        FitAwarePdfView *pages = reader ? reader->pdfView() : nullptr;
        // The page on screen drawn (its neighbours are drawn after it).
        if (!pages || !pages->hasPages() || pages->isConcealed())
            return false;
        const std::optional<int> shown = pages->dominantVisiblePage();
        return shown && pages->isPageDrawn(*shown - 1);
    };
    const auto paintedNoting = [&] {
        const double now = double(t.nsecsElapsed()) / 1e6;
        if (f.loaded < 0 && view.controller().opening() != ReaderAreaController::Opening::loading)
            f.loaded = now;
        if (f.ready < 0 && view.pdfReader() && view.pdfReader()->pdfView()->hasPages())
            f.ready = now;
        return painted();
    };
    if (!waitFor(paintedNoting, 120000))
        return f;
    f.painted = double(t.nsecsElapsed()) / 1e6;
    if (waitFor([&] { return view.controller().isCoverDismissed(); }, 120000))
        f.coverGone = double(t.nsecsElapsed()) / 1e6;
    view.controller().leave();
    return f;
}

// QtPdf alone: the file loaded and its first page drawn at the view's width.
double pdfFloor(const QString &path, QSize size)
{
    QElapsedTimer t;
    t.start();
    QPdfDocument document;
    document.load(path);
    const QSizeF points = document.pagePointSize(0);
    if (points.isEmpty())
        return -1;
    const int height = int(points.height() * size.width() / points.width());
    const QImage page = document.render(0, QSize(size.width(), height));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return page.isNull() ? -1 : ms;
}

void runScreens(const QString &home, bool pdfOnly)
{
    LibraryTestRoot root;
    QTemporaryDir worldHome(home + QStringLiteral("/screen-XXXXXX"));
    ReaderWorld world(worldHome.path());

    // The 1 MB book of the reader's figures, stored as the importer stores it.
    const auto docs = generatedBook(10, 100000);
    const QString epubId = QStringLiteral("user-00000000000b0e01");
    const auto built = EpubReaderBuilder::buildReaderDocument(epubId, docs,
                                                              EpubReaderBuilder::UnitMode::Current);
    BookContentResponse epub;
    epub.book.id = epubId;
    epub.book.title = QStringLiteral("Bench");
    epub.book.format = QStringLiteral("epub");
    epub.book.fileName = epubId + QStringLiteral(".epub");
    epub.book.detectedLang = QStringLiteral("en");
    epub.chapters = built.chapters;
    epub.units = built.units;
    const bool storedEpub = bool(LocalBookStore::saveContent(epub))
        && LocalBookStore::writeReaderDocument(built.document, epubId);
    LocalBookStore::saveMeta(LocalBookStore::buildMeta(epub));

    const QString pdfId = QStringLiteral("user-00000000000b0f02");
    BookContentResponse pdf;
    pdf.book.id = pdfId;
    pdf.book.title = QStringLiteral("Bench PDF");
    pdf.book.format = QStringLiteral("pdf");
    LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
    writePdf(LocalBookStore::pdfPath(pdfId), 500);
    const bool storedPdf = bool(LocalBookStore::saveContent(pdf));
    LocalBookStore::saveMeta(LocalBookStore::buildMeta(pdf));
    if (!storedEpub || !storedPdf) {
        std::printf("reader screen: the books could not be stored\n");
        return;
    }

    const QSize pageArea(840, 716);
    const std::unique_ptr<QWidget> window = bench::shownWindow();
    const double epubFloor = pdfOnly ? -1 : plainLoad(world, built.document);
    QList<double> floors;
    QList<double> epubPainted, epubCover, pdfPainted, pdfCover, pdfLoaded, pdfReady;
    QList<double> pdfMade;
    for (int i = 0; i < (pdfOnly ? 0 : 5); ++i) {
        const ScreenFigures e = openScreen(root, world, window.get(), epubId, false);
        epubPainted.append(e.painted);
        epubCover.append(e.coverGone);
    }
    // The PDF's openings after the EPUB's, once the web engine's work on those
    // is over (the screens gone, their pages torn down), in a window of their
    // own: a window that has shown a web page composes every later frame
    // through the GPU path (software GL under Xvfb), which would count here.
    waitFor([] { return false; }, pdfOnly ? 0 : 3000);
    const std::unique_ptr<QWidget> pdfWindow = bench::shownWindow();
    for (int i = 0; i < 5; ++i) {
        const ScreenFigures p = openScreen(root, world, pdfWindow.get(), pdfId, true);
        pdfMade.append(p.made);
        pdfPainted.append(p.painted);
        pdfCover.append(p.coverGone);
        pdfLoaded.append(p.loaded);
        pdfReady.append(p.ready);
        floors.append(pdfFloor(LocalBookStore::pdfPath(pdfId), pageArea));
    }
    const double pdfFloorMs = median(floors);
    std::printf("reader screen, open command to first painted page (median of 5 openings):\n");
    if (!pdfOnly) {
        std::printf("  EPUB 1 MB: %.0f ms; plain page of the same document: %.0f ms; ratio %.2f\n",
                    median(epubPainted), epubFloor, median(epubPainted) / epubFloor);
        std::printf("    cover gone after %.0f ms (its minimum: %lld ms)\n", median(epubCover),
                    qlonglong(ReaderAreaController::coverMinimumMs));
    }
    std::printf("  PDF 500 pages: %.0f ms; QtPdf loading it and drawing page 1: %.0f ms; ratio "
                "%.2f; target <= 2.00\n",
                median(pdfPainted), pdfFloorMs, median(pdfPainted) / pdfFloorMs);
    std::printf("    screen made and shown after %.0f ms, content read after %.0f ms, file open "
                "and page 1 measured after %.0f ms\n",
                median(pdfMade), median(pdfLoaded), median(pdfReady));
    std::printf("    cover gone after %.0f ms (its minimum: %lld ms)\n", median(pdfCover),
                qlonglong(ReaderAreaController::coverMinimumMs));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("FOLIVO_HOME", home.path().toUtf8());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerReaderUrlSchemes();
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "idle") {
        runIdle(home.path());
        return 0;
    }
    if (mode == "count" || mode == "exact") {
        runBook(home.path(), "6MB", 30, 200000, 2.0, mode == "count");
        return 0;
    }
    if (mode != "screen" && mode != "pdf" && mode != "chapters") {
        runBook(home.path(), "1MB", 10, 100000, 2.0);
        runBook(home.path(), "6MB", 30, 200000, 2.0);
    }
    // Bad input, asked for by name: a book of 10,000 short chapters.
    if (mode == "chapters")
        runBook(home.path(), "10,000-chapter", 10000, 400, 3.0);
    if (mode != "chapters")
        runScreens(home.path(), mode == "pdf");
    return 0;
}
