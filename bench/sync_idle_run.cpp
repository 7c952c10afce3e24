// A sync run with nothing to do, as the engine makes one every ten minutes
// and at every activation: an account of 2,000 books, all of them on this
// device, readable and in step with the account. The run asks the service
// for the status and the change feed, lists the readable books and confirms
// the journal; it must end "Cloud sync complete". Printed: its wall time and
// the GUI thread's longest stall, against a plain QNetworkAccessManager peer
// that makes the same status and feed requests and lists the library the
// same way (median of several runs each, the two taking turns).
//
// Also printed: setting the account up and its first run, which brings the
// account's N books into an empty journal (the bootstrap), per book: run at
// two sizes, a cost that grows faster than the books shows as a per-book
// figure that grows with N.
//
// The first run's per-book figure is also measured at 100 and 400 books, each
// in a process of its own (`bench_sync_idle_run N 1 first` stops after the
// first run and prints its figures on one line), and printed beside the one
// of N books: a cost linear in the books keeps the ratio near 1. The service
// double answers in this process, on the engine's thread: the first run's
// figures are printed without its handling too.
//
// Each idle run's steps are timed by the engine itself (its debug lines
// "sync.run step <name> <ms> ms"): printed, the median of each step, so that
// what the engine adds beyond the floor shows where it is spent.
//
// The engine runs on a manual clock, moved on whenever it waits with no
// request on its way, so the spacing of its requests (0.75 s each) is not
// counted: it is printed apart.

#include "BenchService.h"
#include "BenchTiming.h"
#include "SyncClockDriver.h"
#include "TestServices.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "app/LibraryServices.h"
#include "library/store/BookFiles.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/AccountSyncJournalLog.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace folivo;

namespace {

int bookCount = 2000;
// 7 unless the second argument says otherwise (for profiling).
int runs = 7;

// The engine's step timings of the current run, by step; each run's are
// then appended to `stepMs`.
std::map<std::string, double> runStepMs;
std::map<std::string, std::vector<double>> stepMs;
std::vector<std::string> stepOrder; // as the runs met them
QtMessageHandler otherMessages = nullptr;

void takeStepTimings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // "sync.run step <name> <ms> ms"
    static const QString prefix = QStringLiteral("sync.run step ");
    if (type == QtDebugMsg) {
        if (message.startsWith(prefix)) {
            const QStringList words = message.mid(prefix.size()).split(QLatin1Char(' '));
            if (words.size() == 3) {
                const std::string step = words.at(0).toStdString();
                if (std::find(stepOrder.cbegin(), stepOrder.cend(), step) == stepOrder.cend())
                    stepOrder.push_back(step);
                runStepMs[step] += words.at(1).toDouble();
            }
        }
        return;
    }
    otherMessages(type, context, message);
}

QString bookId(int i) { return QStringLiteral("user-%1").arg(i, 16, 16, QLatin1Char('0')); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The books on this device, readable: a content file with text, its
// metadata and a small text original.
bool buildLibrary()
{
    for (int i = 0; i < bookCount; ++i) {
        BookContentResponse content;
        Book &book = content.book;
        book.id = bookId(i);
        book.source = BookSource::User;
        book.title = QStringLiteral("Book number %1").arg(i);
        book.author = QStringLiteral("Author %1").arg(i % 97);
        book.format = QStringLiteral("txt");
        book.fileName = book.title + QStringLiteral(".txt");
        for (int u = 0; u < 3; ++u) {
            Unit unit;
            unit.uid = book.id + QStringLiteral("-u%1").arg(u);
            unit.bookId = book.id;
            unit.chapterId = book.id + QStringLiteral("-c1");
            unit.order = u;
            unit.text
                = QStringLiteral("A paragraph of the book with some words in it. ").repeated(4);
            content.units.append(unit);
        }
        if (!AtomicFile::write(LocalBookStore::contentPath(book.id),
                               Json::toBytes(content, QJsonDocument::Compact)))
            return false;
        LocalBookStore::saveMeta(LocalBookStore::buildMeta(content));
        const Expected<QString> original = localBookFilePath(book.id, book.format);
        if (!original)
            return false;
        QDir().mkpath(QFileInfo(*original).absolutePath());
        QFile file(*original);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QByteArray("A paragraph of the book with some words in it.\n").repeated(20));
    }
    LocalBookStore::resetCaches();
    return true;
}

