// Two devices of one account, each a process of its own (folivo-sync-device),
// converge through the service double under a seeded mix of faults, with
// devices killed at the moments where a change is easiest to lose.

#include "AccountBookPublisher.h"
#include "ServiceDouble.h"
#include "SyncFaults.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;
using Fault = SyncFaults::Fault;

namespace {

// One device process, spoken to line by line.
class DeviceProcess
{
public:
    DeviceProcess(QString home, QStringList arguments)
        : m_home(std::move(home))
        , m_arguments(std::move(arguments))
    {
    }
    ~DeviceProcess() { kill(); }

    bool start()
    {
        QElapsedTimer timer;
        timer.start();
        const auto noteTime = qScopeGuard([&timer] {
            if (timer.elapsed() > 1000)
                qInfo("start took %lld ms", timer.elapsed());
        });
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FOLIVO_HOME"), m_home);
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(FOLIVO_SYNC_DEVICE_PROGRAM), m_arguments);
        return m_process->waitForStarted(10000) && readLine() == QLatin1String("ready");
    }
    // Sends a command without waiting for its answer.
    void post(const QString &command) { m_process->write(command.toUtf8() + '\n'); }
    // Sends a command and returns its answer line.
    QString send(const QString &command)
    {
        post(command);
        QElapsedTimer timer;
        timer.start();
        const QString answer = readLine();
        if (timer.elapsed() > 1000)
            qInfo("%s took %lld ms", qPrintable(command.left(40)), timer.elapsed());
        return answer;
    }
    // A real kill: the process gets no chance to finish anything.
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
        m_process.reset();
    }
    QJsonObject dump() { return answerObject(QStringLiteral("dump")); }
    // What the device's windows show (its library, Recently Deleted, threads).
    QJsonObject state() { return answerObject(QStringLiteral("state")); }

private:
    QJsonObject answerObject(const QString &command)
    {
        const QString answer = send(command);
        return answer.startsWith(QLatin1String("ok "))
            ? QJsonDocument::fromJson(answer.mid(3).toUtf8()).object()
            : QJsonObject();
    }

    // Waits with the event loop turning: the double answering the device
    // lives in this process.
    QString readLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process->canReadLine() && timer.elapsed() < 60000
               && m_process->state() == QProcess::Running) {
            QSignalSpy more(m_process.get(), &QProcess::readyReadStandardOutput);
            more.wait(100);
        }
        return QString::fromUtf8(m_process->readLine()).trimmed();
    }

    QString m_home;
    QStringList m_arguments;
    std::unique_ptr<QProcess> m_process;
};

