// Files and links opened from outside: the arguments of a launch, a second
// launch handing its arguments to the running one over the user's socket,
// and the router that holds requests until a window is live and lets one
// window claim each file.
#include "app/AppInstanceChannel.h"
#include "app/FileOpenRouter.h"
#include "platform/ManualClock.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>
#include <cstdio>

using namespace folivo;

namespace {

// main looks for this as the first of two arguments and then acts as one launch instead of running
// the tests; the second argument is the socket path.
constexpr char launchChild[] = "--launch-child";

// One launch as the application makes it, in a process of its own: prints
// "owner" once it listens (then a line per forwarded launch it hears, until
// it is killed) or "forwarded" once the owner confirmed its arguments.
int runLaunchChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // argv[2] is present because main comes here only when argc is 3.
    const QString socket = QString::fromLocal8Bit(argv[2]);
    AppInstanceChannel channel(socket);
    // Each line ends in Qt::endl, which flushes. Without that the text would stay in the buffer
    // while exec() runs, and the parent would wait for it in vain.
    QTextStream out(stdout);
    // Every launch of a round is let go at once: the test writes a line to
    // all of them once each said it is ready.
    out << "ready" << Qt::endl;
    // Room for "go", the newline and the terminator. If stdin closes before a line comes, the
    // child ends with 1 and has not touched the socket.
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return 1;
    // Connected before start(), so no launch can be forwarded to this process before something
    // prints it.
    QObject::connect(&channel, &AppInstanceChannel::argumentsReceived, &app,
                     [&out](const QStringList &arguments) {
                         out << "heard " << arguments.join(u' ') << Qt::endl;
                     });
    // The pid is the only argument sent, so the owner prints "heard 1234" and the parent can match
    // that line to the child with process id 1234.
    const QStringList arguments { QString::number(QCoreApplication::applicationPid()) };
    switch (channel.start(arguments, QDir::currentPath())) {
    case AppInstanceChannel::Launch::Owner:
        out << "owner" << Qt::endl;
        // The event loop delivers the forwarded launches; it runs until the parent kills the
        // process.
        return app.exec();
    case AppInstanceChannel::Launch::Forwarded:
        out << "forwarded" << Qt::endl;
        return 0;
    // This and the next case print a word the parent does not accept, so its comparison with
    // "forwarded" fails and shows which outcome occurred.
    case AppInstanceChannel::Launch::Unanswered:
        out << "unanswered" << Qt::endl;
        return 1;
    case AppInstanceChannel::Launch::Failed:
        out << "failed" << Qt::endl;
        return 1;
    }
    return 1;
}

} // namespace