struct FirstSync
{
    int books = 0;
    double setupMsPerBook = -1;
    double firstMsPerBook = -1;
    double doubleMsPerBook = -1; // of the first run, the service double's handling
};

// The first run's figures of `books` books, from this program run again in
// a process of its own (its state is the process's); nothing when it failed.
std::optional<FirstSync> firstSyncElsewhere(int books)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QString::number(books), QStringLiteral("1"), QStringLiteral("first") });
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0)
        return std::nullopt;
    // "first-sync <books> <setup ms a book> <first run ms a book> <the double's ms a book>"
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 5 || words.at(0) != "first-sync")
        return std::nullopt;
    return FirstSync { words.at(1).toInt(), words.at(2).toDouble(), words.at(3).toDouble(),
                       words.at(4).toDouble() };
}

// The plain peer: the status and the change feed after the cursor, read
// whole and parsed, beside the same listing of readable books on the pool.
QCoro::Task<int> plainRun(QNetworkAccessManager &network, const ServiceDouble &service,
                          QString token, QString cursor)
{
    QFuture<int> listed = QtConcurrent::run([] {
        int readable = 0;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            readable += LocalBookStore::isLocallyReadable(book.id) ? 1 : 0;
        return readable;
    });
    const QByteArray bearer = "Bearer " + token.toUtf8();
    const QStringList paths { QStringLiteral("/api/sync/v1/status"),
                              QStringLiteral("/api/sync/v1/")
                                  + AccountSyncPull::changesFeedPath(cursor) };
    for (const QString &path : paths) {
        QNetworkRequest request(service.url(path));
        request.setRawHeader("Authorization", bearer);
        QNetworkReply *reply = network.get(request);
        co_await reply;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError
            || !QJsonDocument::fromJson(reply->readAll()).isObject())
            co_return -1;
    }
    co_return co_await listed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QElapsedTimer setupTimer;
    setupTimer.start();
    if (argc > 1 && QByteArray(argv[1]).toInt() > 0)
        bookCount = QByteArray(argv[1]).toInt();
    if (argc > 2 && QByteArray(argv[2]).toInt() > 0)
        runs = QByteArray(argv[2]).toInt();
    const bool firstOnly = argc > 3 && QByteArray(argv[3]) == "first";
    const std::unique_ptr<bench::BenchService> started
        = bench::startedService({ QStringLiteral("device-a") });
    if (!started)
        return 1;
    ServiceDouble &service = started->service;
    const QString user = started->user;
    const QString token = started->tokens.at(0);

    // The account holds the books and has sync on.
    for (int i = 0; i < bookCount; ++i) {
        const QJsonObject op { { "operationId", QStringLiteral("op-%1").arg(i) },
                               { "kind", "book" },
                               { "id", bookId(i) },
                               { "baseRevision", 0 },
                               { "action", "upsert" },
                               { "payload",
                                 QJsonObject {
                                     { "title", QStringLiteral("Book number %1").arg(i) },
                                     { "author", QStringLiteral("Author %1").arg(i % 97) },
                                     { "format", "txt" } } } };
        service.sync().applyOperation(user, op);
    }
    service.sync().account(user).consent
        = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };

    TestServices::Options options;
    options.manualClock = true;
    options.serviceAddress = service.baseUrl();
    options.signedIn = true;
    options.userId = user;
    options.token = token;
    options.deviceId = QStringLiteral("device-a");
    TestServices root(options);
    root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    root->defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
    if (!buildLibrary()) {
        std::fprintf(stderr, "the library could not be built\n");
        return 1;
    }
    AccountSyncCoordinator &sync = root->library().syncCoordinator;
    AccountSyncRequestLimiter limiter(root.manualClock());
    AccountSyncClient client(root->transport(), limiter);
    sync.turnOn().setSyncClient(&client, [token] { return std::optional<QString>(token); });
    ManualClock &clock = root.manualClock();

    // The engine's run, to its end; `jumps` counts the clock's moves.
    int jumps = 0;
    const auto runEngine = [&]() -> bool {
        sync.schedule().requestAutomaticSync(false);
        while (sync.schedule().isAutomaticSyncRunning() || sync.isSyncing()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!sync.schedule().isAutomaticSyncRunning() && !sync.isSyncing())
                break;
            if (clock.sleeperCount() > 0 && !SyncClockDriver::requestInFlight(root->network())) {
                const QDateTime next = clock.nextDeadline();
                if (clock.now().msecsTo(next) <= 1000) {
                    clock.advanceTo(next);
                    ++jumps;
                    continue;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        return true;
    };

    // The first run brings the account's records (the bootstrap); the books
    // are then in step with it, as after their publishing.
    sync.schedule().setAllowsAutomaticSync(true);
    QElapsedTimer firstTimer;
    firstTimer.start();
    const qint64 doubleBefore = service.handlingNs();
    runEngine();
    const double firstMs = double(firstTimer.nsecsElapsed()) / 1e6;
    // The double answers on this thread: its share is the benchmark's, not the engine's.
    const double doubleMs = double(service.handlingNs() - doubleBefore) / 1e6;
    const double setupMs = double(setupTimer.nsecsElapsed()) / 1e6;
    const int firstJumps = jumps;
    if (sync.journalKeeper().state().entities.size() != bookCount
        || !sync.journalKeeper().state().cursor) {
        std::fprintf(stderr, "the first run did not bring the account's %d books (%lld; %s)\n",
                     bookCount, qlonglong(sync.journalKeeper().state().entities.size()),
                     qPrintable(sync.statusText()));
        return 1;
    }
    if (firstOnly) {
        std::printf("first-sync %d %.3f %.3f %.3f\n", bookCount, setupMs / bookCount,
                    firstMs / bookCount, doubleMs / bookCount);
        return 0;
    }
    for (int i = 0; i < bookCount; ++i)
        sync.journalKeeper().recordingState().migratedBooks.insert(bookId(i));
    sync.journalKeeper().saveState();
    root->syncJournal().waitForWrites();

    // --- The idle runs, each beside a run of the plain peer: the machine's
    // load moves both alike (run one after the other in two batches, the
    // ratio moved with the load between them).
    std::fprintf(stderr, "sync_idle_run: the idle runs begin\n");
    QNetworkAccessManager network;
    const QString cursor = *sync.journalKeeper().state().cursor;
    std::vector<double> engineMs;
    std::vector<double> plainMs;
    bench::StallWatch stalls;
    jumps = 0;
    int engineRequests = 0;
    otherMessages = qInstallMessageHandler(takeStepTimings);
    QLoggingCategory::setFilterRules(
        QStringLiteral("folivo.sync.run.debug=true\nfolivo.sync.trash.debug=true"));
    for (int r = 0; r < runs; ++r) {
        const int requestsBefore = int(service.requests().size());
        runStepMs.clear();
        QElapsedTimer timer;
        timer.start();
        stalls.start();
        runEngine();
        stalls.stop();
        engineMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        for (const auto &[step, ms] : runStepMs)
            stepMs[step].push_back(ms);
        engineRequests += int(service.requests().size()) - requestsBefore;
        if (sync.statusText() != QLatin1String("Cloud sync complete")) {
            std::fprintf(stderr, "an idle run ended \"%s\"\n", qPrintable(sync.statusText()));
            return 1;
        }

        LocalBookStore::resetCaches(); // as the engine's runs, which find warm caches too
        (void)*bench::runToEnd(plainRun(network, service, token, cursor));
        QElapsedTimer plainTimer;
        plainTimer.start();
        const int readable = *bench::runToEnd(plainRun(network, service, token, cursor));
        plainMs.push_back(double(plainTimer.nsecsElapsed()) / 1e6);
        if (readable != bookCount) {
            std::fprintf(stderr, "the plain peer found %d readable books, not %d\n", readable,
                         bookCount);
            return 1;
        }
    }
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(otherMessages);
    const int requestsPerRun = engineRequests / runs;

    // What one confirmed write of this journal costs when one record
    // changed: a step of a run that must have the journal on disk confirms
    // it after a change of a record or two.
    std::vector<double> confirmMs;
    for (int r = 0; r < runs; ++r) {
        sync.journalKeeper().recordingState().dirtyBooks[bookId(r % bookCount)] += 1;
        QElapsedTimer timer;
        timer.start();
        sync.journalKeeper().saveState();
        (void)*bench::runToEnd(sync.journalKeeper().saveStateAndConfirm());
        confirmMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    root->syncJournal().waitForWrites();
    const QString journalPath = sync.journalKeeper().journalPath();
    const qint64 fileBytes = QFileInfo(journalPath).size();
    const qint64 logBytes = QFileInfo(AccountSyncJournalLog::pathFor(journalPath)).size();

    const double engine = median(engineMs);
    const double plain = median(plainMs);
    std::printf("sync_idle_run: %d books, all synced; %d requests a run\n", bookCount,
                requestsPerRun);
    std::printf("  engine: %.1f ms a run (median of %d)\n", engine, runs);
    std::printf("  the limiter's spacing, not counted: %.2f s of clock time a run\n",
                double(jumps) / runs * AccountSyncRequestLimiter::interval.count() / 1000.0);
    std::printf("  plain QNetworkAccessManager status + feed + readable listing: %.1f ms\n", plain);
    std::printf("  ratio %.2f (target <= 2)\n", engine / plain);
    std::printf("  the engine's steps, median ms a run:");
    for (const std::string &step : stepOrder)
        std::printf(" %s %.2f;", step.c_str(), median(stepMs[step]));
    std::printf(" (hidden-books is part of trash)\n");
    std::printf("  one confirmed journal write of one changed record (%lld records): %.2f ms; "
                "the journal's file %.0f KiB, its change log %.1f KiB\n",
                qlonglong(sync.journalKeeper().state().entities.size()), median(confirmMs),
                fileBytes / 1024.0, logBytes / 1024.0);
    std::printf("  the GUI thread's longest stall during the runs: %lld ms\n",
                qlonglong(stalls.longestMs()));
    std::printf("  setting up and first syncing the %d books: %.1f s, %.2f ms a book; of which the "
                "first run %.1f s, %.2f ms a book (target: linear in the books; the limiter's "
                "spacing, not counted: %.1f s)\n",
                bookCount, setupMs / 1000, setupMs / bookCount, firstMs / 1000, firstMs / bookCount,
                double(firstJumps) * AccountSyncRequestLimiter::interval.count() / 1000.0);
    std::printf("  of the first run, the service double's own handling (in this process): %.2f ms "
                "a book; the first run without it %.2f ms a book\n",
                doubleMs / bookCount, (firstMs - doubleMs) / bookCount);

    // The same first run over fewer books, per book, beside this one's.
    std::fflush(stdout);
    for (const int fewer : { 100, 400 }) {
        if (fewer >= bookCount)
            continue;
        const std::optional<FirstSync> other = firstSyncElsewhere(fewer);
        if (!other) {
            std::printf("  the first run of %d books did not finish\n", fewer);
            continue;
        }
        std::printf("  first run per book: %d books %.2f ms, %d books %.2f ms; ratio %.2f "
                    "(target: linear in the books, about 1); setting up and first syncing per "
                    "book %.2f ms against %.2f ms, ratio %.2f\n",
                    bookCount, firstMs / bookCount, other->books, other->firstMsPerBook,
                    (firstMs / bookCount) / other->firstMsPerBook, setupMs / bookCount,
                    other->setupMsPerBook, (setupMs / bookCount) / other->setupMsPerBook);
        const double without = (firstMs - doubleMs) / bookCount;
        const double otherWithout = other->firstMsPerBook - other->doubleMsPerBook;
        std::printf("    without the service double's handling: %d books %.2f ms, %d books %.2f "
                    "ms; ratio %.2f\n",
                    bookCount, without, other->books, otherWithout, without / otherWithout);
    }
    return 0;
}
