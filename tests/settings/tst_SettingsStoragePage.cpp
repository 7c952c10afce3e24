// The Storage & Sync page's model against the sync engine and the service
// double: what the "Cloud Sync" card says in each state, turning sync on and
// pausing it, and the keep list of an account over its storage.
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "StorageSyncFixture.h"
#include "TestServices.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "service/BookContentResponse.h"
#include "settings/SettingsStoragePageModel.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

namespace {

const QString grace = QStringLiteral("2027-01-15T08:30:00.000Z");

QStringList idsOf(const QList<SettingsStoragePageModel::ListedBook> &books)
{
    QStringList ids;
    for (const SettingsStoragePageModel::ListedBook &book : books)
        ids.append(book.id);
    return ids;
}

QStringList sorted(QSet<QString> ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

} // namespace

class tst_SettingsStoragePage : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    QString m_userId;
    std::unique_ptr<TestServices> m_root;

    // A root signed in to the double's account (or nobody signed in), its
    // session restored. `paused`: this device's consent is stored off, so
    // the status pass turns nothing on.
    bool start(bool signedIn, bool paused = true)
    {
        m_root = storageSyncRoot(m_service, m_userId, signedIn, paused);
        QCoro::waitFor(root().session().bootstrap());
        return root().session().isSignedIn() == signedIn;
    }

    AppServices &root() { return m_root->root(); }
    AccountSyncCoordinator &engine() { return root().library().syncCoordinator; }

    std::unique_ptr<SettingsStoragePageModel> model()
    {
        return std::make_unique<SettingsStoragePageModel>(engine(), root().session());
    }

    static bool passEnds(SettingsStoragePageModel &page)
    {
        page.startStatusPass();
        return folivo::waitInEventLoop([&] { return !page.isCheckingStatus(); }, 15000);
    }