QString sortedJson(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class tst_SyncConvergence : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceDouble> m_service;
    QString m_user;
    quint64 m_seed = 0;

    // The one time of the service and the devices: each device's manual
    // clock starts here (a whole second, as "--clock" carries it) and the
    // service stamps its records with it. On the real clock a slow run left
    // the service ahead of the devices, whose clocks move only when they wait
    // (a purge date 30 days after the service's time showed 31 days on B).
    QDateTime m_now;

    SyncServiceState &sync() { return m_service->sync(); }

    void startClock()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_now = now.addMSecs(-now.time().msec());
        sync().now = [this] { return m_now; };
    }

    // The account's records as the double holds them, in the devices' dump form.
    QJsonObject doubleStores()
    {
        QJsonObject progress, bookmarks, collections;
        QHash<QString, QStringList> positions;
        for (const QJsonObject &e : std::as_const(sync().account(m_user).entities)) {
            if (e.contains("deletedAt") && !e.value("deletedAt").isNull())
                continue;
            const QString kind = e.value("kind").toString();
            const QJsonObject payload = e.value("payload").toObject();
            if (kind == QLatin1String("progress")) {
                progress.insert(e.value("id").toString(),
                                QJsonObject { { "unitUid", payload.value("unitUid") },
                                              { "pct", payload.value("pct") } });
            } else if (kind == QLatin1String("bookmark")) {
                positions[e.value("bookId").toString()].append(
                    payload.value("position").toString());
            } else if (kind == QLatin1String("collection")) {
                QStringList books;
                for (const QJsonValue &b : payload.value("bookIds").toArray())
                    books.append(b.toString());
                books.sort();
                collections.insert(e.value("id").toString(),
                                   QJsonObject { { "name", payload.value("name") },
                                                 { "books", QJsonArray::fromStringList(books) } });
            }
        }
        for (auto it = positions.begin(); it != positions.end(); ++it) {
            it->sort();
            bookmarks.insert(it.key(), QJsonArray::fromStringList(*it));
        }
        return QJsonObject { { "progress", progress },
                             { "bookmarks", bookmarks },
                             { "collections", collections },
                             { "pending", 0 },
                             { "conflicts", 0 } };
    }

    QString requestLog(int fromPost)
    {
        QStringList lines;
        const QList<ServiceRequest> all = m_service->requests();
        for (const ServiceRequest &r : all.mid(std::max<qsizetype>(0, all.size() - 12)))
            lines.append(QString::fromLatin1(r.method + ' ' + r.target) + ' '
                         + QString::fromUtf8(r.body.left(300)));
        return QStringLiteral("posts before %1\n").arg(fromPost) + lines.join('\n');
    }

    // A fresh double with the account signed in on devices "device-a" and "device-b".
    bool startAccount(QString *tokenA, QString *tokenB)
    {
        m_service = std::make_unique<ServiceDouble>();
        m_service->installDefaultRoutes();
        if (!m_service->start())
            return false;
        startClock();
        m_user = m_service->accounts().createAccount(QStringLiteral("reader@example.org"));
        *tokenA = m_service->accounts().signIn(m_user, QStringLiteral("device-a"));
        *tokenB = m_service->accounts().signIn(m_user, QStringLiteral("device-b"));
        return true;
    }

    QString seedText() const { return QStringLiteral("seed %1: ").arg(m_seed); }

    // A device process's arguments for the account's user.
    QStringList deviceArguments(const QString &token, const QString &device, const QString &clock)
    {
        return QStringList { "--service", m_service->baseUrl().toString(),
                             "--user",    m_user,
                             "--token",   token,
                             "--device",  device,
                             "--clock",   clock };
    }

    // A fresh account with its two devices running, each over a folder of its own.
    struct Devices
    {
        QTemporaryDir dir;
        std::unique_ptr<DeviceProcess> a;
        std::unique_ptr<DeviceProcess> b;
    };
    // A real EPUB imported and published by A, pulled by B (and its files
    // downloaded there with `download`): its id, or none with the answer
    // that failed in `why`.
    QString sharedBook(Devices &devices, bool download, QString *why)
    {
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;
        const QString answer = a.send(
            QStringLiteral("importfile " FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"));
        if (!answer.startsWith(QLatin1String("ok "))) {
            *why = answer;
            return QString();
        }
        const QString id = answer.mid(3);
        QStringList answers { a.send("publishbook " + id), b.send("pull") };
        if (download)
            answers.append(b.send("download " + id));
        if (answers.count(QStringLiteral("ok")) != answers.size()) {
            *why = answers.join(QLatin1String(" | "));
            return QString();
        }
        return id;
    }

    bool startDevices(Devices &devices)
    {
        QString tokenA, tokenB;
        if (!startAccount(&tokenA, &tokenB) || !QDir(devices.dir.path()).mkpath("a")
            || !QDir(devices.dir.path()).mkpath("b"))
            return false;
        const QString clock = m_now.toString(Qt::ISODate);
        devices.a = std::make_unique<DeviceProcess>(devices.dir.filePath("a"),
                                                    deviceArguments(tokenA, "device-a", clock));
        devices.b = std::make_unique<DeviceProcess>(devices.dir.filePath("b"),
                                                    deviceArguments(tokenB, "device-b", clock));
        return devices.a->start() && devices.b->start();
    }

    // Publishes and pulls on both devices until a round of both goes through
    // without an error and nothing is left queued.
    bool converge(DeviceProcess &a, DeviceProcess &b, int rounds, QString *why)
    {
        for (int round = 0; round < rounds; ++round) {
            QStringList answers;
            for (DeviceProcess *d : { &a, &b, &a, &b }) {
                answers.append(d->send(QStringLiteral("publish")));
                answers.append(d->send(QStringLiteral("pull")));
            }
            const bool clean = std::all_of(answers.cbegin(), answers.cend(), [](const QString &s) {
                return s == QLatin1String("ok");
            });
            const QJsonObject da = a.dump();
            const QJsonObject db = b.dump();
            if (clean && da.value("pending").toInt() == 0 && db.value("pending").toInt() == 0
                && da == db)
                return true;
            *why = answers.join(QLatin1String(" | ")) + QStringLiteral("\nA ") + sortedJson(da)
                + QStringLiteral("\nB ") + sortedJson(db);
        }
        return false;
    }

private Q_SLOTS:
    void convergesUnderFaultsAndKills_data()
    {
        QTest::addColumn<quint64>("seed");
        for (quint64 seed : { 11u, 29u, 47u })
            QTest::addRow("seed %llu", static_cast<unsigned long long>(seed)) << seed;
    }

    void readingPositionIsOfferedOnTheOtherDevice();

    // Books another device published (real EPUB and PDF files with their
    // index) arrive on both devices, readable and byte for byte the same,
    // through storage answers that are cut, refused or unavailable; a device
    // killed in the middle of a download finishes it after its restart.
    void publishedBooksArriveOnBothDevices()
    {
        QString tokenA, tokenB;
        QVERIFY(startAccount(&tokenA, &tokenB));

        QTemporaryDir dir;
        QHash<QString, QString> originalDigests;
        QString pdfId;
        for (const QString &fixture : { QStringLiteral("epub/tidewater-pandoc.epub"),
                                        QStringLiteral("pdf/reader-book.pdf") }) {
            const std::optional<AccountBookFiles> book
                = makeAccountBookFiles(QStringLiteral(FOLIVO_FIXTURES_DIR "/") + fixture,
                                       dir.filePath(QFileInfo(fixture).completeBaseName()));
            QVERIFY(book);
            if (book->format == QLatin1String("pdf"))
                pdfId = book->bookId;
            QMap<QString, QString> ids;
            for (auto it = book->files.cbegin(); it != book->files.cend(); ++it) {
                QFile file(it.value());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QJsonObject record
                    = sync().files.seedFile(m_user, book->bookId, it.key(), file.readAll(),
                                            QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
                ids.insert(it.key(), record.value("id").toString());
                if (it.key() == QLatin1String("original"))
                    originalDigests.insert(book->bookId, record.value("sha256").toString());
            }
            sync().seed(m_user,
                        QJsonObject { { "kind", "book" },
                                      { "id", book->bookId },
                                      { "payload", book->payload(ids) } });
        }

        const QString clock = m_now.toString(Qt::ISODate);
        const auto args = [&](const QString &token, const QString &device) {
            return deviceArguments(token, device, clock);
        };
        QVERIFY(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
        DeviceProcess a(dir.filePath("a"), args(tokenA, "device-a"));
        DeviceProcess b(dir.filePath("b"), args(tokenB, "device-b"));
        QVERIFY(a.start());
        QVERIFY(b.start());

        // B is killed while the PDF's original (the larger file) is on its way.
        const QString first = pdfId;
        using Endpoint = SyncFileState::Endpoint;
        sync().files.addFault(Endpoint::Storage, SyncFileState::Fault::stall(200000));
        const int storageBefore = m_service->requestCount("GET", "/storage/files/{ticket}");
        b.post("download " + first);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service->requestCount("GET", "/storage/files/{ticket}") > storageBefore, 20000);
        const auto partialBytes = [&dir] {
            qint64 held = 0;
            QDirIterator it(dir.filePath("b"), { QStringLiteral("*partial") },
                            QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                held = std::max(held, QFileInfo(it.next()).size());
            return held;
        };
        QTRY_VERIFY_WITH_TIMEOUT(partialBytes() > 0, 20000);
        b.kill();
        QVERIFY(b.start());
        // It takes up its partial file where the stall left it.
        const qsizetype killedAt = m_service->requests().size();
        QCOMPARE(b.send("download " + first), QStringLiteral("ok"));
        bool resumed = false;
        for (const ServiceRequest &request : m_service->requests().mid(killedAt)) {
            if (request.path.startsWith(QLatin1String("/storage/files/"))
                && request.header("Range").startsWith("bytes=")
                && request.header("Range") != "bytes=0-")
                resumed = true;
        }
        QVERIFY2(resumed, "the download after the restart started over");

        // The storage's answers fail now and then; each device tries again.
        for (const SyncFileState::Fault &fault :
             { SyncFileState::Fault::cut(1000),
               SyncFileState::Fault::with(ServiceReply::status(503)), SyncFileState::Fault::pass(),
               SyncFileState::Fault::cut(10), SyncFileState::Fault::with(ServiceReply::hangUp()) })
            sync().files.addFault(Endpoint::Storage, fault);
        for (DeviceProcess *device : { &a, &b }) {
            for (const QString &bookId : originalDigests.keys()) {
                QString answer;
                for (int attempt = 0; attempt < 8 && answer != QLatin1String("ok"); ++attempt)
                    answer = device->send("download " + bookId);
                QCOMPARE(answer, QStringLiteral("ok"));
                QCOMPARE(device->send("bookfiles " + bookId),
                         QStringLiteral("ok ") + originalDigests.value(bookId)
                             + QStringLiteral(" readable"));
            }
        }
    }

    // Real books (EPUB, PDF, MOBI) imported on A reach the account through a
    // mix of faults, A killed once while an upload of theirs is under way,
    // and arrive on B byte for byte, readable.
    void importedBooksReachTheOtherDevice()
    {
        Devices devices;
        QVERIFY(startDevices(devices));
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;

        QStringList ids;
        for (const char *fixture :
             { "epub/tidewater-pandoc.epub", "pdf/reader-book.pdf", "import/lantern.mobi" }) {
            const QString answer
                = a.send(QStringLiteral("importfile " FOLIVO_FIXTURES_DIR "/") + fixture);
            QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer));
            ids.append(answer.mid(3));
        }
        using Endpoint = SyncFileState::Endpoint;
        using FileFault = SyncFileState::Fault;
        // A is killed while the first book's content, refused once by the
        // storage, stalls on its second way there (its original went up).
        for (const FileFault &fault :
             { FileFault::pass(), FileFault::with(ServiceReply::status(503)),
               FileFault::with(ServiceReply::stall()) })
            sync().files.addFault(Endpoint::Put, fault);
        const QString putPattern = QStringLiteral("/storage/uploads/{id}/parts/{n}");
        const int partsBefore = m_service->requestCount("PUT", putPattern) + 2;
        a.post("publishbook " + ids.first());
        QTRY_VERIFY2_WITH_TIMEOUT(m_service->requestCount("PUT", putPattern) > partsBefore,
                                  qPrintable(seedText() + "no part stalled"), 60000);
        const QString stalledUpload
            = m_service->requests("PUT", putPattern).last().path.section('/', 3, 3);
        a.kill();
        QVERIFY(a.start());

        sync().faults.setMix(*SyncFaults::parseList("502,503,429,stall,cut,refused,applied-502,"
                                                    "applied-cut,page-twice"),
                             0.2, 5);
        for (const QString &id : std::as_const(ids)) {
            QString answer;
            for (int attempt = 0; attempt < 12 && answer != QLatin1String("ok"); ++attempt)
                answer = a.send("publishbook " + id);
            QVERIFY2(answer == QLatin1String("ok"), qPrintable(seedText() + id + ": " + answer));
        }
        // The stalled upload was taken up again after the restart, not begun anew.
        QVERIFY(sync().files.uploads.value(stalledUpload).fileId.has_value());
        QMap<QString, int> creates;
        for (const ServiceRequest &r : m_service->requests("POST", "/api/sync/v1/uploads")) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            ++creates[body.value("bookId").toString() + ':' + body.value("component").toString()];
        }
        const QString stalledKey
            = sync().files.uploads.value(stalledUpload).request.value("bookId").toString() + ':'
            + sync().files.uploads.value(stalledUpload).request.value("component").toString();
        QCOMPARE(creates.value(stalledKey), 1);

        // B takes them in: the same bytes, readable.
        sync().files.addFault(Endpoint::Storage, FileFault::cut(1000));
        sync().files.addFault(Endpoint::Storage, FileFault::with(ServiceReply::status(503)));
        for (const QString &id : std::as_const(ids)) {
            QString answer;
            for (int attempt = 0; attempt < 12 && answer != QLatin1String("ok"); ++attempt)
                answer = b.send("download " + id);
            QVERIFY2(answer == QLatin1String("ok"), qPrintable(seedText() + id + ": " + answer));
            const QString here = a.send("bookfiles " + id);
            QVERIFY2(here.endsWith(QLatin1String(" readable")), qPrintable(here));
            QCOMPARE(b.send("bookfiles " + id), here);
        }
        sync().faults.setMix({}, 0.0, 5);
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }

    void deletedBookReturnsFromTheCloudTrash_data()
    {
        QTest::addColumn<quint64>("seed"); // 0: no faults
        QTest::newRow("clean") << quint64(0);
        QTest::newRow("fault mix, seed 5") << quint64(5);
    }

    // A book deleted on A lands in B's Recently Deleted with the account's
    // purge date, and B's restore from there brings it back with its files,
    // on B and, after a pull, on A. B holds one book's files and only the
    // record of the other, so one comes back from B's own trash and the
    // other through the account's cloud trash.
    void deletedBookReturnsFromTheCloudTrash()
    {
        QFETCH(quint64, seed);
        m_seed = seed;
        Devices devices;
        QVERIFY(startDevices(devices));
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;

        QStringList ids;
        QHash<QString, QString> onA;
        for (const char *fixture : { "epub/tidewater-pandoc.epub", "import/lantern.mobi" }) {
            const QString answer
                = a.send(QStringLiteral("importfile " FOLIVO_FIXTURES_DIR "/") + fixture);
            QVERIFY2(answer.startsWith(QLatin1String("ok ")), qPrintable(answer));
            const QString id = answer.mid(3);
            QCOMPARE(a.send("publishbook " + id), QStringLiteral("ok"));
            onA.insert(id, a.send("bookfiles " + id));
            QVERIFY2(onA.value(id).endsWith(QLatin1String(" readable")), qPrintable(onA.value(id)));
            ids.append(id);
        }
        const QString held = ids.first(), recordOnly = ids.last();
        QCOMPARE(b.send("pull"), QStringLiteral("ok"));
        QCOMPARE(b.send("download " + held), QStringLiteral("ok"));
        QCOMPARE(b.send("bookfiles " + held), onA.value(held));
        QCOMPARE(b.send("bookfiles " + recordOnly), QStringLiteral("ok none unreadable"));

        // From here on the service fails now and then; each step is tried
        // again until it goes through, as the engine's next run would.
        if (seed != 0) {
            sync().faults.setMix(*SyncFaults::parseList("502,503,429,cut,refused,"
                                                        "applied-502,applied-cut,page-twice"),
                                 0.2, seed);
            using FileFault = SyncFileState::Fault;
            sync().files.addFault(SyncFileState::Endpoint::Storage, FileFault::cut(1000));
            sync().files.addFault(SyncFileState::Endpoint::Storage,
                                  FileFault::with(ServiceReply::status(503)));
        }
        const auto untilOk = [this](DeviceProcess &device, const QString &command) {
            QString answer;
            for (int attempt = 0; attempt < 12 && answer != QLatin1String("ok"); ++attempt) {
                answer = device.send(command);
                if (answer != QLatin1String("ok"))
                    qInfo("%s: %s", qPrintable(command), qPrintable(answer));
            }
            return answer == QLatin1String("ok") ? answer : seedText() + command + ": " + answer;
        };
        // Publishes until nothing is left queued.
        const auto publishAll = [&](DeviceProcess &device) {
            for (int attempt = 0; attempt < 12; ++attempt) {
                if (device.send("publish") == QLatin1String("ok")
                    && device.dump().value("pending").toInt() == 0)
                    return true;
            }
            return false;
        };
        const auto trashOf = [](DeviceProcess &device) {
            const QString answer = device.send(QStringLiteral("trash"));
            return answer.startsWith(QLatin1String("ok "))
                ? QJsonDocument::fromJson(answer.mid(3).toUtf8()).object()
                : QJsonObject { { "error", answer } };
        };
        const auto daysOf = [](const QJsonObject &trash) {
            QMap<QString, int> days;
            for (const QJsonValue &row : trash.value("rows").toArray())
                days.insert(row["id"].toString(), row["days"].toInt());
            return days;
        };
        const auto entity = [this](const QString &id) {
            return sync().account(m_user).entities.value("book:" + id);
        };

        // A deletes both: seven days in its own Recently Deleted.
        for (const QString &id : std::as_const(ids))
            QCOMPARE(a.send("delete " + id), QStringLiteral("ok"));
        const QJsonObject trashA = trashOf(a);
        QCOMPARE(daysOf(trashA), (QMap<QString, int> { { held, 7 }, { recordOnly, 7 } }));
        QCOMPARE(trashA.value("stay").toString(), QStringLiteral("Books stay here for 7 days."));
        QVERIFY2(publishAll(a), qPrintable(seedText() + "A's deletions stayed queued"));
        for (const QString &id : std::as_const(ids))
            QVERIFY2(entity(id).contains("deletedAt") && entity(id).contains("purgeAfter"),
                     qPrintable(sortedJson(entity(id))));

        // B's pull moves them into its Recently Deleted, kept for the
        // account's 30 days, which the line above the list does not deny.
        QCOMPARE(untilOk(b, "pull"), QStringLiteral("ok"));
        QCOMPARE(untilOk(b, "refresh"), QStringLiteral("ok"));
        const QJsonObject trashB = trashOf(b);
        QCOMPARE(daysOf(trashB), (QMap<QString, int> { { held, 30 }, { recordOnly, 30 } }));
        QCOMPARE(trashB.value("stay").toString(),
                 QStringLiteral("Each book stays here for the remaining days shown."));
        QCOMPARE(b.send("bookfiles " + held), QStringLiteral("ok none unreadable"));

        // B restores both from there: the same bytes, readable, and the
        // account holds them live again.
        for (const QString &id : std::as_const(ids))
            QCOMPARE(untilOk(b, "restore " + id), QStringLiteral("ok"));
        // A restore whose download failed once the account held the book
        // live again leaves the files to sync, as the library's download.
        if (seed != 0) {
            for (const QString &id : std::as_const(ids))
                QCOMPARE(untilOk(b, "download " + id), QStringLiteral("ok"));
        }
        QCOMPARE(untilOk(b, "refresh"), QStringLiteral("ok"));
        for (const QString &id : std::as_const(ids)) {
            QCOMPARE(b.send("bookfiles " + id), onA.value(id));
            QVERIFY2(!entity(id).contains("deletedAt"), qPrintable(sortedJson(entity(id))));
        }
        const QJsonObject restoredB = trashOf(b);
        QCOMPARE(restoredB.value("rows").toArray(), QJsonArray());
        QCOMPARE(restoredB.value("entries").toArray(), QJsonArray());

        // A's pull brings them back out of its own Recently Deleted.
        QCOMPARE(untilOk(a, "pull"), QStringLiteral("ok"));
        QCOMPARE(untilOk(a, "refresh"), QStringLiteral("ok"));
        for (const QString &id : std::as_const(ids))
            QCOMPARE(a.send("bookfiles " + id), onA.value(id));
        const QJsonObject restoredA = trashOf(a);
        QCOMPARE(restoredA.value("rows").toArray(), QJsonArray());
        QCOMPARE(restoredA.value("entries").toArray(), QJsonArray());
        sync().faults.setMix({}, 0.0, seed);
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }

    void restoredBookKeepsBothDevicesBookmarks_data()
    {
        QTest::addColumn<bool>("filesOnTheRestorer");
        QTest::addColumn<bool>("sentBeforeTheDeletion");
        QTest::newRow("own copy, A's bookmark sent before the deletion") << true << true;
        QTest::newRow("own copy, A's bookmark sent after it") << true << false;
        QTest::newRow("through the account, A's bookmark sent before") << false << true;
        QTest::newRow("through the account, A's bookmark sent after") << false << false;
    }

    // A changes the book's bookmarks while B changes them and deletes the
    // book, before either heard of the other (A's changes reach the account
    // before B's deletion or after it); B then restores it from Recently
    // Deleted, from its own copy or, when B never held the book's files,
    // through the account. What each person did holds on both devices and
    // in the account: the two added bookmarks are there, the two taken out
    // are not.
    void restoredBookKeepsBothDevicesBookmarks()
    {
        QFETCH(bool, filesOnTheRestorer);
        QFETCH(bool, sentBeforeTheDeletion);
        Devices devices;
        QVERIFY(startDevices(devices));
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;
        QString why;
        const QString id = sharedBook(devices, filesOnTheRestorer, &why);
        QVERIFY2(!id.isEmpty(), qPrintable(why));

        // Two bookmarks both devices hold; each "sync" is a whole run of the
        // scheduler's.
        QCOMPARE(a.send("bookmark " + id + " shared"), QStringLiteral("ok"));
        QCOMPARE(a.send("bookmark " + id + " old"), QStringLiteral("ok"));
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));

        // A adds one and takes "shared" out; B adds one, takes "old" out and
        // deletes the book.
        QCOMPARE(a.send("bookmark " + id + " a-page"), QStringLiteral("ok"));
        QCOMPARE(a.send("unbookmark " + id + " shared"), QStringLiteral("ok"));
        if (sentBeforeTheDeletion)
            QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("bookmark " + id + " b-page"), QStringLiteral("ok"));
        QCOMPARE(b.send("unbookmark " + id + " old"), QStringLiteral("ok"));
        QCOMPARE(b.send("delete " + id), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));
        // A's bookmark reaches B while the book waits in B's Recently Deleted.
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));
        QVERIFY(!a.dump().value("bookmarks").toObject().contains(id));

        QCOMPARE(b.send("restore " + id), QStringLiteral("ok"));
        QVERIFY2(converge(a, b, 4, &why), qPrintable(why));
        const QJsonArray both { "a-page", "b-page" };
        QCOMPARE(b.dump().value("bookmarks").toObject().value(id).toArray(), both);
        QCOMPARE(a.dump().value("bookmarks").toObject().value(id).toArray(), both);
        QCOMPARE(doubleStores().value("bookmarks").toObject().value(id).toArray(), both);
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }

    void restoreWhileTheDeletionIsQueued_data()
    {
        QTest::addColumn<bool>("appliedByTheAccount");
        QTest::newRow("the deletion never reached the account") << false;
        QTest::newRow("the account took it, its answer was lost") << true;
    }

    // B deletes a book while the account refuses its syncs, so the deletion
    // stays queued (whether or not the account applied it), then restores it
    // from Recently Deleted. The person's last action was the restore: the
    // book is live on both devices and in the account, with both bookmarks.
    void restoreWhileTheDeletionIsQueued()
    {
        QFETCH(bool, appliedByTheAccount);
        Devices devices;
        QVERIFY(startDevices(devices));
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;
        QString why;
        const QString id = sharedBook(devices, true, &why);
        QVERIFY2(!id.isEmpty(), qPrintable(why));

        QCOMPARE(a.send("bookmark " + id + " a-page"), QStringLiteral("ok"));
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("bookmark " + id + " b-page"), QStringLiteral("ok"));
        QCOMPARE(b.send("delete " + id), QStringLiteral("ok"));
        // B's batches: applied and answered 502 (or refused), then every
        // resend refused.
        QList<Fault> refusals(8, Fault::RateLimited);
        if (appliedByTheAccount)
            refusals.prepend(Fault::AppliedThenBadGateway);
        sync().faults.inject(QStringLiteral("mutations"), refusals);
        QVERIFY(b.send("sync") != QLatin1String("ok"));
        const QJsonObject record
            = sync().account(m_user).entities.value(QStringLiteral("book:") + id);
        QCOMPARE(record.contains("deletedAt"), appliedByTheAccount);
        QVERIFY(b.dump().value("pending").toInt() > 0);
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        sync().faults.clearQueued();

        QCOMPARE(b.send("restore " + id), QStringLiteral("ok"));
        QVERIFY2(converge(a, b, 4, &why), qPrintable(why));
        QVERIFY(!sync()
                     .account(m_user)
                     .entities.value(QStringLiteral("book:") + id)
                     .contains("deletedAt"));
        const QJsonArray both { "a-page", "b-page" };
        for (DeviceProcess *device : { &a, &b }) {
            const QJsonObject dump = device->state();
            const QByteArray state = QJsonDocument(dump).toJson(QJsonDocument::Compact);
            QVERIFY2(dump.value("books").toObject().contains(id), state.constData());
            QVERIFY(!dump.value("deleted").toArray().contains(id));
            QCOMPARE(dump.value("bookmarks").toObject().value(id).toArray(), both);
        }
        QCOMPARE(doubleStores().value("bookmarks").toObject().value(id).toArray(), both);
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }

    // A message A sent while B had the book in Recently Deleted reaches B's
    // journal with the pull, not B's threads. B's restore fails to publish
    // (rate-limited) and stays queued, so a later run's publish is the one the
    // account takes: the book then shows both messages on B as on A and in
    // the account.
    void restoreTakenLaterShowsMessagesPulledWhileDeleted()
    {
        Devices devices;
        QVERIFY(startDevices(devices));
        DeviceProcess &a = *devices.a;
        DeviceProcess &b = *devices.b;
        QString why;
        const QString id = sharedBook(devices, true, &why);
        QVERIFY2(!id.isEmpty(), qPrintable(why));

        QCOMPARE(a.send("message " + id + " Note one"), QStringLiteral("ok"));
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));
        QCOMPARE(a.send("message " + id + " Note two"), QStringLiteral("ok"));
        QCOMPARE(b.send("delete " + id), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));
        QCOMPARE(a.send("sync"), QStringLiteral("ok"));
        QCOMPARE(b.send("sync"), QStringLiteral("ok"));

        sync().faults.inject(QStringLiteral("mutations"), QList<Fault>(8, Fault::RateLimited));
        QCOMPARE(b.send("restore " + id), QStringLiteral("ok"));
        sync().faults.clearQueued();
        QVERIFY2(converge(a, b, 4, &why), qPrintable(why));

        const QJsonArray both { "Note one", "Note two" };
        for (DeviceProcess *device : { &a, &b }) {
            const QJsonObject dump = device->state();
            const QByteArray state = QJsonDocument(dump).toJson(QJsonDocument::Compact);
            QVERIFY2(dump.value("books").toObject().contains(id), state.constData());
            QVERIFY2(dump.value("messages").toObject().value(id).toArray() == both,
                     state.constData());
        }
        QStringList account;
        for (const QJsonObject &entity : sync().account(m_user).entities) {
            if (entity.value("kind") == QLatin1String("message") && entity.value("bookId") == id
                && !entity.contains("deletedAt"))
                account.append(entity.value("payload").toObject().value("content").toString());
        }
        account.sort();
        QCOMPARE(account, QStringList({ "Note one", "Note two" }));
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }

    void convergesUnderFaultsAndKills()
    {
        QFETCH(quint64, seed);
        m_seed = seed;
        QString tokenA, tokenB;
        QVERIFY(startAccount(&tokenA, &tokenB));

        // The fixture books, real files, imported on both devices and known
        // to the account.
        QTemporaryDir dir;
        QStringList bookIds;
        QStringList paths;
        for (int i = 1; i <= 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("book%1.txt").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("Chapter one.\nBook ") + QByteArray::number(i) + '\n');
            file.close();
            paths.append(path);
        }
        const QString clock = m_now.toString(Qt::ISODate);
        const auto args = [&](const QString &token, const QString &device) {
            return deviceArguments(token, device, clock);
        };
        QVERIFY(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
        DeviceProcess a(dir.filePath("a"), args(tokenA, "device-a"));
        DeviceProcess b(dir.filePath("b"), args(tokenB, "device-b"));
        QVERIFY(a.start());
        QVERIFY(b.start());
        for (const QString &path : std::as_const(paths)) {
            const QString id = a.send("import " + path).mid(3);
            QCOMPARE(b.send("import " + path).mid(3), id);
            QVERIFY2(id.startsWith("user-"), qPrintable(id));
            bookIds.append(id);
            sync().seed(
                m_user,
                QJsonObject { { "kind", "book" },
                              { "id", id },
                              { "payload",
                                QJsonObject { { "title", QFileInfo(path).completeBaseName() },
                                              { "format", "txt" } } } });
        }
        const QString book1 = bookIds[0], book2 = bookIds[1], book3 = bookIds[2];

        QList<Fault> mix
            = *SyncFaults::parseList("502,503,429,429-date,stall,cut,refused,applied-502,"
                                     "applied-cut,applied-stall,page-twice");
        sync().faults.setMix(mix, 0.25, seed);

        // Distinct changes on each device, and concurrent ones on both.
        QCOMPARE(a.send("bookmark " + book1 + " a1"), QStringLiteral("ok"));
        const QString fromA = a.send("collection From A").mid(3);
        QCOMPARE(a.send("collect " + fromA + " " + book1), QStringLiteral("ok"));
        QCOMPARE(b.send("bookmark " + book2 + " b1"), QStringLiteral("ok"));
        QCOMPARE(b.send("progress " + book2 + " unit-b 0.25"), QStringLiteral("ok"));
        const QString fromB = b.send("collection From B").mid(3);
        a.send("progress " + book1 + " unit-a 0.5");
        b.send("progress " + book1 + " unit-b 0.75");
        a.send("bookmark " + book2 + " both");
        b.send("bookmark " + book2 + " both");
        a.send("record");
        b.send("record");
        QString why;
        converge(a, b, 3, &why); // as far as the faults let it

        // A killed after a local write, its upload stalled.
        QCOMPARE(a.send("progress " + book3 + " unit-stalled 0.5"), QStringLiteral("ok"));
        a.send("record");
        const int postsBefore = m_service->requestCount("POST", "/api/sync/v1/mutations");
        sync().faults.inject("mutations", QList<Fault>(8, Fault::Stall));
        a.post("publish");
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service->requestCount("POST", "/api/sync/v1/mutations") > postsBefore, 20000);
        a.kill();
        sync().faults.clearQueued();
        QVERIFY2(!sync().account(m_user).entities.contains("progress:" + book3),
                 qPrintable(seedText() + "the stalled batch was applied"));
        QVERIFY(a.start());

        // A killed after the double applied its batch, before it saved the answer.
        QCOMPARE(a.send("bookmark " + book3 + " applied"), QStringLiteral("ok"));
        a.send("record");
        const auto hasBookmark = [this](const QString &position) {
            for (const QJsonObject &e : std::as_const(sync().account(m_user).entities)) {
                if (e.value("kind") == "bookmark"
                    && e.value("payload").toObject().value("position") == position)
                    return true;
            }
            return false;
        };
        sync().faults.inject("mutations", QList<Fault>(8, Fault::AppliedThenStall));
        const int appliedPosts = m_service->requestCount("POST", "/api/sync/v1/mutations");
        a.post("publish");
        QTRY_VERIFY2_WITH_TIMEOUT(hasBookmark("applied"),
                                  qPrintable(seedText() + requestLog(appliedPosts)), 20000);
        a.kill();
        sync().faults.clearQueued();
        const QList<ServiceRequest> posts = m_service->requests("POST", "/api/sync/v1/mutations");
        QSet<QString> stalledOperations;
        for (qsizetype i = appliedPosts; i < posts.size(); ++i) {
            for (const QJsonValue &op :
                 QJsonDocument::fromJson(posts[i].body).object().value("operations").toArray())
                stalledOperations.insert(op.toObject().value("operationId").toString());
        }
        QVERIFY(!stalledOperations.isEmpty());
        QVERIFY(a.start());

        // A killed inside the 0.3 s between a change and its recording.
        QCOMPARE(a.send("bookmark " + book1 + " unrecorded"), QStringLiteral("ok"));
        a.kill();
        QVERIFY(a.start());

        QVERIFY2(converge(a, b, 12, &why), qPrintable(seedText() + why));
        sync().faults.setMix({}, 0.0, seed);
        QVERIFY2(converge(a, b, 2, &why), qPrintable(seedText() + why));

        // Both stores equal each other and the double.
        const QJsonObject stores = a.dump();
        QCOMPARE(sortedJson(b.dump()), sortedJson(stores));
        QVERIFY2(doubleStores() == stores,
                 qPrintable(seedText() + "\ndouble " + sortedJson(doubleStores()) + "\ndevices "
                            + sortedJson(stores)));
        // Every distinct change is there.
        const QJsonObject bookmarks = stores.value("bookmarks").toObject();
        const auto marks = [&](const QString &book) {
            QStringList out;
            for (const QJsonValue &v : bookmarks.value(book).toArray())
                out.append(v.toString());
            return out;
        };
        QCOMPARE(marks(book1), (QStringList { "a1", "unrecorded" }));
        QCOMPARE(marks(book2), (QStringList { "b1", "both" }));
        QCOMPARE(marks(book3), QStringList { "applied" });
        const QJsonObject progress = stores.value("progress").toObject();
        QCOMPARE(progress.value(book2).toObject().value("unitUid").toString(),
                 QStringLiteral("unit-b"));
        QCOMPARE(progress.value(book3).toObject().value("unitUid").toString(),
                 QStringLiteral("unit-stalled"));
        const QString concurrent = progress.value(book1).toObject().value("unitUid").toString();
        QVERIFY2(concurrent == "unit-a" || concurrent == "unit-b", qPrintable(concurrent));
        const QJsonObject collections = stores.value("collections").toObject();
        QCOMPARE(collections.value(fromA).toObject().value("name").toString(),
                 QStringLiteral("From A"));
        QCOMPARE(collections.value(fromA).toObject().value("books").toArray(),
                 QJsonArray { book1 });
        QCOMPARE(collections.value(fromB).toObject().value("name").toString(),
                 QStringLiteral("From B"));
        // The batch the double applied unanswered was sent again and replayed.
        bool resent = false;
        const QList<ServiceRequest> later = m_service->requests("POST", "/api/sync/v1/mutations");
        for (qsizetype i = posts.size(); i < later.size() && !resent; ++i) {
            for (const QJsonValue &op :
                 QJsonDocument::fromJson(later[i].body).object().value("operations").toArray())
                resent = resent
                    || stalledOperations.contains(op.toObject().value("operationId").toString());
        }
        QVERIFY2(resent, qPrintable(seedText() + "the applied batch was not sent again"));
        a.send("quit");
        b.send("quit");
        m_service.reset();
    }
};

