// Activation of account storage on a device library written by the library
// store itself: who owns the device-wide data, what is copied into the
// account's folder and keys, what is left out, what a repeated, interrupted
// or refused activation leaves; and the removal of a book's files for good.

#include "EventLoopWait.h"
#include "FileSystemFailure.h"
#include "HeldWriter.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"

#include "library/store/BookChunk.h"
#include "library/store/BookCollection.h"
#include "library/store/BookIOActor.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "service/BookContentResponse.h"
#include "sync/journal/AccountStorageMigration.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/LegacyOwnership.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace folivo;
namespace Migration = AccountStorageMigration;

namespace {

const QString alice = QStringLiteral("user-alice-1");
const QString bob = QStringLiteral("user-bob-2");
const QString killArgument = QStringLiteral("--activation-kill-trial");

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every regular file below `folder` by relative path, with its SHA-256.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        files.insert(path.mid(folder.size() + 1),
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

// A device library written through the library store before activation:
// content files (with or without text), originals, covers, a hidden file,
// threads files, a Recently Deleted entry, and progress, bookmark and
// collection keys.
struct DeviceLibrary
{
    LibraryTestRoot &root;

    QString stateRoot() const { return root.storage().stateRoot(); }
    QString account(const QString &user) const { return root.storage().accountDirectory(user); }

    void addBook(const QString &id, bool withText = true, const QByteArray &original = "EPUB")
    {
        BookContentResponse content;
        content.book.id = id;
        content.book.title = QStringLiteral("Title of ") + id;
        content.book.author = QStringLiteral("Author");
        content.book.format = QStringLiteral("epub");
        if (withText) {
            Unit unit;
            unit.uid = id + QStringLiteral("-u1");
            unit.bookId = id;
            unit.chapterId = QStringLiteral("c1");
            unit.text = QStringLiteral("Text of ") + id;
            content.units.append(unit);
        }
        QVERIFY(LocalBookStore::saveContent(content));
        QVERIFY(writeBytes(LocalBookStore::epubPath(id), original));
        QVERIFY(writeBytes(LocalBookStore::coverFilePath(id), "PNG"));
        QVERIFY(writeBytes(root.storage().threadsDirectory() + QLatin1Char('/') + id
                               + QStringLiteral(".json"),
                           "[]"));
        Defaults &d = root.defaults();
        d.setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".unitUid"),
                   id + QStringLiteral("-u1"));
        d.setValue(QStringLiteral("folivo.progress.") + id + QStringLiteral(".pct"), 0.25);
        BookmarkEntry mark;
        mark.position = QStringLiteral("pos-1");
        mark.label = QStringLiteral("Mark");
        mark.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        Bookmarks::add(mark, id);
    }

    void build(const QStringList &ids)
    {
        for (const QString &id : ids)
            addBook(id);
        // Hidden files come along; the trash has its index and a book folder.
        QVERIFY(writeBytes(LocalBookStore::libraryDirectory() + QStringLiteral("/.covers/")
                               + ids.first() + QStringLiteral(".png"),
                           "hidden"));
        QVERIFY(writeBytes(
            stateRoot() + QStringLiteral("/recently-deleted/index.json"),
            QJsonDocument(QJsonArray { QJsonObject { { "id", ids.last() } } }).toJson()));
        QVERIFY(writeBytes(stateRoot() + QStringLiteral("/recently-deleted/") + ids.last()
                               + QStringLiteral("/files/") + ids.last() + QStringLiteral(".json"),
                           "{}"));
        BookCollection shelf = root.services().collections.create(QStringLiteral("Shelf"));
        for (const QString &id : ids)
            root.services().collections.addBook(id, shelf.id);
        root.defaults().setValue(QStringLiteral("folivo.collections.deletedAt"), 12.0);
    }

    QString scoped(const QString &user, const QString &key) const
    {
        return QStringLiteral("folivo.account.") + AccountSyncStorage::sha256Hex(user)
            + QLatin1Char('.') + key;
    }

    // Activation for `user` started on the pool while a writer is held:
    // true once it waits for the writer's pass, false when it went ahead
    // and switched the library under the writer.
    bool activationWaits(QFuture<Expected<Migration::Outcome>> &activating, const QString &user)
    {
        activating = QtConcurrent::run([this, user] { return activate(user); });
        (void)QTest::qWaitFor(
            [&] { return root.storage().waitingScopeSwitches() == 1 || activating.isFinished(); },
            20000);
        return !activating.isFinished() && !root.storage().isStorageActivated();
    }

    Expected<Migration::Outcome> activate(const QString &user, const QSet<QString> &books = {},
                                          const std::function<void(const QString &)> &landed = {})
    {
        return Migration::migrateIntoAccountStorage(root.storage(), user, books, nullptr,
                                                    QDateTime::currentDateTimeUtc(), {}, landed);
    }
};

const QStringList fixtureIds
    = { QStringLiteral("user-aaa"), QStringLiteral("user-bbb"), QStringLiteral("user-ccc") };

} // namespace

class tst_AccountStorageMigration : public QObject
{
    Q_OBJECT