    int consentPosts() const { return m_service.requests("POST", "/api/sync/v1/consent").size(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
    }

    void init()
    {
        m_service.sync().available = true;
        m_service.sync().faults.clear();
        m_service.sync().files.quotaBytes = qint64(5) << 30;
        SyncServiceState::Account &account = m_service.sync().account(m_userId);
        account.graceUntil.reset();
        account.keepBookIds.clear();
        account.purgeBookIds.clear();
        account.consent = QJsonObject();
        m_service.clearRequests();
    }

    void cleanup() { m_root.reset(); }

    // What the card says: the storage note, the status note, and whether
    // the switch can be used, for the sign-in state, the end of the status
    // pass, the quota and the engine's status as settled.
    void cardNotes_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("storageNote");
        QTest::addColumn<QString>("statusNote");
        QTest::addColumn<bool>("switchEnabled");

        const QString unavailable = QStringLiteral("Cloud sync is unavailable. Try again later.");
        const qint64 gb5 = qint64(5) << 30;
        QTest::newRow("signed out, the engine reporting")
            << false << true << qint64(0) << unavailable << "Sign in to use cloud storage."
            << QString() << false;
        QTest::newRow("checking, quota unknown") << true << false << qint64(0) << QString()
                                                 << "Checking cloud storage…" << QString() << false;
        QTest::newRow("checking, quota known")
            << true << false << gb5 << QString() << QString() << QString() << false;
        QTest::newRow("checked, quota 0")
            << true << true << qint64(0) << QString() << "Cloud storage is currently unavailable."
            << QString() << true;
        QTest::newRow("checked, quota negative")
            << true << true << qint64(-1) << QString() << "Cloud storage is currently unavailable."
            << QString() << true;
        QTest::newRow("complete") << true << true << gb5 << "Cloud sync complete" << QString()
                                  << QString() << true;
        QTest::newRow("syncing") << true << true << gb5 << "Syncing…" << QString() << QString()
                                 << true;
        QTest::newRow("waiting") << true << true << gb5 << "Waiting to sync" << QString()
                                 << QString() << true;
        QTest::newRow("paused") << true << true << gb5 << "Sync paused" << QString()
                                << "Sync paused" << true;
        QTest::newRow("an error") << true << true << gb5 << unavailable << QString() << unavailable
                                  << true;
        QTest::newRow("right-to-left error")
            << true << true << gb5 << QStringLiteral("\u202Eerror\u202C") << QString()
            << QStringLiteral("\u202Eerror\u202C") << true;
    }
    void cardNotes()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, checked);
        QFETCH(qint64, quota);
        QFETCH(QString, status);
        QFETCH(QString, storageNote);
        QFETCH(QString, statusNote);
        QFETCH(bool, switchEnabled);
        QVERIFY(start(signedIn));
        auto page = model();
        QVERIFY(page->isCheckingStatus());
        if (checked)
            QVERIFY(passEnds(*page));
        engine().status().setQuota(quota, 0);
        engine().setStatusText(status);

        QCOMPARE(page->storageNote().value_or(QString()), storageNote);
        QCOMPARE(page->storageNote().has_value(), !storageNote.isEmpty());
        QCOMPARE(page->statusNote().value_or(QString()), statusNote);
        QCOMPARE(page->statusNote().has_value(), !statusNote.isEmpty());
        QCOMPARE(page->isSyncSwitchEnabled(), switchEnabled);
        // Nobody signed in reads as allowed; the signed-in user here paused.
        QCOMPARE(page->isSyncSwitchOn(), !signedIn);
        QVERIFY(!page->oversizedNote());
        engine().publishing().setOversizedRecordCount(2);
        QCOMPARE(page->oversizedNote(),
                 QStringLiteral("A few discussions are too large and stay on this device only."));
    }

    // The note keeps the text settled before a run; the run's own texts
    // never reach it, and its last one does once the run ends.
    void statusSettlesBetweenRuns()
    {
        QVERIFY(start(true));
        auto page = model();
        QVERIFY(passEnds(*page));
        engine().setStatusText(QStringLiteral("Sync paused"));
        engine().status().setSyncing(true);
        engine().setStatusText(QStringLiteral("Syncing…"));
        engine().setStatusText(QStringLiteral("Uploading 3 of 9"));
        QCOMPARE(page->statusNote(), QStringLiteral("Sync paused"));
        engine().setStatusText(QStringLiteral("Files of 2 books are waiting to sync."));
        engine().status().setSyncing(false);
        QCOMPARE(page->statusNote(), QStringLiteral("Files of 2 books are waiting to sync."));
        engine().setStatusText(QStringLiteral("Cloud sync complete"));
        QVERIFY(!page->statusNote());

        // A new pass starts from an empty status and blocks the switch again.
        page->startStatusPass();
        QVERIFY(page->isCheckingStatus());
        QVERIFY(!page->isSyncSwitchEnabled());
        QVERIFY(page->settledStatus().isEmpty());
        QVERIFY(folivo::waitInEventLoop([&] { return !page->isCheckingStatus(); }, 15000));
    }

    // Paused, the page turns sync on: the consent goes to the service and
    // the switch reads on once the engine has stored it; then it pauses:
    // the switch is off and the note says so. A second flip while the first
    // runs is dropped.
    void turningOnAndPausing()
    {
        QVERIFY(start(true));
        auto page = model();
        QVERIFY(passEnds(*page));
        QVERIFY(!page->storageNote()); // the double's quota is known
        QVERIFY(!page->isSyncSwitchOn());
        QVERIFY(page->isSyncSwitchEnabled());
        const int before = consentPosts();

        (void)page->setSyncOn(true);
        QVERIFY(page->isBusy());
        QVERIFY(!page->isSyncSwitchEnabled());
        (void)page->setSyncOn(false); // dropped
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QVERIFY2(!page->errorMessage(), qPrintable(page->errorMessage().value_or(QString())));
        QCOMPARE(consentPosts(), before + 1);
        QCOMPARE(m_service.sync().account(m_userId).consent.value("enabled"), QJsonValue(true));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(page->isSyncSwitchOn(), 15000);

        (void)page->setSyncOn(false);
        (void)page->setSyncOn(false);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QVERIFY(!page->errorMessage());
        QCOMPARE(consentPosts(), before + 2);
        QCOMPARE(m_service.sync().account(m_userId).consent.value("enabled"), QJsonValue(false));
        QVERIFY(!page->isSyncSwitchOn());
        FOLIVO_TRY_COMPARE(page->statusNote(),
                           std::optional<QString>(QStringLiteral("Sync paused")));
    }

    // A pause the service does not hear of still pauses this device, and
    // says so; a turn-on the service refuses says its own text.
    void failedActionsSayWhy()
    {
        QVERIFY(start(true, false));
        auto page = model();
        QVERIFY(passEnds(*page));
        m_service.sync().faults.inject(QStringLiteral("consent"),
                                       { SyncFaults::Fault::Unavailable });
        (void)page->setSyncOn(false);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QCOMPARE(page->errorMessage(), SettingsStoragePageModel::pauseFailedText());
        QVERIFY(!page->isSyncSwitchOn());

        m_service.sync().available = false;
        (void)page->setSyncOn(true);
        QVERIFY(!page->errorMessage()); // cleared as the next action starts
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QCOMPARE(page->errorMessage(), SettingsStoragePageModel::turnOnFailedText());
        QVERIFY(!page->isSyncSwitchOn());
    }

    // Over quota with a grace period: the library's books the plan names,
    // in library order, marked as the plan keeps them; Save sends the marks
    // sorted, ids of books not here included, and the answer's plan resets
    // the marks; so does the end of a status pass.
    void keepListOverQuota()
    {
        QVERIFY(start(true));
        QVERIFY(addLibraryBook(QStringLiteral("book-c"), QStringLiteral("Cities"), 1));
        QVERIFY(addLibraryBook(QStringLiteral("book-a"), QStringLiteral("Atlas"), 2));
        QVERIFY(addLibraryBook(QStringLiteral("book-b"),
                               QStringLiteral("\u0628\u064A\u062A Bridges"), 3));
        QVERIFY(addLibraryBook(QStringLiteral("book-n"), QStringLiteral("Not in the plan"), 4));
        SyncServiceState::Account &account = m_service.sync().account(m_userId);
        account.graceUntil = grace;
        account.keepBookIds = { QStringLiteral("book-c"), QStringLiteral("book-z") };
        account.purgeBookIds = { QStringLiteral("book-a"), QStringLiteral("book-b") };
        account.planRevision = 3;

        auto page = model();
        QVERIFY(passEnds(*page));
        QVERIFY(page->showsOverQuota());
        QVERIFY2(page->overQuotaCaption().contains(QStringLiteral("kept until ") + grace + "."),
                 qPrintable(page->overQuotaCaption()));
        QStringList libraryOrder;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks()) {
            if (book.id != QLatin1String("book-n"))
                libraryOrder.append(book.id);
        }
        FOLIVO_TRY_COMPARE(idsOf(page->listedBooks()), libraryOrder);
        QCOMPARE(sorted(page->keepBookIds()), QStringList({ "book-c", "book-z" }));

        page->setKept(QStringLiteral("book-c"), false);
        page->setKept(QStringLiteral("book-b"), true);
        page->setKept(QStringLiteral("book-a"), true);
        (void)page->saveKeepList();
        QVERIFY(page->isBusy());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QVERIFY(!page->errorMessage());
        const QList<ServiceRequest> saves
            = m_service.requests("POST", "/api/sync/v1/retention-plan");
        QCOMPARE(saves.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(saves.first().body).object();
        QCOMPARE(body.value("revision").toInteger(), 3);
        QCOMPARE(body.value("keepBookIds").toArray(), QJsonArray({ "book-a", "book-b", "book-z" }));
        QCOMPARE(engine().status().retentionPlan()->revision, 4);
        QCOMPARE(sorted(page->keepBookIds()), QStringList({ "book-a", "book-b", "book-z" }));

        // Unsaved marks go at the end of a status pass.
        page->setKept(QStringLiteral("book-c"), true);
        QVERIFY(passEnds(*page));
        QCOMPARE(sorted(page->keepBookIds()), QStringList({ "book-a", "book-b", "book-z" }));

        // A failed save says so and keeps the marks.
        page->setKept(QStringLiteral("book-z"), false);
        m_service.sync().faults.inject(QStringLiteral("retention-plan"),
                                       { SyncFaults::Fault::Unavailable });
        (void)page->saveKeepList();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 15000);
        QCOMPARE(page->errorMessage(), SettingsStoragePageModel::saveFailedText());
        QCOMPARE(sorted(page->keepBookIds()), QStringList({ "book-a", "book-b" }));

        // The grace period over: the section goes.
        account.graceUntil.reset();
        QVERIFY(passEnds(*page));
        QVERIFY(!page->showsOverQuota());
        QVERIFY(page->keepBookIds().isEmpty());
    }

    // A plan without a grace date shows no section; one with a date shows
    // it even when none of its books is here.
    void overQuotaNeedsAGraceDate()
    {
        QVERIFY(start(true));
        auto page = model();
        AccountSyncRetentionPlan plan;
        plan.keepBookIds = { QStringLiteral("book-q") };
        plan.revision = 1;
        engine().status().setRetentionPlan(plan);
        QVERIFY(!page->showsOverQuota());
        QCOMPARE(sorted(page->keepBookIds()), QStringList({ "book-q" }));
        plan.graceUntil = grace;
        plan.revision = 2;
        engine().status().setRetentionPlan(plan);
        QVERIFY(page->showsOverQuota());
        QVERIFY(page->listedBooks().isEmpty());
    }
};

QTEST_MAIN(tst_SettingsStoragePage)
#include "tst_SettingsStoragePage.moc"