// A position read on one device is offered on the other once it pulls.
void tst_SyncConvergence::readingPositionIsOfferedOnTheOtherDevice()
{
    m_service = std::make_unique<ServiceDouble>();
    m_service->installDefaultRoutes();
    QVERIFY(m_service->start());
    startClock();
    m_user = m_service->accounts().createAccount(QStringLiteral("reader@example.org"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("walden.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Chapter one.\nWalden\n");
    file.close();
    const QString clock = m_now.toString(Qt::ISODate);
    const auto args = [&](const QString &device) {
        const QString token = m_service->accounts().signIn(m_user, device);
        return QStringList { "--service", m_service->baseUrl().toString(),
                             "--user",    m_user,
                             "--token",   token,
                             "--device",  device,
                             "--clock",   clock };
    };
    QVERIFY(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b"));
    DeviceProcess a(dir.filePath("a"), args("device-a"));
    DeviceProcess b(dir.filePath("b"), args("device-b"));
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QString book = a.send("import " + path).mid(3);
    QCOMPARE(b.send("import " + path).mid(3), book);
    sync().seed(
        m_user,
        QJsonObject { { "kind", "book" },
                      { "id", book },
                      { "payload", QJsonObject { { "title", "walden" }, { "format", "txt" } } } });

    // B has the book open at page 3; A reads to page 12.
    QCOMPARE(b.send("open " + book), QStringLiteral("ok"));
    QCOMPARE(b.send("read " + book + " page-3 0.1"), QStringLiteral("ok"));
    QCOMPARE(b.send("publish"), QStringLiteral("ok"));
    QCOMPARE(a.send("open " + book), QStringLiteral("ok"));
    QCOMPARE(a.send("pull"), QStringLiteral("ok"));
    // Later than B's position on A's clock.
    for (int i = 0; i < 4; ++i)
        a.send("record");
    QCOMPARE(a.send("read " + book + " page-12 0.427"), QStringLiteral("ok"));
    QCOMPARE(a.send("publish"), QStringLiteral("ok"));
    const QJsonObject stored
        = sync().account(m_user).entities.value("progress:" + book).value("payload").toObject();
    QCOMPARE(stored.value("unitUid").toString(), QStringLiteral("page-12"));

    // B's pull brings it, and B is offered page 12 of A's device.
    QCOMPARE(b.send("offer " + book), QStringLiteral("ok none"));
    QCOMPARE(b.send("pull"), QStringLiteral("ok"));
    const QString offer = b.send("offer " + book);
    QVERIFY2(offer.startsWith("ok page-12 0.427 Read to page 12 in "), qPrintable(offer));
    QVERIFY2(offer.endsWith(", jump there?"), qPrintable(offer));
    // A is where it read to: nothing to offer.
    QCOMPARE(a.send("offer " + book), QStringLiteral("ok none"));
    a.send("quit");
    b.send("quit");
    m_service.reset();
}

QTEST_GUILESS_MAIN(tst_SyncConvergence)
#include "tst_SyncConvergence.moc"
