// The recovery of a book's processed result against the service double over
// https: the reply and address checks, the books that must not come back, a
// package of another book, the journal moving on during the download, and a
// whole recovery that leaves a readable book. The package file never outlives
// the recovery.

#include "../engine/SyncEngineFixture.h"
#include "CloudRoutes.h"
#include "DigestWorker.h"
#include "RecoveryRoutes.h"
#include "TlsTestCertificate.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "library/store/BookIdentity.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AppPaths.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/SyncDate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

using namespace folivo;

namespace {

using Answer = RecoveryServiceState::Answer;

// A book the service processed: its id and its completed package.
struct ProcessedBook
{
    QString id;
    QByteArray package;
};

// Makes the package the service would hold for a fixture file: the file
// imported, chunked and embedded, and written out by the bundle writer.
ProcessedBook processFixture(const QString &name)
{
    const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/") + name;
    ProcessedBook book;
    const BookIdentityResult id = BookIdentity::userBookId(path);
    if (!id.ok())
        return book;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return book;
    DigestWorker worker;
    worker.start(name, file.readAll(), name, QStringLiteral("cloud-multilingual-e5-small"), 384,
                 [&book](const DigestWorker::Outcome &outcome) {
                     if (outcome.ok)
                         book.package = outcome.package;
                 });
    if (!worker.waitForIdle())
        return book;
    book.id = id.value();
    return book;
}

enum class Outcome { Installed, WaitingForSource, Removed, BadServerResponse, Cancelled, Other };

QString describe(const Expected<void> &done)
{
    return done ? QStringLiteral("success") : done.error().toString();
}

} // namespace

