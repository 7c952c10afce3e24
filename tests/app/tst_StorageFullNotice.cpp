// A book that cannot go to the account because its cloud storage is full:
// which failed uploads mean that, the one notice of a launch with the
// engine's counts, and how the window owning the prompts shows it.
#include "app/GlobalPromptOwner.h"
#include "cloud/transfers/CloudStorageFullNotice.h"
#include "design/LivoDialogCenter.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/transport/AccountSyncClient.h"

#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

Q_DECLARE_METATYPE(folivo::AccountSyncFailure)

namespace {

AccountSyncFailure httpFailure(int status, const QString &body)
{
    AccountSyncHTTPError http;
    http.status = status;
    http.body = body;
    return AccountSyncFailure::fromHttp(http);
}

AccountSyncFailure storageFull() { return httpFailure(413, QString()); }

} // namespace

class tst_StorageFullNotice : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AccountSyncStorage> storage;
    std::unique_ptr<AccountSyncCoordinator> engine;

private Q_SLOTS:
    void init()
    {
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("d.json")));
        // No consent recorded: the one-time cloud notice stays out of the way.
        defaults->setValue(QStringLiteral("aiDataSharingConsented"), false);
        storage = std::make_unique<AccountSyncStorage>(
            *defaults, [] { return AccountSyncStorage::SignInState(); },
            AccountSyncStorage::Locations { dir.path(), dir.filePath(QStringLiteral("b")) });
        engine = std::make_unique<AccountSyncCoordinator>(*storage);
        engine->status().setQuota(5'000'000'000, 4'900'000'000);
    }

    void cleanup()
    {
        engine.reset();
        storage.reset();
        defaults.reset();
    }

    void requestRule_data()
    {
        QTest::addColumn<AccountSyncFailure>("failure");
        QTest::addColumn<bool>("full");
        QTest::newRow("413 without a body") << storageFull() << true;
        QTest::newRow("413 with another code")
            << httpFailure(413, QStringLiteral("{\"code\":\"payload_too_large\"}")) << true;
        QTest::newRow("403 with the code")
            << httpFailure(403, QStringLiteral("{\"code\":\"sync_quota_exceeded\"}")) << true;
        QTest::newRow("500 with the code in a message")
            << httpFailure(500, QStringLiteral("upload refused: sync_quota_exceeded (5 GB)"))
            << true;
        QTest::newRow("the code in capitals")
            << httpFailure(403, QStringLiteral("{\"code\":\"SYNC_QUOTA_EXCEEDED\"}")) << false;
        QTest::newRow("another refusal")
            << httpFailure(403, QStringLiteral("{\"code\":\"sync_consent_required\"}")) << false;
        QTest::newRow("409 conflict") << httpFailure(409, QStringLiteral("sync_conflict")) << false;
        // A refusal handed on as a plain error of the sync service.
        QTest::newRow("413 as an error")
            << AccountSyncFailure::fromError(Error(QStringLiteral("folivo.sync.http"), 413, {}))
            << true;
        QTest::newRow("network failure") << AccountSyncFailure::fromError(
            Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::ConnectionRefusedError),
                  QStringLiteral("sync_quota_exceeded")))
                                         << false;
        QTest::newRow("cancelled") << AccountSyncFailure::cancel() << false;
    }

    // Only the sync service's refusal for lack of space publishes a request,
    // with the engine's counts as they stand.
    void requestRule()
    {
        QFETCH(AccountSyncFailure, failure);
        QFETCH(bool, full);
        QCOMPARE(CloudStorageFullNotice::meansStorageFull(failure), full);
        CloudStorageFullNotice notice;
        QSignalSpy changed(&notice, &CloudStorageFullNotice::requestChanged);
        notice.handleSyncError(failure, engine->usedBytes(), engine->quotaBytes());
        QCOMPARE(notice.shownThisLaunch(), full);
        QCOMPARE(notice.request().has_value(), full);
        QCOMPARE(changed.size(), full ? 1 : 0);
        if (full) {
            QCOMPARE(notice.request()->used, 4'900'000'000);
            QCOMPARE(notice.request()->quota, 5'000'000'000);
        }
    }

    // One request per launch: a second full failure publishes nothing,
    // whether the first is still shown or was dismissed, and whatever the
    // counts are now.
    void oncePerLaunch()
    {
        CloudStorageFullNotice notice;
        notice.handleSyncError(httpFailure(500, QString()), engine->usedBytes(),
                               engine->quotaBytes());
        QVERIFY(!notice.shownThisLaunch());
        notice.handleSyncError(storageFull(), engine->usedBytes(), engine->quotaBytes());
        QVERIFY(notice.request());
        const CloudStorageFullNotice::Request first = *notice.request();
        engine->status().setQuota(5'000'000'000, 5'000'000'000);
        notice.handleSyncError(storageFull(), engine->usedBytes(), engine->quotaBytes());
        QCOMPARE(*notice.request(), first);
        notice.dismiss();
        QVERIFY(!notice.request());
        notice.handleSyncError(storageFull(), engine->usedBytes(), engine->quotaBytes());
        notice.present(1, 2);
        QVERIFY(!notice.request());
        QVERIFY(notice.shownThisLaunch());

        // A new launch starts afresh; equal counts still make a new request.
        CloudStorageFullNotice next;
        next.present(first.used, first.quota);
        QVERIFY(next.request());
        QVERIFY(next.request()->id != first.id);
    }

    // The window that owns the prompts shows the request once, with both
    // counts; its button opens Storage & Sync, and either answer dismisses it.
    void theOwnerShowsItOnce_data()
    {
        QTest::addColumn<bool>("openSettings");
        QTest::newRow("Storage & Sync") << true;
        QTest::newRow("OK") << false;
    }
    void theOwnerShowsItOnce()
    {
        QFETCH(bool, openSettings);
        LivoDialogCenter dialogs;
        CloudStorageFullNotice notice;
        GlobalPromptOwner slot;
        int opened = 0;
        WindowPromptOwnership owner(slot, *defaults, &dialogs);
        WindowPromptOwnership other(slot, *defaults, &dialogs);
        owner.followStorageFullNotice(notice, [&opened] { ++opened; });
        other.followStorageFullNotice(notice, [&opened] { ++opened; });
        other.claimGlobalPrompts(); // the second window appears first…
        owner.claimGlobalPrompts();
        other.releaseGlobalPrompts(); // …and goes: the other owns the prompts

        notice.handleSyncError(storageFull(), engine->usedBytes(), engine->quotaBytes());
        QVERIFY(dialogs.current());
        QVERIFY(dialogs.queue().isEmpty());
        const LivoDialogSpec spec = *dialogs.current();
        QCOMPARE(spec.title, WindowPromptOwnership::storageFullTitle());
        QCOMPARE(spec.message,
                 WindowPromptOwnership::storageFullMessage(4'900'000'000, 5'000'000'000));
        QVERIFY2(spec.message->contains(QStringLiteral("4.9 GB of your 5.0 GB")),
                 qPrintable(*spec.message));
        QCOMPARE(spec.actions.size(), 1);
        QCOMPARE(spec.actions.first().title, QStringLiteral("Storage & Sync"));
        dialogs.dismiss();
        if (openSettings)
            spec.actions.first().perform({});
        else
            spec.onCancel();
        QCOMPARE(opened, openSettings ? 1 : 0);
        QVERIFY(!notice.request());
        QVERIFY(!dialogs.current());

        // Nothing more this launch, also when the prompts change hands.
        notice.handleSyncError(storageFull(), engine->usedBytes(), engine->quotaBytes());
        owner.releaseGlobalPrompts();
        other.claimGlobalPrompts();
        QVERIFY(!dialogs.current());
    }

    // A request published while no window owns the prompts waits for the
    // first owner.
    void aRequestWaitsForAnOwner()
    {
        LivoDialogCenter dialogs;
        CloudStorageFullNotice notice;
        GlobalPromptOwner slot;
        WindowPromptOwnership window(slot, *defaults, &dialogs);
        window.followStorageFullNotice(notice, [] {});
        notice.present(10, 20);
        QVERIFY(!dialogs.current());
        window.claimGlobalPrompts();
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, WindowPromptOwnership::storageFullTitle());
    }
};

QTEST_GUILESS_MAIN(tst_StorageFullNotice)
#include "tst_StorageFullNotice.moc"