// All tests share one temporary folder, which holds the two sample files and every socket. Each
// test uses socket names of its own, so one test's leftovers never meet another's channel.
class tst_FileOpenRouting : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Writes a one-byte file at a path relative to the shared folder and returns its full path.
    QString touch(const QString &name)
    {
        const QString path = dir.filePath(name);
        // Opening a file for writing creates the file but not its folders, which "shelf/other.pdf"
        // needs.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

private Q_SLOTS:
    // Runs once, before the tests. The names containing "gone" in the tests are deliberately not
    // created here, as they must be missing.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        touch(QStringLiteral("book.epub"));
        touch(QStringLiteral("shelf/other.pdf"));
        QDir().mkpath(dir.filePath(QStringLiteral("folder")));
    }

    // Each row gives the launch arguments and the complete lists expected from them. The lists are
    // compared whole, so an empty one also checks that nothing landed there by mistake.
    void argumentsBecomeFilesLinksOrRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files"); // relative to the folder
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("reasons");
        // What the banner names each refusal by.
        QTest::addColumn<QStringList>("names");
        const QString missing = QStringLiteral("The file does not exist.");
        const QString folder = QStringLiteral("A folder cannot be opened as a book.");
        const QString link = QStringLiteral("This link cannot be opened.");
        QTest::newRow("relative and absolute paths, in order")
            << QStringList { "shelf/other.pdf", dir.filePath("book.epub") }
            << QStringList { "shelf/other.pdf", "book.epub" } << QStringList() << QStringList()
            << QStringList();
        // Taken from the folder, "./shelf/../book.epub" goes into shelf and out again, which
        // leaves "book.epub".
        QTest::newRow("dot segments are cleaned")
            << QStringList { "./shelf/../book.epub" } << QStringList { "book.epub" }
            << QStringList() << QStringList() << QStringList();
        QTest::newRow("file URL")
            << QStringList { QUrl::fromLocalFile(dir.filePath("book.epub")).toString() }
            << QStringList { "book.epub" } << QStringList() << QStringList() << QStringList();
        // No file called "fr" exists, yet it is not refused, because it is skipped as the value of
        // "--language". "--verbose" takes no value, so the path after it still counts.
        QTest::newRow("options and the language value are skipped")
            << QStringList { "--language", "fr", "--verbose", "book.epub" }
            << QStringList { "book.epub" } << QStringList() << QStringList() << QStringList();
        // Reasons and names line up by position. A refused path is named by its last part only, so
        // "shelf/gone.pdf" appears as "gone.pdf".
        QTest::newRow("missing file and folder")
            << QStringList { "gone.epub", "folder", "shelf/gone.pdf" } << QStringList()
            << QStringList() << QStringList { missing, folder, missing }
            << QStringList { "gone.epub", "folder", "gone.pdf" };
        QTest::newRow("in-app links")
            << QStringList { "folivo://page/3", "folivo://uid/bk-0001" } << QStringList()
            << QStringList { "folivo://page/3", "folivo://uid/bk-0001" } << QStringList()
            << QStringList();
        // In order: page zero, a page that is no number, an empty id, an unknown kind of link, and
        // a number of twenty nines, which exceeds even an unsigned 64-bit integer.
        QTest::newRow("links that name nothing")
            << QStringList { "folivo://page/0", "folivo://page/x", "folivo://uid/",
                             "folivo://shelf/1", "folivo://page/99999999999999999999" }
            << QStringList() << QStringList() << QStringList { link, link, link, link, link }
            << QStringList { "folivo://page/0", "folivo://page/x", "folivo://uid/",
                             "folivo://shelf/1", "folivo://page/99999999999999999999" };
        // A file URL with a host does not name a local path, so it is refused like a web link,
        // even though both end in a book's name.
        QTest::newRow("other schemes")
            << QStringList { "https://example.org/book.epub", "file://host/book.epub" }
            << QStringList() << QStringList() << QStringList { link, link }
            << QStringList { "https://example.org/book.epub", "file://host/book.epub" };
        // Long links keep their start and end around an ellipsis, 60
        // characters in all; line breaks in them are spaces.
        QTest::newRow("long links are shortened")
            << QStringList { QStringLiteral("folivo://page/%1").arg(QString(80, u'9')),
                             QStringLiteral("https://example.org/%1/dl.png>")
                                 .arg(QString(100, u'x')),
                             QStringLiteral("folivo://uid/a\nb\tc") }
            << QStringList() << QStringList() << QStringList { link, link, link }
            << QStringList {
                   QStringLiteral("folivo://page/%1…%2").arg(QString(30, u'9'), QString(15, u'9')),
                   QStringLiteral("https://example.org/%1…%2/dl.png>")
                       .arg(QString(24, u'x'), QString(7, u'x')),
                   QStringLiteral("folivo://uid/a b c")
               };
    }
    void argumentsBecomeFilesLinksOrRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, names);
        // The shared folder is passed as the working directory, so relative arguments resolve
        // there and not where the test was started.
        const OpenArguments parsed = OpenArguments::parse(arguments, dir.path());
        QList<QUrl> expected;
        for (const QString &f : files)
            expected.append(QUrl::fromLocalFile(dir.filePath(f)));
        QCOMPARE(parsed.files, expected);
        QCOMPARE(parsed.links, links);
        QStringList got;
        QStringList named;
        for (const auto &refusal : parsed.refused) {
            got.append(refusal.reason);
            named.append(refusal.name);
            // In the shortened rows 44 characters stay in front and 15 behind the ellipsis: 14 for
            // the link's start plus 30 nines, the ellipsis, then 15 nines, makes 60.
            QVERIFY(refusal.name.size() <= OpenArguments::shownLinkLength);
        }
        QCOMPARE(got, reasons);
        QCOMPARE(named, names);
    }

    // A second launch with three paths: the running instance hears the
    // three, and its window gets three requests (none revealed on its own).
    void secondLaunchDeliversItsFilesToTheLiveWindow()
    {
        const QString socket = dir.filePath(QStringLiteral("one.sock"));
        AppInstanceChannel running(socket);
        QVERIFY(running.listen());
        ManualClock clock;
        FileOpenRouter router(clock);
        connect(&running, &AppInstanceChannel::argumentsReceived, &router,
                [&router](const QStringList &arguments, const QString &cwd) {
                    // The paths are resolved against the sender's folder, which arrives with the
                    // arguments, not against the folder of the running instance.
                    router.submit(OpenArguments::parse(arguments, cwd).files);
                });
        QSignalSpy requests(&router, &FileOpenRouter::incoming);
        router.markLive();

        const QStringList second { "book.epub", "shelf/other.pdf", "book.epub" };
        // Sent from a worker thread because forwarding waits for the running channel's
        // confirmation, and that channel is served by this thread's event loop. Called directly,
        // it would block the loop that has to answer.
        QFuture<bool> sent = QtConcurrent::run([socket, second, cwd = dir.path()] {
            return AppInstanceChannel::forward(socket, second, cwd);
        });
        // Waiting here keeps the event loop turning. result() below blocks without handling
        // events, so it is asked only once the requests have arrived.
        QTRY_COMPARE(requests.size(), 3);
        QVERIFY(sent.result());
        QList<QUrl> urls;
        for (const auto &args : requests) {
            const auto request = args.at(0).value<FileOpenRouter::Request>();
            QVERIFY(!request.revealWhenReady);
            urls.append(request.url);
        }
        QCOMPARE(urls.at(1), QUrl::fromLocalFile(dir.filePath("shelf/other.pdf")));
        // The same file twice in one batch is claimed once.
        QVERIFY(router.claim(urls.at(0)));
        QVERIFY(router.claim(urls.at(1)));
        QVERIFY(!router.claim(urls.at(2)));

        // A second instance cannot take the socket over while this one lives.
        AppInstanceChannel another(socket);
        // The socket file exists here just as in the stale socket test; the difference is that
        // someone still answers on it.
        QVERIFY(!another.listen());
    }

    // Launches started at the same moment: exactly one listens and every
    // other hands its arguments to it, round after round.
    void simultaneousLaunchesHaveOneOwner()
    {
        constexpr int rounds = 8;
        constexpr int launches = 3;
        for (int round = 0; round < rounds; ++round) {
            // A new name for each round, so a round never starts with a socket file left by the
            // owner killed in the round before.
            const QString socket = dir.filePath(QStringLiteral("race-%1.sock").arg(round));
            std::vector<std::unique_ptr<QProcess>> children;
            for (int i = 0; i < launches; ++i) {
                auto child = std::make_unique<QProcess>();
                // Error output goes straight to the test's own, which leaves the child's standard
                // output for the lines read below.
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                children.push_back(std::move(child));
            }
            // All children are started before any is waited for, so they come up side by side.
            for (auto &child : children)
                child->start(QCoreApplication::applicationFilePath(),
                             { QString::fromLatin1(launchChild), socket });
            QStringList pids;
            for (auto &child : children) {
                QVERIFY(child->waitForStarted(10000));
                // Taken while the child runs, since QProcess reports 0 once it has ended. The list
                // keeps the order of children, and the loop below relies on the same index.
                pids.append(QString::number(child->processId()));
                // Data may arrive in pieces, so one wait does not guarantee a whole line.
                while (!child->canReadLine())
                    QVERIFY(child->waitForReadyRead(20000));
                QCOMPARE(child->readLine().trimmed(), QByteArray("ready"));
            }
            for (auto &child : children)
                child->write("go\n");
            // write() only queues the bytes; with no event loop turning here, this wait is what
            // pushes them out.
            for (auto &child : children)
                QVERIFY(child->waitForBytesWritten(10000));
            // Points into children, which keeps ownership, so it is valid only within this round.
            QProcess *owner = nullptr;
            QStringList forwardedPids;
            for (size_t i = 0; i < children.size(); ++i) {
                auto &child = children[i];
                const QString pid = pids.at(qsizetype(i));
                while (!child->canReadLine())
                    QVERIFY(child->waitForReadyRead(20000));
                // Only the first line is taken. An owner may already have printed "heard" lines,
                // and those stay buffered for the loop further down.
                const QByteArray first = child->readLine().trimmed();
                if (first == "owner") {
                    QVERIFY2(!owner,
                             qPrintable(QStringLiteral("two owners in round %1").arg(round)));
                    owner = child.get();
                } else {
                    QCOMPARE(first, QByteArray("forwarded"));
                    QVERIFY(child->waitForFinished(10000));
                    QCOMPARE(child->exitCode(), 0);
                    forwardedPids.append(pid);
                }
            }
            QVERIFY2(owner, qPrintable(QStringLiteral("no owner in round %1").arg(round)));
            // The owner heard each of the others.
            QStringList heard;
            while (heard.size() < launches - 1) {
                // Buffered lines are used before waiting. If both "heard" lines came together with
                // "owner", no new data would follow and the wait would time out.
                if (!owner->canReadLine())
                    QVERIFY(owner->waitForReadyRead(10000));
                while (owner->canReadLine())
                    heard.append(QString::fromUtf8(owner->readLine().trimmed()));
            }
            QStringList expected;
            for (const QString &pid : forwardedPids)
                expected.append(QStringLiteral("heard ") + pid);
            // The launches may reach the owner in any order, so both lists are sorted before they
            // are compared.
            heard.sort();
            expected.sort();
            QCOMPARE(heard, expected);
            // The owner sits in its event loop and does not end by itself.
            owner->kill();
            QVERIFY(owner->waitForFinished(10000));
        }
    }

    // A socket file left behind by an instance that is gone is taken over; a
    // message that is not ours is dropped and not confirmed.
    void staleSocketAndBadMessages()
    {
        const QString socket = dir.filePath(QStringLiteral("stale.sock"));
        // An ordinary file takes the place of the leftover socket: the path is occupied, but
        // nobody answers there.
        QFile stale(socket);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        AppInstanceChannel channel(socket);
        QVERIFY(channel.listen());
        QSignalSpy received(&channel, &AppInstanceChannel::argumentsReceived);

        // Three ways to be wrong: text that is not JSON, an object whose arguments are a number
        // instead of a list, and valid JSON that is an array instead of an object.
        for (const QByteArray &bad :
             { QByteArray("not json\n"), QByteArray("{\"arguments\": 3, \"cwd\": \"/\"}\n"),
               QByteArray("[1,2]\n") }) {
            QFuture<QByteArray> reply = QtConcurrent::run([socket, bad] {
                QLocalSocket client;
                client.connectToServer(socket);
                // A failed connection returns a text of its own. An empty result would look the
                // same as the silence the test expects.
                if (!client.waitForConnected(3000))
                    return QByteArray("no connection");
                client.write(bad);
                client.waitForBytesWritten(3000);
                client.waitForReadyRead(3000);
                return client.readAll();
            });
            // The channel needs this thread's event loop to read the message, so the test polls
            // instead of blocking on the result.
            QTRY_VERIFY(reply.isFinished());
            QCOMPARE(reply.result(), QByteArray());
        }
        QCOMPARE(received.size(), 0);

        // The same channel must still accept and confirm a proper message after the bad ones.
        QFuture<bool> sent = QtConcurrent::run([socket, cwd = dir.path()] {
            return AppInstanceChannel::forward(socket, { "book.epub" }, cwd);
        });
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(sent.result());
        QCOMPARE(received.first().at(0).toStringList(), QStringList { "book.epub" });
        // Nobody listening: forwarding says so at once.
        QVERIFY(!AppInstanceChannel::forward(dir.filePath(QStringLiteral("none.sock")), { "x" },
                                             dir.path(), 200));
    }

    // Requests wait for the first live window, in order; a batch of one is
    // revealed; claims hold for three seconds, by cleaned path.
    void routerHoldsRequestsAndClaimsOnce()
    {
        // This clock moves only through advance(), so the three-second hold is tested without
        // waiting.
        ManualClock clock;
        FileOpenRouter router(clock);
        QSignalSpy requests(&router, &FileOpenRouter::incoming);
        const QUrl a = QUrl::fromLocalFile(dir.filePath("book.epub"));
        const QUrl b = QUrl::fromLocalFile(dir.filePath("shelf/other.pdf"));
        // A batch of one, a batch of two and an empty one. The empty batch adds nothing, so 1 + 2
        // + 0 gives three requests; a is in there twice, because duplicates are settled by claim()
        // and not by submit().
        router.submit({ a });
        router.submit({ a, b });
        router.submit({});
        QCOMPARE(router.buffered().size(), 0); // delivered on the next turn
        QTRY_COMPARE(router.buffered().size(), 3);
        QCOMPARE(requests.size(), 0);
        router.markLive();
        // Checked without turning the event loop: markLive() itself hands out what was held.
        QCOMPARE(requests.size(), 3);
        // The first request came alone and is to be revealed; the third came from the batch of two
        // and is not.
        QCOMPARE(requests.at(0).at(0).value<FileOpenRouter::Request>(),
                 (FileOpenRouter::Request { a, true }));
        QCOMPARE(requests.at(2).at(0).value<FileOpenRouter::Request>(),
                 (FileOpenRouter::Request { b, false }));
        router.markLive(); // a second window gets nothing again
        QCOMPARE(requests.size(), 3);

        QVERIFY(router.claim(a));
        QVERIFY(!router.claim(QUrl::fromLocalFile(dir.path() + "/shelf/../book.epub")));
        // The claim was made at 0 ms. At 2999 ms it still holds, and the refused attempt there
        // does not prolong it: at 3000 ms the file can be claimed again.
        clock.advance(std::chrono::milliseconds(2999));
        QVERIFY(!router.claim(a));
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(router.claim(a));
    }

    // A thousand paths in one launch, most of them the same two files and
    // some missing: all arrive, each file is claimed (imported) once and the
    // missing ones are refused.
    void aThousandPathsAtOnce()
    {
        const QString socket = dir.filePath(QStringLiteral("many.sock"));
        AppInstanceChannel running(socket);
        QVERIFY(running.listen());
        ManualClock clock;
        FileOpenRouter router(clock);
        // The window is live before anything is sent, so requests go out as they come instead of
        // being held.
        router.markLive();
        QSignalSpy requests(&router, &FileOpenRouter::incoming);
        int refused = 0;
        connect(&running, &AppInstanceChannel::argumentsReceived, &router,
                [&router, &refused](const QStringList &arguments, const QString &cwd) {
                    const OpenArguments parsed = OpenArguments::parse(arguments, cwd);
                    refused += int(parsed.refused.size());
                    router.submit(parsed.files);
                });

        QStringList many;
        // Every i ending in 9 gives a missing file, 100 in all. The other even numbers give 500
        // times the book by relative path, and the other odd ones 400 times the PDF by absolute
        // path.
        for (int i = 0; i < 1000; ++i) {
            if (i % 10 == 9)
                many.append(QStringLiteral("gone-%1.epub").arg(i));
            else
                many.append(i % 2 ? dir.filePath("shelf/other.pdf") : QStringLiteral("book.epub"));
        }
        QFuture<bool> sent = QtConcurrent::run([socket, many, cwd = dir.path()] {
            return AppInstanceChannel::forward(socket, many, cwd);
        });
        QTRY_COMPARE(requests.size(), 900);
        QVERIFY(sent.result());
        QCOMPARE(refused, 100);
        int claimed = 0;
        // The clock stands still, so no claim expires however long this loop takes. Only the first
        // request for each of the two files succeeds.
        for (const QList<QVariant> &args : std::as_const(requests)) {
            const auto request = args.at(0).value<FileOpenRouter::Request>();
            QVERIFY(!request.revealWhenReady);
            claimed += router.claim(request.url) ? 1 : 0;
        }
        QCOMPARE(claimed, 2);
    }
};

// Written out instead of using a QTest main macro, because the race test starts this same program
// again as its children.
int main(int argc, char **argv)
{
    // Decided before any application object exists, since runLaunchChild creates its own and a
    // process may have only one.
    if (argc == 3 && qstrcmp(argv[1], launchChild) == 0)
        return runLaunchChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_FileOpenRouting test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_FileOpenRouting.moc"