    // Every file of the device-wide folders is in the account, byte for
    // byte, and the account holds nothing else of them.
    static void verifyMirrored(const QString &stateRoot, const QString &account)
    {
        for (const QString &name : Migration::copiedFolders()) {
            QMap<QString, QByteArray> copied = tree(account + "/" + name);
            for (auto it = copied.begin(); it != copied.end();) {
                QVERIFY2(!QFileInfo(it.key()).fileName().startsWith(".migrate-"),
                         qPrintable(it.key()));
                ++it;
            }
            QCOMPARE(copied, tree(stateRoot + "/" + name));
        }
    }

private Q_SLOTS:
    void fileBelongsToBook_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<bool>("belongs");
        const QString id = QStringLiteral("user-abc");
        QTest::newRow("content") << "user-abc.json" << id << QStringList() << true;
        QTest::newRow("meta") << "user-abc.meta.json" << id << QStringList() << true;
        QTest::newRow("cover") << "covers/user-abc.png" << id << QStringList() << true;
        QTest::newRow("chunks") << "chunks/user-abc_e5-small.json" << id << QStringList() << true;
        QTest::newRow("book folder") << "user-abc/notes.txt" << id << QStringList() << true;
        QTest::newRow("longer id") << "user-abcd.json" << id << QStringList() << false;
        QTest::newRow("middle component") << "a/user-abc/b.txt" << id << QStringList() << false;
        QTest::newRow("empty components dropped")
            << "//covers//user-abc.png" << id << QStringList() << true;
        QTest::newRow("x_2 without knowing it") << "x_2.json"
                                                << "x" << QStringList() << true;
        QTest::newRow("x_2 is a known book") << "x_2.json"
                                             << "x" << QStringList { "x", "x_2" } << false;
        QTest::newRow("x_2's cover") << "covers/x_2.png"
                                     << "x" << QStringList { "x_2" } << false;
        QTest::newRow("x's chunk beside x_2") << "chunks/x_e5.json"
                                              << "x" << QStringList { "x_2" } << true;
        QTest::newRow("x_2 owns its own") << "x_2.meta.json"
                                          << "x_2" << QStringList { "x", "x_2" } << true;
    }
    void fileBelongsToBook()
    {
        QFETCH(QString, path);
        QFETCH(QString, bookId);
        QFETCH(QStringList, known);
        QFETCH(bool, belongs);
        QCOMPARE(
            Migration::fileBelongsToBook(path, bookId, QSet<QString>(known.begin(), known.end())),
            belongs);
    }

    // Who takes what of the device-wide store.
    void ownershipTable_data()
    {
        QTest::addColumn<QString>("owner"); // "", "alice" or "bob"
        QTest::addColumn<bool>("activated");
        QTest::addColumn<QStringList>("consents"); // users whose consent key exists
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("becomesOwner");
        QTest::addColumn<QStringList>("carried");
        QTest::newRow("first user claims it all")
            << "" << false << QStringList() << QStringList() << true << fixtureIds;
        QTest::newRow("recorded owner")
            << "alice" << true << QStringList() << QStringList() << true << fixtureIds;
        QTest::newRow("active, only consent is this user's")
            << "" << true << QStringList { "alice" } << QStringList() << true << fixtureIds;
        QTest::newRow("active, another's consent too")
            << "" << true << QStringList { "alice", "bob" } << QStringList { "user-bbb" } << false
            << QStringList { "user-bbb" };
        QTest::newRow("another owner, not active: nothing")
            << "bob" << false << QStringList() << QStringList { "user-aaa" } << false
            << QStringList();
        QTest::newRow("another owner, active: the given books")
            << "bob" << true << QStringList() << QStringList { "user-aaa" } << false
            << QStringList { "user-aaa" };
        QTest::newRow("another owner, active, none given")
            << "bob" << true << QStringList() << QStringList() << false << QStringList();
        QTest::newRow("unsafe ids given are refused")
            << "bob" << true << QStringList() << QStringList { "../user-aaa", "user-ccc" } << false
            << QStringList { "user-ccc" };
    }
    void ownershipTable()
    {
        QFETCH(QString, owner);
        QFETCH(bool, activated);
        QFETCH(QStringList, consents);
        QFETCH(QStringList, given);
        QFETCH(bool, becomesOwner);
        QFETCH(QStringList, carried);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        const auto userOf = [](const QString &name) { return name == "alice" ? alice : bob; };
        if (!owner.isEmpty())
            root.defaults().setValue(AccountSyncStorage::legacyStorageOwnerKey,
                                     AccountSyncStorage::sha256Hex(userOf(owner)));
        for (const QString &name : consents)
            root.defaults().setValue(AccountSyncStorage::syncConsentKey(userOf(name)), true);
        const QMap<QString, QByteArray> legacyBefore = tree(device.stateRoot() + "/localBooks");
        // The flag is read by the migration before it is set; the device's
        // library was written device-wide.
        root.defaults().setValue(AccountSyncStorage::storageActivatedKey, activated);
        root.signIn(alice);

        const Expected<Migration::Outcome> outcome
            = device.activate(alice, QSet<QString>(given.begin(), given.end()));
        QVERIFY2(outcome, outcome ? "" : qPrintable(outcome.error().toString()));
        QCOMPARE(outcome->owner, becomesOwner);
        QCOMPARE(root.defaults().boolean(AccountSyncStorage::storageActivatedKey), true);
        QCOMPARE(root.defaults().boolean(AccountSyncStorage::syncConsentKey(alice)), true);

        const QString account = device.account(alice);
        const QMap<QString, QByteArray> copied = tree(account + "/localBooks");
        for (const QString &id : fixtureIds) {
            const bool expected = carried.contains(id);
            QCOMPARE(copied.contains(id + ".json"), expected);
            QCOMPARE(copied.contains("epub/" + id + ".epub"), expected);
            QCOMPARE(QFileInfo::exists(account + "/threads/" + id + ".json"), expected);
            QCOMPARE(
                root.defaults().contains(device.scoped(alice, "folivo.progress." + id + ".pct")),
                expected);
            QCOMPARE(root.defaults().contains(device.scoped(alice, "folivo.bookmarks." + id)),
                     expected);
        }
        QCOMPARE(copied.contains(".covers/user-aaa.png"), carried.contains("user-aaa"));
        QCOMPARE(root.defaults().contains(device.scoped(alice, "folivo.collections")),
                 becomesOwner);
        QVERIFY(!root.defaults().contains(device.scoped(alice, "folivo.collections.deletedAt")));
        // The trash comes along only with its book.
        QCOMPARE(QFileInfo::exists(account + "/recently-deleted/index.json"), becomesOwner);

        const QJsonObject ownership = Migration::readLegacyOwnership(account);
        QCOMPARE(QFileInfo::exists(account + "/legacy-source-ownership.json"), !carried.isEmpty());
        QStringList recorded = ownership.keys();
        recorded.sort();
        QCOMPARE(recorded, carried);
        for (const QString &id : carried)
            QCOMPARE(ownership.value(id).toString(), AccountSyncStorage::sha256Hex(alice));
        // The device-wide copy stays as it was.
        QCOMPARE(tree(device.stateRoot() + "/localBooks"), legacyBefore);
        QVERIFY(root.defaults().contains("folivo.progress.user-aaa.pct"));
    }

    // After activation the scoped folders and keys are the signed-in
    // account's (or the signed-out placeholder's), and the activated
    // library reads the account's copies.
    void scopeBeforeAndAfter_data()
    {
        QTest::addColumn<bool>("activate");
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<QString>("scopeOwner"); // "" for device-wide
        QTest::newRow("before, signed in") << false << alice << QString();
        QTest::newRow("before, signed out") << false << QString() << QString();
        QTest::newRow("after, the account") << true << alice << alice;
        QTest::newRow("after, another account") << true << bob << bob;
        QTest::newRow("after, signed out") << true << QString() << QStringLiteral("signed-out");
    }
    void scopeBeforeAndAfter()
    {
        QFETCH(bool, activate);
        QFETCH(QString, signedIn);
        QFETCH(QString, scopeOwner);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        if (activate)
            QVERIFY(device.activate(alice));
        if (signedIn.isEmpty())
            root.signOut();
        else
            root.signIn(signedIn);
        LocalBookStore::resetCaches();
        const QString base = scopeOwner.isEmpty()
            ? device.stateRoot()
            : device.stateRoot() + "/accounts/" + AccountSyncStorage::sha256Hex(scopeOwner);
        QCOMPARE(root.storage().localBooksDirectory(), base + "/localBooks");
        QCOMPARE(root.storage().threadsDirectory(), base + "/threads");
        QCOMPARE(root.storage().scopedDefaultsKey("folivo.collections"),
                 scopeOwner.isEmpty() ? QStringLiteral("folivo.collections")
                                      : device.scoped(scopeOwner, "folivo.collections"));
        // Only the account that took the library sees it.
        const bool seesBooks = scopeOwner.isEmpty() || scopeOwner == alice;
        QCOMPARE(LocalBookStore::listLibraryBooks().size(), seesBooks ? fixtureIds.size() : 0);
        QCOMPARE(Bookmarks::load("user-aaa").size(), seesBooks ? 1 : 0);
    }

    // Running activation again changes nothing, and a device-wide file
    // added meanwhile is completed into the account.
    void rerunChangesNothing()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        const QString account = device.account(alice);
        const QMap<QString, QByteArray> once = tree(account);
        const QVariantMap keys = root.defaults().dictionaryRepresentation();
        QVERIFY(device.activate(alice));
        QCOMPARE(tree(account), once);
        QCOMPARE(root.defaults().dictionaryRepresentation(), keys);
        for (const QString &path : once.keys())
            QVERIFY2(!QFileInfo(path).fileName().startsWith(".migrate-"), qPrintable(path));
    }

    // An account content file without text is replaced by the device-wide
    // one with text, after a backup; one with text never is.
    void contentWithoutTextReplaced_data()
    {
        QTest::addColumn<bool>("accountHasText");
        QTest::newRow("account copy without text") << false;
        QTest::newRow("account copy with text") << true;
    }
    void contentWithoutTextReplaced()
    {
        QFETCH(bool, accountHasText);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        // The account's copy is rewritten (as an account copy without
        // text would be), then activation runs again.
        root.activateAccountStorage(true);
        LocalBookStore::resetCaches();
        BookContentResponse bare;
        bare.book.id = QStringLiteral("user-bbb");
        bare.book.title = QStringLiteral("Bare");
        bare.book.format = QStringLiteral("epub");
        if (accountHasText) {
            Unit unit;
            unit.uid = QStringLiteral("own");
            unit.bookId = bare.book.id;
            unit.text = QStringLiteral("Account text");
            bare.units.append(unit);
        }
        QVERIFY(LocalBookStore::saveContent(bare));
        const QString target = device.account(alice) + "/localBooks/user-bbb.json";
        const QString before = readText(target);
        QVERIFY(device.activate(alice));
        const QString recovery = device.account(alice) + "/migration-recovery";
        const QMap<QString, QByteArray> backups = tree(recovery);
        if (accountHasText) {
            QCOMPARE(readText(target), before);
            QVERIFY(backups.isEmpty());
        } else {
            QCOMPARE(readText(target), readText(device.stateRoot() + "/localBooks/user-bbb.json"));
            QCOMPARE(backups.size(), 1);
            const QString backup = backups.firstKey();
            QVERIFY2(backup.endsWith("/user-bbb.json"), qPrintable(backup));
            QCOMPARE(readText(recovery + "/" + backup), before);
        }
    }

    // Books deleted in the account or tombstoned a week ago stay out.
    void excludedBooks_data()
    {
        QTest::addColumn<QString>("journalDeletion"); // purgeAfter offset in days, "" none
        QTest::addColumn<int>("tombstoneDaysAgo"); // -1: none
        QTest::addColumn<bool>("revived");
        QTest::addColumn<bool>("copied");
        QTest::newRow("purge time passed") << "-1" << -1 << false << false;
        QTest::newRow("purge time to come") << "5" << -1 << false << true;
        QTest::newRow("tombstoned eight days ago") << "" << 8 << false << false;
        QTest::newRow("tombstoned six days ago") << "" << 6 << false << true;
        QTest::newRow("tombstoned, then revived") << "" << 8 << true << true;
    }
    void excludedBooks()
    {
        QFETCH(QString, journalDeletion);
        QFETCH(int, tombstoneDaysAgo);
        QFETCH(bool, revived);
        QFETCH(bool, copied);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString account = device.account(alice);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString id = QStringLiteral("user-bbb");
        if (!journalDeletion.isEmpty()) {
            AccountSyncState state;
            AccountSyncEntity book;
            book.kind = QStringLiteral("book");
            book.id = id;
            book.deletedAt = TombstoneManager::formatDate(now.addDays(-2));
            book.purgeAfter = TombstoneManager::formatDate(now.addDays(journalDeletion.toInt()));
            state.entities.insert(book.key(), book);
            QVERIFY(AccountSyncJournal::writeAtomically(state, account + "/sync-state.json"));
        }
        if (tombstoneDaysAgo >= 0) {
            QJsonArray entries;
            const QString at = TombstoneManager::formatDate(now.addDays(-tombstoneDaysAgo));
            entries.append(QJsonObject { { "bookId", id }, { "action", "deleted" }, { "at", at } });
            if (revived)
                entries.append(QJsonObject { { "bookId", id },
                                             { "action", "revived" },
                                             { "at", TombstoneManager::formatDate(now) } });
            QVERIFY(writeBytes(account + "/deleted.json", QJsonDocument(entries).toJson()));
        }
        QVERIFY(device.activate(alice));
        QCOMPARE(QFileInfo::exists(account + "/localBooks/user-bbb.json"), copied);
        QCOMPARE(QFileInfo::exists(account + "/threads/user-bbb.json"), copied);
        QVERIFY(QFileInfo::exists(account + "/localBooks/user-aaa.json"));
    }

    // A book the library finishes writing device-wide while the first
    // activation copies (an import that ran meanwhile) reaches the account.
    void lateFileOfTheFirstActivation()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        bool written = false;
        QVERIFY(device.activate(alice, {}, [&](const QString &) {
            if (written)
                return;
            written = true;
            QVERIFY(writeBytes(device.stateRoot() + "/localBooks/user-late.json", "{}"));
            QVERIFY(writeBytes(device.stateRoot() + "/localBooks/txt/user-late.txt", "late"));
        }));
        const QString account = device.account(alice);
        QVERIFY(QFileInfo::exists(account + "/localBooks/user-late.json"));
        QCOMPARE(readText(account + "/localBooks/txt/user-late.txt"), QStringLiteral("late"));
    }

    // A file opened just as sync turns on for the first time: the import is
    // between its last look and its first write when the activation comes to
    // switch the library to the account. The switch waits for the import,
    // and the book ends whole in the account's library, where it opens:
    // switched in the middle, the original went to the device's folder and
    // the content to the account's, and the shelf offered a book in the
    // cloud that never opened.
    void importInFlightWhenTheLibrarySwitches()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString source = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/genesis-office.epub");
        QFuture<Expected<Migration::Outcome>> activating;
        // Whatever fails, both end before the root they write into goes.
        auto finishActivation = qScopeGuard([&] {
            if (activating.isValid())
                activating.waitForFinished();
        });
        HeldImport import(source, QStringLiteral("genesis-office.epub"));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(import.hold.isHeld(), 20000);

        QVERIFY2(device.activationWaits(activating, alice),
                 "the library switched to the account while an import was writing");

        import.hold.release();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(import.importing.isFinished() && activating.isFinished(),
                                       20000);
        const Expected<QString> bookId = import.importing.result();
        QVERIFY2(bookId, qPrintable(bookId ? QString() : bookId.error().toString()));
        QVERIFY(activating.result());
        QVERIFY(root.storage().isStorageActivated());

        const QString account = device.account(alice) + QStringLiteral("/localBooks");
        QCOMPARE(LocalBookStore::libraryDirectory(), account);
        QVERIFY(QFileInfo::exists(account + "/" + *bookId + ".json"));
        QFile original(account + "/epub/" + *bookId + ".epub");
        QFile sourceFile(source);
        QVERIFY(original.open(QIODevice::ReadOnly) && sourceFile.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), sourceFile.readAll());
        QVERIFY(LocalBookStore::isLocallyReadable(*bookId));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(*bookId);
        QVERIFY(content && !content->units.isEmpty());
    }

    // A writer's temporary lies half-written beside the book it will become
    // when sync turns on: the copy carries the book, never the temporary,
    // which would stay in the account's folder for good as wasted space.
    void writersTemporariesStayBehind_data()
    {
        QTest::addColumn<QString>("name");
        const QString uuid = QStringLiteral("0b7e3c52-4f4e-4b58-9d7e-2f1c1a0e9a11");
        QTest::newRow("atomic replace") << QStringLiteral("epub/.sync-") + uuid + "-user-aaa.epub";
        QTest::newRow("sync install") << QStringLiteral("epub/.sync-") + uuid + ".placed";
        QTest::newRow("bundle download")
            << QStringLiteral("epub/.download-") + uuid.toUpper() + ".epub";
        QTest::newRow("bundle backup") << QStringLiteral("epub/.backup-") + uuid.toUpper();
    }

    void writersTemporariesStayBehind()
    {
        QFETCH(QString, name);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString deviceBooks = device.stateRoot() + "/localBooks/";
        QVERIFY(writeBytes(deviceBooks + name, QByteArray(4096, 'x')));

        QVERIFY(device.activate(alice));
        const QString accountBooks = device.account(alice) + "/localBooks/";
        QVERIFY2(!QFileInfo::exists(accountBooks + name), qPrintable(name));
        // The writer still owns it where it made it.
        QVERIFY(QFileInfo::exists(deviceBooks + name));
        for (const QString &id : fixtureIds) {
            QCOMPARE(readText(accountBooks + "epub/" + id + ".epub"), QStringLiteral("EPUB"));
            QVERIFY(LocalBookStore::loadContent(id));
        }
    }

    // The digest is writing a book's index (sidecar, chunks, vectors, sidecar
    // again) when sync turns on: the switch waits for the write, and the
    // index is read back from the account's library. Named before the switch
    // and written after it, the files stayed in the device's folder, and the
    // book came up in the account without the index it had just been given.
    void indexWriteInFlightWhenTheLibrarySwitches()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString id = fixtureIds.first();
        QList<BookChunk> chunks;
        for (int i = 0; i < 3; ++i) {
            BookChunk chunk;
            chunk.uid = QStringLiteral("chunk-%1").arg(i);
            chunk.page = i + 1;
            chunk.text = QStringLiteral("text of chunk %1").arg(i);
            chunks.append(chunk);
        }
        std::vector<float> vectors;
        for (int i = 0; i < 3 * 4; ++i)
            vectors.push_back(0.5f + float(i));

        WriterHold hold;
        BookIOActor &writer = LocalBookStore::state().indexWriter();
        writer.setStepHookForTesting([&](BookIOActor::Step step) {
            if (step == BookIOActor::Step::ChunksWritten)
                hold.stop();
        });
        QFuture<Expected<Migration::Outcome>> activating;
        auto finishBoth = qScopeGuard([&] {
            hold.release();
            writer.drain();
            writer.setStepHookForTesting({});
            if (activating.isValid())
                activating.waitForFinished();
        });
        QCoro::Task<Expected<void>> writing = LocalBookStore::writeIndex(id, chunks, vectors);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);

        QVERIFY2(device.activationWaits(activating, alice),
                 "the library switched to the account while its index was being written");

        hold.release();
        const Expected<void> written = QCoro::waitFor(std::move(writing));
        QVERIFY2(written, qPrintable(written ? QString() : written.error().toString()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(activating.isFinished(), 20000);
        QVERIFY(activating.result());
        QVERIFY(root.storage().isStorageActivated());

        QVERIFY(LocalBookStore::chunksPath(id).startsWith(device.account(alice) + "/localBooks/"));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<LocalBookStore::ChunksAndVectors> index
            = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->chunks.size(), 3);
        QCOMPARE(index->chunks.at(2).text, QStringLiteral("text of chunk 2"));
        QCOMPARE(index->vectors, vectors);
    }

    // A book goes to Recently Deleted just as sync turns on: the move is
    // copying its files into the trash when the activation comes to switch.
    // The switch waits for the copy, and the book lies whole in the
    // account's Recently Deleted and is gone from its library. Named before
    // the switch, the copy went to the device's trash while the entry went
    // to the account's, and the book could not be put back from this
    // computer.
    void moveToRecentlyDeletedInFlightWhenTheLibrarySwitches()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString id = fixtureIds.first();
        BookTrashStore &trash = root.services().trash;
        WriterHold hold;
        BookTrashStore::Services services = trash.services();
        services.copyIntoTrash = [&](const QString &trashDirectory, const QString &library,
                                     const QString &threads, const QString &bookId) {
            hold.stop();
            return TrashFiles::copyIntoTrash(trashDirectory, library, threads, bookId);
        };
        trash.setServices(services);
        QFuture<Expected<Migration::Outcome>> activating;
        auto finishBoth = qScopeGuard([&] {
            hold.release();
            QThreadPool::globalInstance()->waitForDone(20000);
        });
        QCoro::Task<Expected<void>> moving = trash.moveToRecentlyDeleted(id, false, std::nullopt);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);

        QVERIFY2(device.activationWaits(activating, alice),
                 "the library switched to the account while a book was moving to the trash");

        hold.release();
        const Expected<void> moved = runToEnd(std::move(moving));
        QVERIFY2(moved, qPrintable(moved ? QString() : moved.error().toString()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(activating.isFinished(), 20000);
        QVERIFY(activating.result());

        const QString folder = trash.bookTrashDirectory(id);
        QVERIFY2(folder.startsWith(device.account(alice) + "/"), qPrintable(folder));
        QVERIFY(trash.isInRecentlyDeleted(id));
        QVERIFY(TrashFiles::hasCompleteLocalCopy(folder, id));
        QCOMPARE(readText(folder + "/files/epub/" + id + ".epub"), QStringLiteral("EPUB"));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(!QFileInfo::exists(LocalBookStore::epubPath(id)));
    }

    void existingScopedKeyKept()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        const QString key = device.scoped(alice, "folivo.progress.user-aaa.pct");
        root.defaults().setValue(key, 0.9);
        QVERIFY(device.activate(alice));
        QCOMPARE(root.defaults().real(key), 0.9);
        QCOMPARE(root.defaults().real(device.scoped(alice, "folivo.progress.user-bbb.pct")), 0.25);
    }

    // A link in the library leading out of the state root is never
    // followed; a malformed ownership file reads as empty.
    void badInput()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        QTemporaryDir outside;
        QVERIFY(writeBytes(outside.filePath("secret/user-aaa.txt"), "outside"));
        const QString library = device.stateRoot() + "/localBooks";
        QVERIFY(QFile::link(outside.filePath("secret/user-aaa.txt"), library + "/user-aaa.link"));
        QVERIFY(QFile::link(outside.filePath("secret"), library + "/user-aaa"));
        root.signIn(alice);
        const QString account = device.account(alice);
        QVERIFY(writeBytes(account + "/legacy-source-ownership.json", "[not an object"));
        QVERIFY(device.activate(alice));
        const QMap<QString, QByteArray> copied = tree(account + "/localBooks");
        QVERIFY(!copied.contains("user-aaa.link"));
        QVERIFY(!QFileInfo::exists(account + "/localBooks/user-aaa/user-aaa.txt"));
        QVERIFY(copied.contains("user-aaa.json"));
        // Rewritten as the account's record.
        QCOMPARE(Migration::readLegacyOwnership(account).size(), fixtureIds.size());
    }

    void signedOutInTheMiddle()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(bob);
        const Expected<Migration::Outcome> outcome = device.activate(alice);
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().domain, Migration::errorDomain);
        QCOMPARE(outcome.error().code, int(Migration::userCancelled));
        QVERIFY(!root.defaults().boolean(AccountSyncStorage::storageActivatedKey));
        // A user signed out during the copy: the flags stay off.
        root.signIn(alice);
        int landed = 0;
        const Expected<Migration::Outcome> cut = device.activate(alice, {}, [&](const QString &) {
            if (++landed == 3)
                root.signOut();
        });
        QVERIFY(!cut);
        QCOMPARE(cut.error().code, int(Migration::userCancelled));
        QVERIFY(!root.defaults().boolean(AccountSyncStorage::storageActivatedKey));
        QVERIFY(!root.defaults().contains(AccountSyncStorage::syncConsentKey(alice)));
    }

    // A disk that fills in the middle: nothing half-copied counts, the flag
    // stays off, and a re-run ends as a clean activation would have.
    void fullDiskThenRerun()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        device.addBook(QStringLiteral("user-large"), true, QByteArray(3 * 1024 * 1024, 'x'));
        root.signIn(alice);
        const QString account = device.account(alice);
        {
            FileSystemFailure::FileSizeLimit limit(1024 * 1024);
            QVERIFY(limit.isActive());
            const Expected<Migration::Outcome> full = device.activate(alice);
            QVERIFY(!full);
        }
        QVERIFY(!root.defaults().boolean(AccountSyncStorage::storageActivatedKey));
        const QMap<QString, QByteArray> partial = tree(account);
        QVERIFY(!partial.contains("localBooks/epub/user-large.epub"));
        for (const QString &path : partial.keys())
            QVERIFY2(!QFileInfo(path).fileName().startsWith(".migrate-"), qPrintable(path));
        QVERIFY(device.activate(alice));
        QVERIFY(root.defaults().boolean(AccountSyncStorage::storageActivatedKey));
        verifyMirrored(root.storage().stateRoot(), account);
    }

    // The books of a deleted account whose return was cut short (killed
    // after the mark, with a copy half-way: one book already back, a
    // writer's temporary beside it) come back at the next start while
    // nobody is signed in: every book once in the device's library, none
    // left in the account's folder. The folder of an account that merely
    // signed out, and marks that name no account folder, stay as they are;
    // a signed-in account's start leaves the return for later.
    void aCutReturnIsFinishedAtTheNextStart()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        const QString deleted = device.account(alice) + "/localBooks";
        QVERIFY(writeBytes(deleted + "/user-ddd.json", "{\"id\":\"user-ddd\"}"));
        const QString deviceBooks = device.stateRoot() + "/localBooks";
        QVERIFY(writeBytes(deviceBooks + "/.migrate-0000/user-ddd.json", "{"));
        const QString signedOut = device.account(bob) + "/localBooks/user-bob.json";
        QVERIFY(writeBytes(signedOut, "{}"));
        const QMap<QString, QByteArray> before = tree(deleted);
        Defaults &defaults = root.defaults();
        defaults.setValue(Migration::deletedAccountsKey,
                          QStringList { AccountSyncStorage::sha256Hex(alice), "../../outside",
                                        QString(64, QLatin1Char('a')) });

        const Expected<bool> whileSignedIn = Migration::returnStrandedBooks(root.storage());
        QVERIFY(whileSignedIn);
        QVERIFY(!*whileSignedIn);
        QCOMPARE(tree(deleted), before);

        root.signOut();
        const Expected<bool> returned = Migration::returnStrandedBooks(root.storage());
        QVERIFY2(returned, qPrintable(returned ? QString() : returned.error().toString()));
        QVERIFY(*returned);
        QVERIFY(!QFileInfo::exists(deleted));
        const QMap<QString, QByteArray> back = tree(deviceBooks);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(back.value(it.key()), it.value());
        QVERIFY(!root.storage().isStorageActivated());
        QVERIFY(QFileInfo::exists(signedOut));
        QVERIFY(defaults.stringList(Migration::deletedAccountsKey).isEmpty());
    }

    // The deleted account's Recently Deleted comes back with its books: the
    // entry is the device's own (no account, its kept bookmarks under the
    // device-wide key) and restoring it puts the book back in the library
    // with them.
    void aDeletedAccountsRecentlyDeletedComesBack()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        // Only the account's folder holds the books now; the fixture's
        // hand-written index is no entry the store reads.
        QVERIFY(QDir(device.stateRoot() + "/localBooks").removeRecursively());
        QVERIFY(QDir(device.stateRoot() + "/recently-deleted").removeRecursively());
        QVERIFY(QDir(device.account(alice) + "/recently-deleted").removeRecursively());
        const QString id = fixtureIds.first();
        // A book the library opens: a real EPUB as its original.
        QFile epub(QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/crossing-pandoc.epub"));
        QVERIFY(epub.open(QIODevice::ReadOnly));
        QVERIFY(writeBytes(LocalBookStore::epubPath(id), epub.readAll()));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        BookTrashStore &trash = root.services().trash;
        QVERIFY(runToEnd(trash.moveToRecentlyDeleted(id, false, std::nullopt)));
        QCOMPARE(trash.loadIndex().size(), 1);
        QVERIFY(TrashFiles::hasCompleteLocalCopy(trash.bookTrashDirectory(id), id));
        const QString bookmarksKey = QStringLiteral("folivo.bookmarks.") + id;
        root.defaults().remove(bookmarksKey);

        root.signOut();
        const Expected<void> returned = Migration::returnDeletedAccountBooks(root.storage(), alice);
        QVERIFY2(returned, qPrintable(returned ? QString() : returned.error().toString()));
        QVERIFY(!QFileInfo::exists(device.account(alice) + "/recently-deleted"));
        QVERIFY(!root.storage().isStorageActivated());
        const QList<BookTrashStore::Entry> entries = trash.loadIndex();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().id, id);
        QVERIFY(!entries.first().account);
        QVERIFY(trash.isInRecentlyDeleted(id));
        QVERIFY(TrashFiles::hasCompleteLocalCopy(trash.bookTrashDirectory(id), id));

        const Expected<void> restored = runToEnd(trash.restore(id));
        QVERIFY2(restored, qPrintable(restored ? QString() : restored.error().toString()));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(!trash.isInRecentlyDeleted(id));
        QCOMPARE(Bookmarks::load(id).size(), 1);
    }

    // At a sign-in, the folder of another account of the same address is a
    // deleted account's and its books come back to the device's library;
    // one of another address, or the signing-in account's own, stays.
    void aFolderOfTheSameAddressIsTakenIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the same address, another account")
            << bob << QStringLiteral(" Reader@Example.org") << true;
        QTest::newRow("another address") << bob << QStringLiteral("second@example.org") << false;
        QTest::newRow("the same account again")
            << alice << QStringLiteral("reader@example.org") << false;
    }

    void aFolderOfTheSameAddressIsTakenIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, address);
        QFETCH(bool, taken);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        Defaults &defaults = root.defaults();
        const QString addressKey = AccountSyncStorage::accountAddressKey(alice);
        defaults.setValue(addressKey,
                          AccountSyncStorage::addressHash(QStringLiteral("reader@example.org")));
        // Only the account's folder holds the books now.
        const QString deviceBooks = device.stateRoot() + "/localBooks";
        QVERIFY(QDir(deviceBooks).removeRecursively());
        const QString accountBooks = device.account(alice) + "/localBooks";
        const QMap<QString, QByteArray> before = tree(accountBooks);
        QVERIFY(!before.isEmpty());

        root.signOut();
        const Expected<bool> took = Migration::takeInAccountsOfAddress(
            root.storage(), user, AccountSyncStorage::addressHash(address));
        QVERIFY2(took, qPrintable(took ? QString() : took.error().toString()));
        QCOMPARE(*took, taken);
        if (taken) {
            QVERIFY(!QFileInfo::exists(accountBooks));
            const QMap<QString, QByteArray> back = tree(deviceBooks);
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                QCOMPARE(back.value(it.key()), it.value());
            QVERIFY(!root.storage().isStorageActivated());
            QVERIFY(!defaults.contains(addressKey));
            QVERIFY(defaults.stringList(Migration::deletedAccountsKey).isEmpty());
        } else {
            QCOMPARE(tree(accountBooks), before);
            QVERIFY(tree(deviceBooks).isEmpty());
            QVERIFY(root.storage().isStorageActivated());
            QVERIFY(defaults.contains(addressKey));
        }
    }

    // Folders an older version left: it recorded no account's address, so
    // a folder of an account deleted elsewhere looks like one that signed
    // out. Only such a folder with books is offered, never the signed-in
    // account's own, one whose address is recorded (an account of this
    // version that signed out) or one marked deleted (the start's recovery
    // has it); taken in, its books are in the library in view: the device's
    // signed out, the signed-in account's (its storage left on) signed in.
    void earlierAccountFoldersAreOfferedAndTakenIn_data()
    {
        QTest::addColumn<QString>("signedIn");
        // The signed-in account turned sync on (its storage is on).
        QTest::addColumn<bool>("storageOn");
        QTest::addColumn<bool>("addressRecorded");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("offered");
        QTest::newRow("an older version's folder, nobody signed in")
            << QString() << false << false << false << true;
        QTest::newRow("an older version's folder, another account signed in")
            << bob << true << false << false << true;
        QTest::newRow("an older version's folder, another account before its sync")
            << bob << false << false << false << true;
        QTest::newRow("a folder with its address recorded")
            << QString() << false << true << false << false;
        QTest::newRow("the signed-in account's own folder")
            << alice << true << false << false << false;
        QTest::newRow("a folder marked deleted") << QString() << false << false << true << false;
    }

    void earlierAccountFoldersAreOfferedAndTakenIn()
    {
        QFETCH(QString, signedIn);
        QFETCH(bool, storageOn);
        QFETCH(bool, addressRecorded);
        QFETCH(bool, marked);
        QFETCH(bool, offered);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        // Only the account's folder holds the books and the deleted one.
        const QString deviceBooks = device.stateRoot() + "/localBooks";
        QVERIFY(QDir(deviceBooks).removeRecursively());
        QVERIFY(QDir(device.stateRoot() + "/recently-deleted").removeRecursively());
        const QString accountBooks = device.account(alice) + "/localBooks";
        const QMap<QString, QByteArray> before = tree(accountBooks);
        QVERIFY(!before.isEmpty());
        Defaults &defaults = root.defaults();
        const QString hash = AccountSyncStorage::sha256Hex(alice);
        if (addressRecorded)
            defaults.setValue(
                AccountSyncStorage::accountAddressKey(alice),
                AccountSyncStorage::addressHash(QStringLiteral("reader@example.org")));
        if (marked)
            defaults.setValue(Migration::deletedAccountsKey, QStringList { hash });
        root.signOut();
        if (!signedIn.isEmpty()) {
            root.signIn(signedIn);
            if (signedIn != alice && storageOn)
                QVERIFY(device.activate(signedIn));
            if (!storageOn)
                defaults.setValue(AccountSyncStorage::storageActivatedKey, false);
        }
        const bool activated = root.storage().isStorageActivated();

        const Migration::EarlierAccountBooks found
            = Migration::findEarlierAccountBooks(root.storage());
        QCOMPARE(found.hashes.contains(hash), offered);
        // Three books, one of them also in Recently Deleted.
        QCOMPARE(found.books, offered ? 3 : 0);

        const Expected<Migration::EarlierBooksTakenIn> taken = Migration::takeInEarlierAccountBooks(
            root.storage(), { hash }, QDateTime::currentDateTimeUtc());
        QVERIFY2(taken, qPrintable(taken ? QString() : taken.error().toString()));
        QCOMPARE(taken->returned, offered);
        if (!offered) {
            QCOMPARE(tree(accountBooks), before);
            QCOMPARE(root.storage().isStorageActivated(), activated);
            QCOMPARE(defaults.stringList(Migration::deletedAccountsKey).contains(hash), marked);
            return;
        }
        QVERIFY(!QFileInfo::exists(accountBooks));
        QVERIFY(defaults.stringList(Migration::deletedAccountsKey).isEmpty());
        QVERIFY(Migration::findEarlierAccountBooks(root.storage()).hashes.isEmpty());
        // The library in view holds every file the folder had.
        const bool joined = !signedIn.isEmpty() && storageOn;
        const QString inView = joined ? device.account(signedIn) + "/localBooks" : deviceBooks;
        const QMap<QString, QByteArray> back = tree(inView);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(back.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(root.storage().isStorageActivated(), joined);
        QCOMPARE(taken->joined,
                 joined ? QSet<QString>(fixtureIds.cbegin(), fixtureIds.cend()) : QSet<QString>());
        // Its Recently Deleted entry is the device's now.
        QVERIFY(QFileInfo::exists(device.stateRoot() + "/recently-deleted/" + fixtureIds.last()));
    }

    // A take-in cut short after its mark (here a write the file system
    // refuses, which leaves what a kill there leaves) is not offered again;
    // the next start with nobody signed in finishes it, every book once in
    // the device's library and none left in the folder.
    void aCutTakeInIsFinishedAtTheNextStart()
    {
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        device.addBook(QStringLiteral("user-large"), true, QByteArray(3 * 1024 * 1024, 'x'));
        root.signIn(alice);
        QVERIFY(device.activate(alice));
        const QString deviceBooks = device.stateRoot() + "/localBooks";
        QVERIFY(QDir(deviceBooks).removeRecursively());
        const QString accountBooks = device.account(alice) + "/localBooks";
        const QMap<QString, QByteArray> before = tree(accountBooks);
        root.signOut();
        const QString hash = AccountSyncStorage::sha256Hex(alice);
        QVERIFY(Migration::findEarlierAccountBooks(root.storage()).hashes.contains(hash));
        {
            FileSystemFailure::FileSizeLimit limit(1024 * 1024);
            QVERIFY(limit.isActive());
            QVERIFY(!Migration::takeInEarlierAccountBooks(root.storage(), { hash },
                                                          QDateTime::currentDateTimeUtc()));
        }
        // The mark is on disk, and the folder still whole.
        QVERIFY(Defaults(root.defaults().filePath())
                    .stringList(Migration::deletedAccountsKey)
                    .contains(hash));
        QCOMPARE(tree(accountBooks), before);
        QVERIFY(!Migration::findEarlierAccountBooks(root.storage()).hashes.contains(hash));

        const Expected<bool> finished = Migration::returnStrandedBooks(root.storage());
        QVERIFY2(finished, qPrintable(finished ? QString() : finished.error().toString()));
        QVERIFY(*finished);
        QVERIFY(!QFileInfo::exists(accountBooks));
        const QMap<QString, QByteArray> back = tree(deviceBooks);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(back.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(root.defaults().stringList(Migration::deletedAccountsKey).isEmpty());
    }

    // A device process killed in the middle of the copy, then activation
    // again: every device-wide file once in the account, nothing more.
    void killedMidCopyThenRerun()
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ killArgument });
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        const QStringList where = QString::fromUtf8(child.readLine().trimmed()).split(u' ');
        QCOMPARE(where.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("stopped"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString home = where.at(0);
        const auto cleanUp = qScopeGuard([home] { QDir(home).removeRecursively(); });

        Defaults defaults(where.at(1));
        AccountSyncStorage storage(
            defaults,
            [] {
                return AccountSyncStorage::SignInState { alice, QStringLiteral("1") };
            },
            AccountSyncStorage::Locations { where.at(2), where.at(2) + "/sync" });
        QVERIFY(!storage.isStorageActivated());
        const QString account = storage.accountDirectory(alice);
        const qsizetype before = tree(account).size();
        QVERIFY(before > 0 && before < tree(where.at(2) + "/localBooks").size());
        QVERIFY(Migration::migrateIntoAccountStorage(
            storage, alice, {}, nullptr, QDateTime::currentDateTimeUtc(), CancellationToken(), {}));
        QVERIFY(storage.isStorageActivated());
        verifyMirrored(where.at(2), account);
        QCOMPARE(defaults.value("folivo.account." + AccountSyncStorage::sha256Hex(alice)
                                + ".folivo.progress.user-ccc.pct"),
                 QVariant(0.25));
    }

    // ---- Removal for good.

    void purgeRefusesIds_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::newRow("empty") << QString();
        QTest::newRow("201 characters") << QString(201, u'a');
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dots") << QStringLiteral("../x");
        QTest::newRow("space") << QStringLiteral("a b");
    }
    void purgeRefusesIds()
    {
        QFETCH(QString, bookId);
        QTemporaryDir root;
        QVERIFY(writeBytes(root.filePath("localBooks/a.json"), "{}"));
        bool afterwards = false;
        const Expected<void> purged = LegacyOwnership::purgeBookFiles(
            bookId, root.path(), alice, { "localBooks" }, [&] { afterwards = true; });
        QVERIFY(!purged);
        QCOMPARE(purged.error().code, int(Migration::fileReadInvalidFileName));
        QVERIFY(!afterwards);
        QVERIFY(QFileInfo::exists(root.filePath("localBooks/a.json")));
        QVERIFY(LegacyOwnership::isRemovableBookId(QString(200, u'a')));
    }

    void purgeRemovesOnlyTheBook()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const QString &path :
             { "localBooks/x.json", "localBooks/x.meta.json", "localBooks/epub/x.epub",
               "localBooks/covers/x.png", "localBooks/x/notes.txt", "localBooks/x_2.json",
               "localBooks/x_2.meta.json", "localBooks/epub/x_2.epub", "localBooks/covers/x_2.png",
               "localBooks/chunks/x_e5.json", "threads/x.json", "threads/x_2.json",
               "recently-deleted/x/files/x.json", "recently-deleted/x_2/files/x_2.json" })
            QVERIFY(writeBytes(root + "/" + path, "data"));
        QTemporaryDir outside;
        QVERIFY(writeBytes(outside.filePath("x.json"), "outside"));
        QVERIFY(QFile::link(outside.filePath("x.json"), root + "/localBooks/covers/x.link"));
        const QJsonArray index { QJsonObject { { "id", "x" }, { "account", alice } },
                                 QJsonObject { { "id", "x_2" } }, QJsonObject { { "id", "x" } },
                                 QJsonObject { { "other", 1 } } };
        QVERIFY(writeBytes(root + "/recently-deleted/index.json", QJsonDocument(index).toJson()));
        QVERIFY(writeBytes(root + "/recently-deleted/entries.json", "[{\"id\":\"z\"}]"));
        const QDateTime entriesStamp
            = QFileInfo(root + "/recently-deleted/entries.json").lastModified();

        QVERIFY(LegacyOwnership::purgeBookFiles("x", root, alice,
                                                { "localBooks", "threads", "recently-deleted" }));
        const QMap<QString, QByteArray> left = tree(root);
        for (const QString &gone :
             { "localBooks/x.json", "localBooks/x.meta.json", "localBooks/epub/x.epub",
               "localBooks/covers/x.png", "localBooks/x/notes.txt", "localBooks/chunks/x_e5.json",
               "threads/x.json", "recently-deleted/x/files/x.json" })
            QVERIFY2(!left.contains(gone), qPrintable(gone));
        for (const QString &stays : { "localBooks/x_2.json", "localBooks/x_2.meta.json",
                                      "localBooks/epub/x_2.epub", "localBooks/covers/x_2.png",
                                      "threads/x_2.json", "recently-deleted/x_2/files/x_2.json" })
            QVERIFY2(left.contains(stays), qPrintable(stays));
        // Emptied book folders go; folders still holding another book's files stay.
        QVERIFY(!QFileInfo::exists(root + "/localBooks/x"));
        QVERIFY(QFileInfo(root + "/localBooks/covers").isDir());
        QVERIFY(QFileInfo(root + "/localBooks/covers/x.link").isSymLink());
        QVERIFY(QFileInfo::exists(outside.filePath("x.json")));
        QVERIFY(!QFileInfo::exists(root + "/recently-deleted/x"));
        const QJsonArray cleaned
            = QJsonDocument::fromJson(readText(root + "/recently-deleted/index.json").toUtf8())
                  .array();
        QCOMPARE(cleaned,
                 (QJsonArray { QJsonObject { { "id", "x_2" } }, QJsonObject { { "other", 1 } } }));
        QCOMPARE(QFileInfo(root + "/recently-deleted/entries.json").lastModified(), entriesStamp);
    }

    void purgeTrashIndex_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QString>("user"); // empty: none given
        QTest::addColumn<int>("errorCode"); // 0: success
        QTest::addColumn<bool>("trashFilesStay");
        QTest::newRow("another account's entry")
            << QByteArray(R"([{"id":"x","account":"other"}])") << alice << 0 << true;
        QTest::newRow("no user given")
            << QByteArray(R"([{"id":"x","account":"other"}])") << QString() << 0 << true;
        QTest::newRow("entry without account, no user")
            << QByteArray(R"([{"id":"x"}])") << QString() << 0 << false;
        QTest::newRow("malformed")
            << QByteArray("[{\"id\":") << alice << int(Migration::fileReadCorruptFile) << true;
        QTest::newRow("not an array")
            << QByteArray(R"({"id":"x"})") << alice << int(Migration::fileReadCorruptFile) << true;
        QTest::newRow("array of non-objects")
            << QByteArray(R"(["x"])") << alice << int(Migration::fileReadCorruptFile) << true;
    }
    void purgeTrashIndex()
    {
        QFETCH(QByteArray, index);
        QFETCH(QString, user);
        QFETCH(int, errorCode);
        QFETCH(bool, trashFilesStay);
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath("recently-deleted/index.json"), index));
        QVERIFY(writeBytes(dir.filePath("recently-deleted/x/files/x.json"), "{}"));
        const Expected<void> purged = LegacyOwnership::purgeBookFiles(
            "x", dir.path(), user.isEmpty() ? std::nullopt : std::optional<QString>(user),
            { "recently-deleted" });
        QCOMPARE(purged ? 0 : purged.error().code, errorCode);
        QCOMPARE(QFileInfo::exists(dir.filePath("recently-deleted/x/files/x.json")),
                 trashFilesStay);
        if (trashFilesStay)
            QCOMPARE(readText(dir.filePath("recently-deleted/index.json")).toUtf8(), index);
    }

    // Forgetting a book: the account's copy always goes; the legacy copy
    // only when the account owns it.
    void forgetLegacyBook_data()
    {
        QTest::addColumn<bool>("ownsLegacy");
        QTest::newRow("legacy copy of this account") << true;
        QTest::newRow("legacy copy of another account") << false;
    }
    void forgetLegacyBook()
    {
        QFETCH(bool, ownsLegacy);
        LibraryTestRoot root;
        DeviceLibrary device { root };
        device.build(fixtureIds);
        if (!ownsLegacy)
            root.defaults().setValue(AccountSyncStorage::legacyStorageOwnerKey,
                                     AccountSyncStorage::sha256Hex(bob));
        root.defaults().setValue(AccountSyncStorage::storageActivatedKey,
                                 ownsLegacy ? false : true);
        root.signIn(alice);
        QVERIFY(device.activate(alice, { "user-aaa" }));
        const QString account = device.account(alice);
        if (!ownsLegacy) // the device-wide copy is recorded as another account's
            QVERIFY(writeBytes(
                account + "/legacy-source-ownership.json",
                QJsonDocument(QJsonObject { { "user-aaa", AccountSyncStorage::sha256Hex(bob) } })
                    .toJson()));
        QVERIFY(writeBytes(account + "/migration-recovery/u1/user-aaa.json", "{}"));
        QCOMPARE(LegacyOwnership::ownsLegacyItem(root.storage(), "user-aaa"), ownsLegacy);
        QCOMPARE(LegacyOwnership::ownsLegacyItemForUser(root.storage(), "user-ccc", alice),
                 ownsLegacy);
        QCOMPARE(LegacyOwnership::ownsLegacyItemForUser(root.storage(), "user-aaa", bob), false);

        QVERIFY(LegacyOwnership::forgetLegacyBooks(root.storage(), "user-aaa", alice));
        const QMap<QString, QByteArray> accountLeft = tree(account);
        for (const QString &path : accountLeft.keys())
            QVERIFY2(!path.contains("user-aaa"), qPrintable(path));
        const QMap<QString, QByteArray> legacyLeft = tree(device.stateRoot() + "/localBooks");
        QCOMPARE(legacyLeft.contains("user-aaa.json"), !ownsLegacy);
        QCOMPARE(legacyLeft.contains("user-bbb.json"), true);
        QCOMPARE(QFileInfo::exists(device.stateRoot() + "/threads/user-aaa.json"), !ownsLegacy);
        QCOMPARE(root.defaults().contains("folivo.progress.user-aaa.pct"), !ownsLegacy);
        QCOMPARE(root.defaults().contains("folivo.bookmarks.user-aaa"), !ownsLegacy);
        QVERIFY(root.defaults().contains("folivo.progress.user-bbb.pct"));
        const QList<BookCollection> legacyShelves
            = Json::fromBytes<QList<BookCollection>>(root.defaults().data("folivo.collections"))
                  .value();
        QCOMPARE(legacyShelves.first().bookIds.contains("user-aaa"), !ownsLegacy);
        // The record of ownership stays.
        QCOMPARE(Migration::readLegacyOwnership(account).contains("user-aaa"), true);
    }

    void ownershipBeforeActivationAndSignedOut()
    {
        LibraryTestRoot root;
        QVERIFY(LegacyOwnership::ownsLegacyItem(root.storage(), "anything"));
        QVERIFY(LegacyOwnership::forgetLegacyBooks(root.storage(), "anything", alice));
        root.activateAccountStorage(true);
        QVERIFY(!LegacyOwnership::ownsLegacyItem(root.storage(), "anything"));
        root.signIn(alice);
        root.defaults().setValue(AccountSyncStorage::legacyStorageOwnerKey,
                                 AccountSyncStorage::sha256Hex(alice));
        // The whole store's owner answers for any name, without a file ...
        QVERIFY(LegacyOwnership::ownsLegacyItemForUser(root.storage(), "anything", alice));
        // ... which the plain question does not look at.
        QVERIFY(!LegacyOwnership::ownsLegacyItem(root.storage(), "anything"));
    }
};

namespace {

// A device that activates its library and stops for good after a few files
// have landed in the account, for the parent to kill it there. It tells its
// home, defaults file and state root first (the parent picks them up).
int killTrial()
{
    auto root = std::make_unique<LibraryTestRoot>();
    DeviceLibrary device { *root };
    device.build(fixtureIds);
    root->defaults().synchronize();
    std::cout << qPrintable(root->homePath()) << ' ' << qPrintable(root->defaults().filePath())
              << ' ' << qPrintable(root->storage().stateRoot()) << std::endl;
    root->signIn(alice);
    int landed = 0;
    LibraryTestRoot *kept = root.release(); // its home must outlive the kill
    (void)device.activate(alice, {}, [&](const QString &) {
        if (++landed < 4)
            return;
        kept->defaults().synchronize();
        std::cout << "stopped" << std::endl;
        for (;;)
            ::pause();
    });
    return 3;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == killArgument)
        return killTrial();
    tst_AccountStorageMigration test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AccountStorageMigration.moc"