class tst_AccountSyncRecovery : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_temp; // the system's temporary folder for this test
    ProcessedBook m_lantern;
    ProcessedBook m_other;
    std::unique_ptr<ServiceTransport> m_transport;
    std::unique_ptr<AccountSyncClient> m_client;
    RecoveryServiceState *m_recovery = nullptr; // the default routes' own

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    ServiceDouble &service() { return m_fixture.service(); }
    QString packagePattern() const { return QStringLiteral("/restored-packages/{key}"); }
    QString recoveryPath(const QString &id) const
    {
        return QStringLiteral("/api/cloud/books/") + id + QStringLiteral("/restored-files");
    }

    // The book's entity in the journal, live, at `revision`.
    void holdEntity(const QString &id, qint64 revision, const QJsonObject &payload = {},
                    const std::optional<QString> &deletedAt = std::nullopt)
    {
        AccountSyncEntity entity;
        entity.kind = QStringLiteral("book");
        entity.id = id;
        entity.revision = revision;
        const JsonResult<JSONValue> value = JSONValue::fromJson(payload);
        QVERIFY(value);
        entity.payload = *value;
        entity.deletedAt = deletedAt;
        sync().journalKeeper().setEntity(entity);
    }
    // The service holds the package for the signed-in account.
    void offer(const QString &id, const QByteArray &bytes, Answer answer = Answer::Package)
    {
        RecoveryServiceState::Package package;
        package.bytes = bytes;
        package.answer = answer;
        m_recovery->packages[m_sync.user].insert(id, package);
    }
    Expected<void> recover(const QString &id, qint64 expectedRevision)
    {
        return m_sync.run(
            sync().bookFiles().fetchRestoredFiles(id, m_sync.user, m_sync.token, expectedRevision));
    }
    static Outcome outcomeOf(const Expected<void> &done)
    {
        if (done)
            return Outcome::Installed;
        if (AccountSyncCoordinator::isCancellation(done.error()))
            return Outcome::Cancelled;
        if (UrlError::is(done.error(), UrlError::badServerResponse))
            return Outcome::BadServerResponse;
        switch (bookSyncErrorCase(done.error()).value_or(BookSyncError::InvalidPackage)) {
        case BookSyncError::WaitingForSource:
            return Outcome::WaitingForSource;
        case BookSyncError::Removed:
            return Outcome::Removed;
        default:
            return Outcome::Other;
        }
    }
    // The folders of the application's own where a recovery's package is
    // downloaded and unpacked.
    static QStringList workFolders()
    {
        return { AppPaths::tempWorkDir(AppPaths::TempWork::RestoredPackage),
                 AppPaths::tempWorkDir(AppPaths::TempWork::PackageImport) };
    }
    // What recoveries left in the temporary folders, the shared one and the
    // application's own: nothing, ever.
    QStringList leftovers() const
    {
        QStringList left;
        const QDir shared(m_temp.path());
        const QStringList names = shared.entryList(
            { QStringLiteral("folivo-restored-*"), QStringLiteral("folivo-import-*") },
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            left.append(shared.filePath(name));
        for (const QString &folder : workFolders()) {
            const QDir own(folder);
            const QStringList mine
                = own.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &name : mine)
                left.append(own.filePath(name));
        }
        return left;
    }
    // Tombstones are kept only while the account's storage is not active
    // (before the library moved into the account).
    void tombstone(const QString &id)
    {
        m_sync.defaults().setValue(AccountSyncStorage::storageActivatedKey, false);
        m_sync.library().tombstones.markDeleted(id);
        QVERIFY(m_sync.library().tombstones.isDeleted(id));
    }
    bool installedHere(const QString &id) const
    {
        return LocalBookStore::loadContent(id).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        QVERIFY(m_sync.start());
        QVERIFY2(service().startTls(), qPrintable(service().errorString()));
        QVERIFY2(TlsTestCertificate::trust(), qPrintable(TlsTestCertificate::forThisRun().error));
        m_lantern = processFixture(QStringLiteral("lantern.epub"));
        m_other = processFixture(QStringLiteral("lantern.mobi"));
        QVERIFY(!m_lantern.package.isEmpty() && !m_other.package.isEmpty());
        QVERIFY(m_lantern.id != m_other.id);
        // The packages are made; from here on the recoveries' files are watched.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QCOMPARE(QDir::tempPath(), QDir::cleanPath(m_temp.path()));
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        m_fixture.root().syncRecorder().accountChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
        m_recovery = &service().recovery();
        // The engine speaks to the service over https only.
        m_transport = m_fixture.transportTo(service().tlsBaseUrl());
        m_client = std::make_unique<AccountSyncClient>(*m_transport, *m_sync.limiter);
        sync().turnOn().setSyncClient(
            m_client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
    }
    void cleanup()
    {
        const QStringList left = leftovers();
        for (const QString &path : left) {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        sync().turnOn().setSyncClient(nullptr, {});
        disconnect(&service(), nullptr, this, nullptr);
        m_client.reset();
        m_transport.reset();
        m_recovery = nullptr;
        m_sync.end();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    // What the service answers decides, before anything is downloaded; a
    // package address must be a plain https address.
    void replyChecks_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("downloads");
        const int waiting = int(Outcome::WaitingForSource);
        const int bad = int(Outcome::BadServerResponse);
        QTest::newRow("nothing to recover (404)") << "none" << waiting << 0;
        QTest::newRow("package being made (409)") << "preparing" << waiting << 0;
        QTest::newRow("reply about another book") << "anotherBook" << waiting << 0;
        QTest::newRow("reply without digest") << "noDigest" << waiting << 0;
        QTest::newRow("address over http") << "plainHttp" << waiting << 0;
        QTest::newRow("address with user and password") << "credentials" << waiting << 0;
        QTest::newRow("address with fragment") << "fragment" << waiting << 0;
        QTest::newRow("reply that is not JSON") << "notJson" << waiting << 0;
        QTest::newRow("service failure (500)") << "serviceFault" << bad << 0;
        QTest::newRow("unauthorized (401)") << "unauthorized" << bad << 0;
        QTest::newRow("package gone (404)") << "packageGone" << bad << 1;
        QTest::newRow("package unavailable (503)") << "packageFault" << bad << 1;
        QTest::newRow("package cut short") << "packageCut" << int(Outcome::Other) << 1;
    }
    void replyChecks()
    {
        QFETCH(QString, setUp);
        QFETCH(int, expected);
        QFETCH(int, downloads);
        const QString id = m_lantern.id;
        holdEntity(id, 3, QJsonObject { { "title", "Lantern" } });
        const QMap<QString, Answer> answers { { "anotherBook", Answer::AnotherBook },
                                              { "noDigest", Answer::NoDigest },
                                              { "plainHttp", Answer::PlainHttp },
                                              { "credentials", Answer::Credentials },
                                              { "fragment", Answer::Fragment } };
        if (setUp == QLatin1String("preparing"))
            m_recovery->preparing[m_sync.user].insert(id);
        else if (setUp != QLatin1String("none"))
            offer(id, m_lantern.package, answers.value(setUp, Answer::Package));
        if (setUp == QLatin1String("notJson"))
            service().enqueue("GET", recoveryPath(id), { ServiceReply::text(200, "not json") });
        if (setUp == QLatin1String("serviceFault"))
            service().enqueue("GET", recoveryPath(id), { ServiceReply::error(500, "internal") });
        if (setUp == QLatin1String("unauthorized"))
            service().enqueue("GET", recoveryPath(id),
                              { ServiceReply::error(401, "unauthorized") });
        if (setUp == QLatin1String("packageGone"))
            service().enqueue("GET", packagePattern(), { ServiceReply::error(404, "not_found") });
        if (setUp == QLatin1String("packageCut"))
            service().enqueue("GET", packagePattern(),
                              { ServiceReply::raw(200, m_lantern.package, "application/zip")
                                    .cutAfter(m_lantern.package.size() / 2) });
        if (setUp == QLatin1String("packageFault"))
            service().enqueue("GET", packagePattern(), { ServiceReply::error(503, "unavailable") });

        const Expected<void> done = recover(id, 3);
        QVERIFY2(int(outcomeOf(done)) == expected, qPrintable(describe(done)));
        QCOMPARE(service().requestCount("GET", recoveryPath(id)), 1);
        // Refused addresses are never asked for, not even the plain http one
        // that the double would serve.
        QCOMPARE(service().requestCount("GET", packagePattern()), downloads);
        QVERIFY(!installedHere(id));
        // The shared inspector hears the service's answers about the session.
        QCOMPARE(
            m_fixture.postedNames().contains(QStringLiteral("FolivoAPIUnauthorizedNotification")),
            setUp == QLatin1String("unauthorized"));
    }

    // A book deleted in the account, waiting in Recently Deleted here, or
    // tombstoned is not brought back, and the service is not asked.
    void removedBooks_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("deleted in the account") << "account";
        QTest::newRow("in Recently Deleted") << "trash";
        QTest::newRow("tombstoned") << "tombstone";
    }
    void removedBooks()
    {
        QFETCH(QString, where);
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        if (where == QLatin1String("account")) {
            holdEntity(id, 4, {}, formatSyncDate(m_sync.now()));
        } else {
            holdEntity(id, 4);
        }
        if (where == QLatin1String("trash")) {
            BookTrashStore::Entry entry;
            entry.id = id;
            entry.title = QStringLiteral("Lantern");
            entry.deletedAt = m_sync.now();
            entry.purgeAfter = m_sync.now().addDays(7);
            entry.account = m_sync.user;
            m_sync.library().trash.setEntries({ entry });
            QVERIFY(m_sync.library().trash.saveIndex());
            QVERIFY(m_sync.library().trash.isInRecentlyDeleted(id));
        }
        if (where == QLatin1String("tombstone"))
            tombstone(id);

        const Expected<void> done = recover(id, 4);
        QVERIFY2(outcomeOf(done) == Outcome::Removed, qPrintable(describe(done)));
        QCOMPARE(service().requestCount("GET", recoveryPath(id)), 0);
        QVERIFY(!installedHere(id));
    }

    // The journal is read again once the package is in: a book without an
    // entity, or whose entity moved on or was deleted meanwhile, is not
    // installed from it.
    void journalMovedOnDuringDownload_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("no entity at all") << "none";
        QTest::newRow("newer revision arrived") << "revision";
        QTest::newRow("deleted in the account") << "deleted";
        QTest::newRow("tombstoned here") << "tombstone";
    }
    void journalMovedOnDuringDownload()
    {
        QFETCH(QString, change);
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        if (change != QLatin1String("none"))
            holdEntity(id, 5, QJsonObject { { "title", "Lantern" } });
        connect(&service(), &ServiceDouble::requestReceived, this,
                [this, id, change](const ServiceRequest &request) {
                    if (!request.path.startsWith(QLatin1String("/restored-packages/")))
                        return;
                    if (change == QLatin1String("revision"))
                        holdEntity(id, 6, QJsonObject { { "title", "Lantern" } });
                    else if (change == QLatin1String("deleted"))
                        holdEntity(id, 5, {}, formatSyncDate(m_sync.now()));
                    else if (change == QLatin1String("tombstone"))
                        tombstone(id);
                });

        const Expected<void> done = recover(id, 5);
        QVERIFY2(outcomeOf(done) == Outcome::Removed, qPrintable(describe(done)));
        QCOMPARE(service().requestCount("GET", packagePattern()), 1);
        QVERIFY(!installedHere(id));
    }

    // The account signed out while the package came: the recovery ends as
    // cancelled and installs nothing.
    void signOutDuringDownload()
    {
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        holdEntity(id, 2);
        connect(&service(), &ServiceDouble::requestReceived, this,
                [this](const ServiceRequest &request) {
                    if (request.path.startsWith(QLatin1String("/restored-packages/")))
                        m_fixture.root().keychain().saveString(QStringLiteral("0"),
                                                               Keychain::signedInKey);
                });
        const Expected<void> done = recover(id, 2);
        QVERIFY2(outcomeOf(done) == Outcome::Cancelled, qPrintable(describe(done)));
        QVERIFY(!installedHere(id));
    }

    // A service whose certificate this device does not trust is never
    // talked to: the handshake fails and its error comes back as it is.
    void untrustedCertificateRefused()
    {
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        holdEntity(id, 1);
        const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        QSslConfiguration system = trusting;
        system.setCaCertificates(QSslConfiguration::systemCaCertificates());
        QSslConfiguration::setDefaultConfiguration(system);
        const Expected<void> done = recover(id, 1);
        QSslConfiguration::setDefaultConfiguration(trusting);
        QVERIFY(!done);
        QCOMPARE(done.error().domain, QStringLiteral("QNetworkReply"));
        QCOMPARE(done.error().code, int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(service().requestCount("GET", recoveryPath(id)), 0);
        QVERIFY(!installedHere(id));
    }

    // The package is downloaded into the application's own temporary
    // folder, which only its user can open, never into the shared one; it
    // is gone once the book is installed.
    void packageComesIntoTheUsersOwnFolder()
    {
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        holdEntity(id, 4);
        // Slow enough to be seen on its way.
        const QByteArray &bytes = m_lantern.package;
        service().enqueue("GET", packagePattern(),
                          { ServiceReply::raw(200, bytes, "application/zip")
                                .throttled(std::max<qint64>(bytes.size() / 2, 1)) });
        const QString folder = AppPaths::tempWorkDir(AppPaths::TempWork::RestoredPackage);
        std::optional<Expected<void>> done;
        auto recovery = [&]() -> QCoro::Task<void> {
            done.emplace(
                co_await sync().bookFiles().fetchRestoredFiles(id, m_sync.user, m_sync.token, 4));
        };
        (void)recovery();
        QStringList onItsWay;
        QStringList shared;
        QFile::Permissions mode;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (onItsWay.isEmpty()) {
                    onItsWay = QDir(folder).entryList(QDir::Files | QDir::Hidden);
                    shared = QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden);
                    mode = QFileInfo(folder).permissions();
                }
                return done.has_value();
            },
            30000));
        QVERIFY2(*done, qPrintable(describe(*done)));
        QCOMPARE(onItsWay.size(), 1);
        QVERIFY(onItsWay.first().endsWith(QLatin1String(".folivo")));
        QCOMPARE(shared, QStringList());
        QVERIFY(folder.startsWith(AppPaths::tempDir() + QLatin1Char('/')));
        QCOMPARE(mode & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(installedHere(id));
    }

    // The body is held to the size the recovery's record announces: longer
    // or shorter, with its length or chunked, it is refused, nothing is
    // installed and nothing stays on disk.
    void bodyHeldToItsRecord_data()
    {
        QTest::addColumn<int>("difference"); // announced minus sent
        QTest::addColumn<bool>("chunked");
        QTest::newRow("longer than its record") << -16 << false;
        QTest::newRow("longer than its record, chunked") << -16 << true;
        QTest::newRow("shorter than its record") << 16 << false;
        QTest::newRow("shorter than its record, chunked") << 16 << true;
    }
    void bodyHeldToItsRecord()
    {
        QFETCH(int, difference);
        QFETCH(bool, chunked);
        const QString id = m_lantern.id;
        const QByteArray &bytes = m_lantern.package;
        RecoveryServiceState::Package package;
        package.bytes = bytes;
        package.announcedSize = bytes.size() + difference;
        m_recovery->packages[m_sync.user].insert(id, package);
        holdEntity(id, 2);
        if (chunked) {
            const qsizetype half = bytes.size() / 2;
            service().enqueue(
                "GET", packagePattern(),
                { ServiceReply::stream(200, "application/zip",
                                       { { 0, bytes.left(half) }, { 0, bytes.mid(half) } }) });
        }
        const Expected<void> done = recover(id, 2);
        QVERIFY2(outcomeOf(done) == Outcome::BadServerResponse, qPrintable(describe(done)));
        QCOMPARE(service().requestCount("GET", packagePattern()), 1);
        QVERIFY(!installedHere(id));
        QVERIFY(!sync().journalKeeper().state().dirtyBooks.contains(id));
    }

    // What the service answers from its own processing, with the default
    // routes: a book this device imported and the service never processed
    // has nothing to recover (404), one whose job still runs is being made
    // (409), both a wait for the source and no problem to show; the result
    // of a completed job is the package, announced at its size, and the book
    // comes back from it.
    void serviceOwnProcessingAnswers_data()
    {
        QTest::addColumn<QString>("processing");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        QTest::newRow("never processed") << "none" << 404 << int(Outcome::WaitingForSource);
        QTest::newRow("being processed") << "running" << 409 << int(Outcome::WaitingForSource);
        QTest::newRow("processed") << "completed" << 200 << int(Outcome::Installed);
    }
    void serviceOwnProcessingAnswers()
    {
        QFETCH(QString, processing);
        QFETCH(int, status);
        QFETCH(int, expected);
        const QString id = m_lantern.id;
        holdEntity(id, 6);
        if (processing != QLatin1String("none")) {
            const QString job
                = service().cloud().addJobOfDevice(m_sync.user, QStringLiteral("other"), id);
            if (processing == QLatin1String("completed"))
                service().cloud().endJob(job, m_lantern.package);
        }
        QList<int> statuses;
        connect(&service(), &ServiceDouble::responseStarted, this,
                [&statuses](quint64, int answered) { statuses.append(answered); });
        const Expected<void> done = recover(id, 6);
        QVERIFY2(int(outcomeOf(done)) == expected, qPrintable(describe(done)));
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.first(), status);
        QCOMPARE(installedHere(id), expected == int(Outcome::Installed));
        QCOMPARE(service().requestCount("GET", recoveryPath(id)), 1);
        if (status == 200) {
            QCOMPARE(service().requestCount("GET", packagePattern()), 1);
            QCOMPARE(m_recovery->packages[m_sync.user].value(id).bytes, m_lantern.package);
        } else {
            QCOMPARE(service().requestCount("GET", packagePattern()), 0);
        }
    }

    // The service's package must be of the book asked for.
    void packageOfAnotherBookRefused()
    {
        const QString id = m_lantern.id;
        offer(id, m_other.package);
        holdEntity(id, 1);
        const Expected<void> done = recover(id, 1);
        QVERIFY(!done);
        QVERIFY2(done.error().toString().contains(QStringLiteral("Book identity mismatch")),
                 qPrintable(describe(done)));
        QCOMPARE(service().requestCount("GET", packagePattern()), 1);
        QVERIFY(!installedHere(id));
        QVERIFY(!installedHere(m_other.id));
        QVERIFY(!sync().journalKeeper().state().dirtyBooks.contains(id));
    }

    // A whole recovery: the book opens here with its retrieval index, under
    // the account's title (a change not yet sent winning), and its files are
    // marked to go to the account again. The request carries the device
    // headers and the token; the package request carries neither.
    void recoveryInstallsReadableBook_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::newRow("the entity's title") << "none"
                                            << "Account Lantern"
                                            << "Account Author";
        QTest::newRow("a pending upsert wins") << "payload"
                                               << "Renamed Here"
                                               << "";
        QTest::newRow("a newer upsert without payload: the entity") << "payloadThenBare"
                                                                    << "Account Lantern"
                                                                    << "Account Author";
    }
    void recoveryInstallsReadableBook()
    {
        QFETCH(QString, pending);
        QFETCH(QString, title);
        QFETCH(QString, author);
        const QString id = m_lantern.id;
        offer(id, m_lantern.package);
        holdEntity(id, 7,
                   QJsonObject { { "title", "Account Lantern" }, { "author", "Account Author" } });
        const auto queue = [this, &id](const std::optional<JSONValue> &payload) {
            AccountSyncMutation m;
            m.operationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m.kind = QStringLiteral("book");
            m.id = id;
            m.action = QStringLiteral("upsert");
            m.payload = payload;
            sync().journalKeeper().recordingState().pending.append(m);
        };
        if (pending != QLatin1String("none")) {
            const JsonResult<JSONValue> renamed
                = JSONValue::fromJson(QJsonObject { { "title", "Renamed Here" } });
            QVERIFY(renamed);
            queue(*renamed);
        }
        if (pending == QLatin1String("payloadThenBare"))
            queue(std::nullopt);

        const Expected<void> done = recover(id, 7);
        QVERIFY2(done, qPrintable(describe(done)));
        LocalBookStore::resetCaches();
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(id);
        QVERIFY(content);
        QCOMPARE(content->book.title, title);
        QCOMPARE(content->book.author, author);
        QVERIFY(sync().journalKeeper().state().dirtyBooks.value(id) > 0);

        const QList<ServiceRequest> asked = service().requests("GET", recoveryPath(id));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().header("Authorization"), "Bearer " + m_sync.token.toUtf8());
        QVERIFY(!asked.first().header("X-Device-Id").isEmpty());
        const QList<ServiceRequest> fetched = service().requests("GET", packagePattern());
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!fetched.first().hasHeader("Authorization"));
        QVERIFY(!fetched.first().hasHeader("X-Device-Id"));
    }
};

QTEST_MAIN(tst_AccountSyncRecovery)
#include "tst_AccountSyncRecovery.moc"
