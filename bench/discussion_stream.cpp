// How the discussion view model copes with a fast answer stream and how long
// a book search tool takes, against the service double on loopback.
//
// Figures, each beside a peer measured in the same run:
//  - the GUI thread's longest stall while 5,000 small frames stream in as
//    fast as the double sends them, beside the longest stall of the same
//    loop left idle for as long, and the target (8 ms). The double runs on a
//    thread of its own, as the service runs elsewhere: its writing of the
//    frames is not the window's work. The same gaps counted in the GUI
//    thread's own CPU time tell its work from time the cores gave to other
//    threads (the network thread, other processes);
//    With "--events", the GUI thread's events while the answer streams are
//    timed by type and receiver (the timing itself adds to the stall);
//  - publications of the streamed turns per second, beside the ceiling (60);
//  - the time from a search_book tool request to its posted result on a
//    2-million-character book, beside the same search called directly.

#include "../tests/discuss/engine/DiscussViewModelFixture.h"

#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "retrieval/LocalBookSearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <map>

using namespace folivo;

namespace {

// The CPU time this thread has used, in ns.
qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Stall
{
    double wallMs = 0; // the longest gap between ticks
    // The most CPU time the thread used between two ticks: its own longest
    // run of work, whatever else the cores ran meanwhile.
    double busyMs = 0;
};

// Runs an event loop until `done`, ticking a 1 ms timer. The loop sleeps
// while nothing is due, as a window's does: one that polled would take a
// core from the threads the stream needs and be pre-empted for it.
Stall longestStall(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    qint64 worst = 0;
    qint64 worstBusy = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        worst = std::max(worst, now - last);
        worstBusy = std::max(worstBusy, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        if (done() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    tick.start();
    if (!done())
        loop.exec();
    return Stall { double(worst) / 1e6, double(worstBusy) / 1e6 };
}

BookContentResponse bigBook(const QString &id)
{
    BookContentResponse c = DiscussBooks::reflowBook(id);
    c.units.clear();
    const QStringList words {
        "harbour", "whale", "pier", "lantern", "sail", "rope", "tide", "gull"
    };
    for (int i = 0; i < 2000; ++i) {
        QString text;
        for (int w = 0; text.size() < 1000; ++w)
            text += words[(i * 7 + w * 3) % words.size()] + QStringLiteral(" ");
        if (i == 1500)
            text += QStringLiteral("lighthouse keeper");
        c.units.append(DiscussBooks::unit(QStringLiteral("u%1").arg(i),
                                          QStringLiteral("ch-%1").arg(i / 100 + 1), i, text));
    }
    return c;
}

// The application with every event the GUI thread dispatches timed, by its
// type and receiver: the longest of each kind while the answer streams tell
// which of the thread's own work its longest turns are made of.
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_recording || m_depth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        // Named before: the event may delete its receiver.
        const QString key = QStringLiteral("%1 to %2")
                                .arg(int(event->type()))
                                .arg(QString::fromLatin1(receiver->metaObject()->className()));
        ++m_depth;
        const qint64 start = threadCpuNs();
        const bool result = QCoreApplication::notify(receiver, event);
        const qint64 spent = threadCpuNs() - start;
        --m_depth;
        Kind &kind = m_kinds[key];
        ++kind.count;
        kind.totalNs += spent;
        kind.longestNs = std::max(kind.longestNs, spent);
        return result;
    }
    void record(bool on) { m_recording = on; }
    // The kinds whose longest event took at least `floorMs`, longest first.
    void print(double floorMs) const
    {
        std::vector<std::pair<QString, Kind>> kinds(m_kinds.begin(), m_kinds.end());
        std::sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) {
            return a.second.longestNs > b.second.longestNs;
        });
        std::printf("  the GUI thread's events while streaming (event type to receiver: longest, "
                    "count, total CPU time):\n");
        for (const auto &[name, kind] : kinds) {
            if (double(kind.longestNs) / 1e6 < floorMs)
                break;
            std::printf("    %-48s %6.2f ms  %6d  %8.2f ms\n", qPrintable(name),
                        double(kind.longestNs) / 1e6, kind.count, double(kind.totalNs) / 1e6);
        }
    }

