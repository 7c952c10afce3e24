#include "EventLoopWait.h"
#include "HeldWriter.h"
#include "LibraryTestRoot.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/AccountStorageMigration.h"

#include "platform/Json.h"
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using namespace folivo;

// The per-book thread files: their form on disk, the cleaning rules of save
// and load, reading after a save, damaged files kept aside and reported, and
// the hand-off to the sync engine; writes caught by a switch of the
// library's folder or a sign-out.
class TestDiscussThreadStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<LibraryTestRoot> root;
    std::unique_ptr<DiscussThreadStore> m_store;
    QStringList m_recorded;

    static UiTurn turn(const QString &role, const QString &content, bool thinking = false)
    {
        UiTurn t = UiTurn::make(role, content, thinking);
        return t;
    }

    static DiscussThread thread(const QString &id, qint64 updatedSeconds, QList<UiTurn> turns = {})
    {
        DiscussThread t;
        t.id = id;
        t.title = QStringLiteral("Thread ") + id;
        t.updatedAt = Json::fromReferenceSeconds(double(updatedSeconds));
        t.turns = std::move(turns);
        return t;
    }

    QByteArray fileBytes(const QString &bookId) const
    {
        QFile file(m_store->filePath(bookId));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeFile(const QString &bookId, const QByteArray &bytes)
    {
        QDir().mkpath(root->storage().threadsDirectory());
        QFile file(m_store->filePath(bookId));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void signIn(const QString &userId) { root->signIn(userId); }

    // The messages of the book's threads as the discussion reads them on
    // opening the book, through a store of its own.
    QStringList messagesAsReopened(const QString &bookId)
    {
        DiscussThreadStore reopened(root->notifications(), root->storage(), root->clock());
        QStringList messages;
        for (const DiscussThread &t : reopened.load(bookId)) {
            for (const UiTurn &u : t.turns)
                messages.append(u.content);
        }
        return messages;
    }

    // Whether any file under `folder` (the kept-aside copies included) is
    // the book's.
    static bool holdsFileOf(const QString &folder, const QString &bookId)
    {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (QFileInfo(it.next()).fileName().startsWith(bookId))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        m_store = std::make_unique<DiscussThreadStore>(root->notifications(), root->storage(),
                                                       root->clock());
        m_recorded.clear();
        m_store->setUserDataRecorder([this](const QString &bookId) { m_recorded.append(bookId); });
    }

    void cleanup()
    {
        m_store.reset();
        root.reset();
    }

    void fileNameReplacesSlashes_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "user-abc"
                               << "user-abc.json";
        QTest::newRow("slashes") << "builtin/en/moby"
                                 << "builtin_en_moby.json";
        QTest::newRow("dots stay") << "../x"
                                   << ".._x.json";
    }

    void fileNameReplacesSlashes()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, fileName);
        QCOMPARE(DiscussThreadStore::fileName(bookId), fileName);
        QCOMPARE(QFileInfo(m_store->filePath(bookId)).dir().absolutePath(),
                 QDir(root->storage().threadsDirectory()).absolutePath());
    }

    void missingAndEmptyFiles()
    {
        QVERIFY(m_store->load(QStringLiteral("none")).isEmpty());
        m_store->save(QStringLiteral("empty"), {});
        m_store->waitForWrites();
        QCOMPARE(fileBytes(QStringLiteral("empty")), QByteArray("[]"));
        QVERIFY(m_store->load(QStringLiteral("empty")).isEmpty());
    }

    // The file holds what was saved, in the stored form: compact, dates as
    // seconds since 2001, ids in upper case.
    void savedFileForm()
    {
        UiTurn question = turn("user", "Who?");
        question.id = QUuid(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
        m_store->save(QStringLiteral("b"), { thread("T1", 1000, { question }) });
        m_store->waitForWrites();
        const QByteArray bytes = fileBytes(QStringLiteral("b"));
        QVERIFY(!bytes.contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject t = array.first().toObject();
        QCOMPARE(t.value("updatedAt").toDouble(), 1000.0);
        QCOMPARE(t.value("turns").toArray().first().toObject().value("id").toString(),
                 QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    }

    // An answer still on its way is stored as an interrupted one, with what
    // came of it: the run that finishes it saves it again, and a process that
    // ends first leaves the question with a failed answer to retry, never a
    // question without a word under it. An empty finished turn is left out.
    void saveStoresAnAnswerOnItsWayAsInterrupted_data()
    {
        QTest::addColumn<QString>("arrived");
        QTest::newRow("nothing yet") << "";
        QTest::newRow("some words") << "partial";
    }
    void saveStoresAnAnswerOnItsWayAsInterrupted()
    {
        QFETCH(QString, arrived);
        const UiTurn q = turn("user", "Q1");
        const UiTurn a = turn("assistant", "A1");
        const UiTurn q2 = turn("user", "Q2");
        const UiTurn thinking = turn("assistant", arrived, true);
        const UiTurn empty = turn("assistant", "");
        m_store->save(QStringLiteral("b"), { thread("T", 5, { q, a, q2, thinking, empty }) });
        const QList<DiscussThread> loaded = m_store->load(QStringLiteral("b"));
        QCOMPARE(loaded.size(), 1);
        UiTurn cut = thinking;
        cut.isThinking = false;
        cut.failure = UiTurn::interruptedFailure;
        QCOMPARE(loaded.first().turns, (QList<UiTurn> { q, a, q2, cut }));
    }

    void loadClearsThinkingAndDropsEmptyTurns()
    {
        UiTurn stillThinking = turn("assistant", "kept", true);
        UiTurn empty = turn("assistant", "");
        DiscussThread t = thread("T", 5, { turn("user", "Q"), stillThinking, empty });
        writeFile(QStringLiteral("b"), Json::toBytes(QList<DiscussThread> { t }));
        const QList<DiscussThread> loaded = m_store->load(QStringLiteral("b"));
        QCOMPARE(loaded.first().turns.size(), 2);
        QCOMPARE(loaded.first().turns.at(1).content, QStringLiteral("kept"));
        QCOMPARE(loaded.first().turns.at(1).isThinking, false);
    }

    void loadOrdersNewestFirstStably()
    {
        const QList<DiscussThread> stored { thread("a", 10), thread("b", 30), thread("c", 10),
                                            thread("d", 20) };
        m_store->save(QStringLiteral("b"), stored);
        QStringList ids;
        for (const DiscussThread &t : m_store->load(QStringLiteral("b")))
            ids.append(t.id);
        QCOMPARE(ids, (QStringList { "b", "d", "a", "c" }));
    }

    void singleThreadObjectLoadsAsAList()
    {
        writeFile(QStringLiteral("b"), Json::toBytes(QJsonValue(thread("solo", 1).toJson())));
        const auto report = m_store->loadWithReport(QStringLiteral("b"));
        QCOMPARE(report.threads.size(), 1);
        QCOMPARE(report.threads.first().id, QStringLiteral("solo"));
        QVERIFY(!report.damaged);
    }

    // Every save is read back by the next load, however quickly it follows.
    void loadAfterSaveReadsTheSave()
    {
        for (int i = 1; i <= 20; ++i) {
            QList<UiTurn> turns;
            for (int j = 0; j < i; ++j)
                turns.append(turn("user", QStringLiteral("turn %1").arg(j)));
            m_store->save(QStringLiteral("b"), { thread("T", i, turns) });
            const QList<DiscussThread> loaded = m_store->load(QStringLiteral("b"));
            QCOMPARE(loaded.size(), 1);
            QCOMPARE(loaded.first().turns.size(), i);
        }
    }

    // Several books in one read: those with threads, each as its own load
    // reads it (a save just queued included), none for the others.
    void loadManyReadsEachBookAsLoadDoes()
    {
        m_store->save(QStringLiteral("a"), { thread("A1", 1, { turn("user", "Q") }) });
        m_store->save(
            QStringLiteral("c"),
            { thread("C1", 1, { turn("user", "Q1") }), thread("C2", 2, { turn("user", "Q2") }) });
        m_store->save(QStringLiteral("empty"), {});
        const QHash<QString, QList<DiscussThread>> all
            = m_store->loadMany({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                  QStringLiteral("empty") });
        QCOMPARE(all.keys().size(), 2);
        QCOMPARE(all.value(QStringLiteral("a")), m_store->load(QStringLiteral("a")));
        QCOMPARE(all.value(QStringLiteral("c")), m_store->load(QStringLiteral("c")));
        QCOMPARE(all.value(QStringLiteral("c")).first().id, QStringLiteral("C2"));
        QVERIFY(m_store->loadMany({}).isEmpty());
    }

    // One unreadable turn or a value from a newer service leaves the rest of
    // the history readable; the file as found is kept aside, the next save
    // does not destroy it, and the user is told.
    void damagedFileIsReadInPartAndKeptAside()
    {
        const QByteArray damaged = R"([
          {"id":"T1","title":"Whales","updatedAt":100,"turns":[
            {"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","role":"user","content":"Q","isThinking":false,"createdAt":1},
            {"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","role":"assistant","content":"A","createdAt":2},
            {"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4F","role":"assistant","content":"B","isThinking":false,"scope":"galaxy"}]},
          {"title":"no id"},
          {"id":"T2","updatedAt":50,"turns":[]}])";
        writeFile(QStringLiteral("b"), damaged);

        QList<Notification> told;
        root->notifications().addObserver(DiscussThreadStore::unreadableNotification, this,
                                          [&told](const Notification &n) { told.append(n); });
        const auto report = m_store->loadWithReport(QStringLiteral("b"));
        QVERIFY(report.damaged);
        QCOMPARE(report.threads.size(), 2);
        QCOMPARE(report.threads.at(0).id, QStringLiteral("T1"));
        QCOMPARE(report.threads.at(0).turns.size(), 2);
        QCOMPARE(report.threads.at(0).turns.at(1).content, QStringLiteral("B"));
        QVERIFY(!report.threads.at(0).turns.at(1).scope);
        QCOMPARE(report.dropped, (QStringList { "[0].turns[1]", "[0].turns[2].scope", "[1]" }));

        QVERIFY(!report.keptAsidePath.isEmpty());
        QFile aside(report.keptAsidePath);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damaged);
        QVERIFY(
            QFileInfo(report.keptAsidePath).absolutePath().endsWith(QLatin1String("/unreadable")));

        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(told.first().userInfo.value("bookId").toString(), QStringLiteral("b"));
        QCOMPARE(told.first().userInfo.value("path").toString(), report.keptAsidePath);
        root->notifications().removeObservers(this);

        // The next save replaces the book's file but not the copy.
        m_store->save(QStringLiteral("b"), report.threads);
        m_store->waitForWrites();
        QVERIFY(QFile::exists(report.keptAsidePath));
        const auto reread = m_store->loadWithReport(QStringLiteral("b"));
        QVERIFY(!reread.damaged);
        QCOMPARE(reread.threads, report.threads);
    }

    void unreadableFileStillReadsEmptyButIsKept()
    {
        writeFile(QStringLiteral("b"), "{not json");
        const auto report = m_store->loadWithReport(QStringLiteral("b"));
        QVERIFY(report.damaged);
        QVERIFY(report.threads.isEmpty());
        QVERIFY(QFile::exists(report.keptAsidePath));
        // Loading it again keeps one copy, not one per load.
        m_store->load(QStringLiteral("b"));
        QCOMPARE(QDir(QFileInfo(report.keptAsidePath).absolutePath()).entryList(QDir::Files).size(),
                 1);
    }

    void saveWithoutSyncWaitsAndKeepsOrder()
    {
        const DiscussThread older
            = thread("old", 1, { turn("user", "Q"), turn("assistant", "x", true) });
        const DiscussThread newer = thread("new", 9);
        m_store->saveWithoutSync(QStringLiteral("b"), { older, newer });
        // Written before it returned, in the given order, the thinking turn
        // kept with its flag cleared.
        const QJsonArray array = QJsonDocument::fromJson(fileBytes(QStringLiteral("b"))).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array.at(0).toObject().value("id").toString(), QStringLiteral("old"));
        const QJsonArray turns = array.at(0).toObject().value("turns").toArray();
        QCOMPARE(turns.size(), 2);
        QCOMPARE(turns.at(1).toObject().value("isThinking").toBool(), false);
    }

    void handOffToSync()
    {
        // Before activation: written, nothing scheduled.
        m_store->save(QStringLiteral("b"), { thread("T", 1) });
        m_store->waitForWrites();
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(m_recorded.isEmpty());

        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        signIn(QStringLiteral("u-1"));
        m_store->save(QStringLiteral("b"), { thread("T", 2) });
        QTRY_COMPARE(m_recorded, QStringList { "b" });
        QVERIFY(QFile::exists(m_store->filePath(QStringLiteral("b"))));

        // Never for threads received from the account.
        m_store->saveWithoutSync(QStringLiteral("c"), { thread("T", 3) });
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(m_recorded, QStringList { "b" });
    }

    // Nobody signed in at the save and at the hand-off is the same user.
    void handOffWithNobodySignedIn()
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        m_store->save(QStringLiteral("b"), { thread("T", 1) });
        QTRY_COMPARE(m_recorded, QStringList { "b" });
    }

    void noHandOffWhenTheUserChanged()
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        signIn(QStringLiteral("u-1"));
        m_store->save(QStringLiteral("b"), { thread("T", 1) });
        // The user changes before the main thread runs the hand-off.
        signIn(QStringLiteral("u-2"));
        // The write queues the hand-off before it ends; the hand-off runs,
        // and refuses, before the marker behind it.
        m_store->waitForWrites();
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(m_recorded.isEmpty());
    }

    // A person's message is being saved when sync is turned on and the
    // library moves to the account's folder: the write waited behind
    // another (caught before its pass) or was writing (inside it, the
    // switch waits for it and carries the file). Either way the discussion
    // reopened from the account's library shows the message; caught before
    // its pass, the device's folder is not written at all. Named when the
    // save was asked for, the message went to the device's folder after
    // the switch had carried the file, and the account's showed the
    // discussion without it.
    void aSaveCaughtBySyncTurnedOnLandsInTheLibraryInUse_data()
    {
        QTest::addColumn<int>("heldAt");
        QTest::addColumn<bool>("fromAccount");
        QTest::newRow("waiting its turn") << int(DiscussThreadStore::WriteStep::Queued) << false;
        QTest::newRow("writing") << int(DiscussThreadStore::WriteStep::Named) << false;
        QTest::newRow("from the account, waiting its turn")
            << int(DiscussThreadStore::WriteStep::Queued) << true;
        QTest::newRow("from the account, writing")
            << int(DiscussThreadStore::WriteStep::Named) << true;
    }
    void aSaveCaughtBySyncTurnedOnLandsInTheLibraryInUse()
    {
        QFETCH(int, heldAt);
        QFETCH(bool, fromAccount);
        const QString alice = QStringLiteral("user-alice-1");
        const QString book = QStringLiteral("user-held-book");
        AccountSyncStorage &storage = root->storage();
        signIn(alice);
        const QString deviceThreads = storage.threadsDirectory();
        const QString accountThreads = storage.accountDirectory(alice) + QStringLiteral("/threads");
        DiscussThread talk = thread("T", 10, { turn("user", "First question") });
        m_store->save(book, { talk });
        m_store->waitForWrites();
        QCOMPARE(messagesAsReopened(book), QStringList { "First question" });

        WriterHold hold;
        m_store->setWriteHookForTesting([&hold, heldAt](DiscussThreadStore::WriteStep step) {
            if (int(step) == heldAt)
                hold.stop();
        });
        QFuture<void> fromSync;
        QFuture<bool> switching;
        const auto finish = qScopeGuard([&] {
            hold.release();
            fromSync.waitForFinished();
            switching.waitForFinished();
            m_store->setWriteHookForTesting({});
        });
        talk.turns.append(turn("assistant", "An answer"));
        talk.updatedAt = talk.updatedAt.addSecs(5);
        if (fromAccount) {
            fromSync = QtConcurrent::run(
                [this, &book, &talk] { m_store->saveWithoutSync(book, { talk }); });
        } else {
            m_store->save(book, { talk });
        }
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);

        switching = QtConcurrent::run([&storage, &alice] {
            return bool(AccountStorageMigration::migrateIntoAccountStorage(
                storage, alice, {}, nullptr, QDateTime::currentDateTimeUtc(), {}, {}));
        });
        if (heldAt == int(DiscussThreadStore::WriteStep::Named)) {
            // The switch waits for the write under way.
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                storage.waitingScopeSwitches() == 1 || switching.isFinished(), 20000);
        } else {
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(switching.isFinished(), 20000);
        }
        hold.release();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(switching.isFinished(), 20000);
        QVERIFY(switching.result());
        fromSync.waitForFinished();
        m_store->waitForWrites();

        QCOMPARE(storage.threadsDirectory(), accountThreads);
        QCOMPARE(messagesAsReopened(book), (QStringList { "First question", "An answer" }));
        QVERIFY(QFileInfo::exists(accountThreads + QLatin1Char('/')
                                  + DiscussThreadStore::fileName(book)));
        if (heldAt == int(DiscussThreadStore::WriteStep::Queued)) {
            // The device's copy is the one the switch carried, untouched.
            QFile left(deviceThreads + QLatin1Char('/') + DiscussThreadStore::fileName(book));
            QVERIFY(left.open(QIODevice::ReadOnly));
            QVERIFY(!left.readAll().contains("An answer"));
        }
    }

    // Signed out while a message waits to be written: it goes to the
    // account it was written in, not to the signed-out library, and is
    // there when the person signs back in. Deleted with its account
    // meanwhile, the account's folder is not made again for it.
    void aSaveCaughtByASignOutStaysWithItsAccount_data()
    {
        QTest::addColumn<bool>("accountDeleted");
        QTest::newRow("signed out") << false;
        QTest::newRow("its account deleted") << true;
    }
    void aSaveCaughtByASignOutStaysWithItsAccount()
    {
        QFETCH(bool, accountDeleted);
        const QString alice = QStringLiteral("user-alice-1");
        const QString book = QStringLiteral("user-held-book");
        AccountSyncStorage &storage = root->storage();
        signIn(alice);
        QVERIFY(AccountStorageMigration::migrateIntoAccountStorage(
            storage, alice, {}, nullptr, QDateTime::currentDateTimeUtc(), {}, {}));
        m_store->save(book, { thread("T", 10, { turn("user", "First question") }) });
        m_store->waitForWrites();
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(m_recorded, QStringList { book });
        m_recorded.clear();

        WriterHold hold;
        m_store->setWriteHookForTesting([&hold](DiscussThreadStore::WriteStep step) {
            if (step == DiscussThreadStore::WriteStep::Queued)
                hold.stop();
        });
        const auto finish = qScopeGuard([&] {
            hold.release();
            m_store->waitForWrites();
            m_store->setWriteHookForTesting({});
        });
        m_store->save(
            book,
            { thread("T", 20,
                     { turn("user", "First question"), turn("assistant", "An answer") }) });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);
        {
            // As the keychain's thread signs out.
            const AccountSyncStorage::ScopeSwitch switched(storage);
            root->signOut();
        }
        if (accountDeleted)
            QVERIFY(QDir(storage.accountDirectory(alice)).removeRecursively());
        hold.release();
        m_store->waitForWrites();
        QVERIFY(LibraryTestRoot::drainMainThread());

        QVERIFY(!holdsFileOf(storage.threadsDirectory(), book));
        QVERIFY(messagesAsReopened(book).isEmpty());
        QVERIFY(m_recorded.isEmpty());
        if (accountDeleted) {
            QVERIFY(!QFileInfo::exists(storage.accountDirectory(alice)));
            QVERIFY(!holdsFileOf(storage.stateRoot(), book));
            return;
        }
        signIn(alice);
        QCOMPARE(messagesAsReopened(book), (QStringList { "First question", "An answer" }));
    }
};

QTEST_GUILESS_MAIN(TestDiscussThreadStore)
#include "tst_DiscussThreadStore.moc"