private:
    struct Kind
    {
        int count = 0;
        qint64 totalNs = 0;
        qint64 longestNs = 0;
    };
    std::map<QString, Kind> m_kinds;
    bool m_recording = false;
    int m_depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    TestHome home;
    QThread serviceThread;
    serviceThread.setObjectName(QStringLiteral("service double"));
    auto *service = new ServiceDouble;
    service->moveToThread(&serviceThread);
    serviceThread.start();
    // Everything the double holds is touched on its own thread only.
    auto onService = [service](const std::function<void()> &f) {
        QMetaObject::invokeMethod(service, f, Qt::BlockingQueuedConnection);
    };
    bool started = false;
    std::shared_ptr<DiscussServiceState> state;
    onService([&] {
        started = service->start();
        state = DiscussRoutes::install(*service);
    });
    if (!started) {
        std::fprintf(stderr, "the service double did not start\n");
        return 1;
    }
    TestServices::Options options;
    options.serviceAddress = service->baseUrl();
    TestServices root(home, options);
    root->defaults().set(DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false },
                         true);

    const QString bookId = QStringLiteral("user-bench");
    const BookContentResponse book = bigBook(bookId);
    if (!DiscussBooks::store(book)) {
        std::fprintf(stderr, "the book could not be stored\n");
        return 1;
    }
    DiscussViewModel::Setup setup;
    setup.bookId = bookId;
    setup.renderMode = RenderMode::Reflow;
    setup.reader.visibleUids = [] { return QStringList { QStringLiteral("u5") }; };
    setup.reader.bookContent = std::make_shared<const BookContentResponse>(book);
    auto vm = DiscussViewModel::create(DiscussViewModelFixture::servicesOf(root.root()), setup);

    // 1. 5,000 small frames as fast as they come.
    DiscussAnswerScript frames;
    for (int i = 0; i < 5000; ++i)
        frames.append(DiscussAnswerStep::token(QStringLiteral("w%1 ").arg(i)));
    frames.append(DiscussAnswerStep::done());
    onService([&] { state->scripts.append(frames); });
    int publications = 0;
    QObject::connect(vm.get(), &DiscussViewModel::turnsChanged,
                     [&publications] { ++publications; });
    QElapsedTimer elapsed;
    elapsed.start();
    vm->send(QStringLiteral("Stream a long answer"));
    // Timing every event costs the thread time of its own: only when asked.
    const bool timeEvents = app.arguments().contains(QStringLiteral("--events"));
    app.record(timeEvents);
    const Stall stream = longestStall([&] { return !vm->hasRunningTask(vm->activeThreadId()); });
    app.record(false);
    const double streamStall = stream.wallMs;
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    QElapsedTimer idleTimer;
    idleTimer.start();
    const qint64 idleFor = qint64(seconds * 1000);
    const Stall idle = longestStall([&] { return idleTimer.elapsed() >= idleFor; });
    const double idleStall = idle.wallMs;
    const int answerLength = int(vm->turns().isEmpty() ? 0 : vm->turns().last().content.size());

    std::printf("discussion_stream: 5000 frames in %.3f s (answer %d characters)\n", seconds,
                answerLength);
    std::printf("  GUI thread longest stall while streaming: %.2f ms   idle loop peer: %.2f ms   "
                "ratio %.2f\n",
                streamStall, idleStall, idleStall > 0 ? streamStall / idleStall : 0.0);
    std::printf("  GUI thread's longest run of its own work between ticks (CPU time): %.2f ms   "
                "idle loop peer: %.2f ms\n",
                stream.busyMs, idle.busyMs);
    std::printf("row | GUI thread's longest stall while an answer streams 5,000 frames | %.1f ms | "
                "target <= 8 ms | %s\n",
                streamStall, streamStall <= 8 ? "met" : "NOT met");
    if (timeEvents)
        app.print(0.2);
    std::printf("  publications: %d in %.3f s = %.1f per second   ceiling 60   ratio %.2f\n",
                publications, seconds, publications / seconds, publications / seconds / 60.0);

    // 2. A search_book tool request on the 2-million-character book: the time
    // from sending a question to the tool's posted result, less the time a
    // question without a tool takes to end (its own context and search).
    vm->startNewConversation();
    onService([&] { state->scripts.append({ DiscussAnswerStep::done() }); });
    QElapsedTimer baseTimer;
    baseTimer.start();
    vm->send(QStringLiteral("Where is the lighthouse keeper?"));
    longestStall([&] { return !vm->hasRunningTask(vm->activeThreadId()); });
    const qint64 baseNs = baseTimer.nsecsElapsed();

    vm->startNewConversation();
    QElapsedTimer toolTimer;
    qint64 answeredAt = -1;
    const QJsonObject request { { QStringLiteral("callId"), QStringLiteral("b1") },
                                { QStringLiteral("name"), QStringLiteral("search_book") },
                                { QStringLiteral("query"), QStringLiteral("lighthouse keeper") } };
    onService([&] {
        state->scripts.append(
            { DiscussAnswerStep::frame({ { QStringLiteral("toolRequest"), request } }),
              DiscussAnswerStep::awaitToolResult(QStringLiteral("b1")),
              DiscussAnswerStep::done() });
    });
    QObject::connect(vm.get(), &DiscussViewModel::toolRequestAnswered,
                     [&] { answeredAt = toolTimer.nsecsElapsed(); });
    toolTimer.start();
    vm->send(QStringLiteral("Where is the lighthouse keeper?"));
    longestStall([&] { return !vm->hasRunningTask(vm->activeThreadId()); });
    QElapsedTimer direct;
    direct.start();
    const QList<LocalBookSearch::UnitSearchHit> hits
        = LocalBookSearch::retrieveUnitHits(book.units, QStringLiteral("lighthouse keeper"),
                                            std::nullopt, LocalBookSearch::searchTopKPerQuery);
    const double directMs = double(direct.nsecsElapsed()) / 1e6;
    const double toolMs = answeredAt >= 0 ? double(answeredAt - baseNs) / 1e6 : -1;
    std::printf(
        "  search_book on 2,000,000 characters: tool request to result posted about %.2f ms "
        "(question to result %.2f ms, question without tool %.2f ms)   direct search peer: "
        "%.2f ms (%lld hits)   ratio %.2f\n",
        toolMs, double(answeredAt) / 1e6, double(baseNs) / 1e6, directMs,
        static_cast<long long>(hits.size()), directMs > 0 ? toolMs / directMs : 0.0);
    vm.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    onService([service] { delete service; });
    serviceThread.quit();
    serviceThread.wait();
    return 0;
}
