/*
 * Checks where account-bound storage puts folders and settings keys as the sign-in state and an
 * activation flag change. The storage under test gets a Defaults store and a callback that returns
 * the fixture's current sign-in state, so a test changes the scope by altering either one and then
 * asks the same object again. Until the flag is true, paths and keys are device-wide; afterwards
 * they carry the SHA-256 hash of the current user id, or of a fixed placeholder when nobody counts
 * as signed in. Table-driven tests take their rows from the function with the same name plus
 * _data.
 */
#include "TestHome.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

#include <QTest>

using namespace folivo;

namespace {
// Known SHA-256 digests, written out so the test does not restate the code.
const QString hashU1
    = QStringLiteral("bb82030dbc2bcaba32a90bf2e207a84a856fc5f033b77c480836ab6f77f40f19");
const QString hashU2
    = QStringLiteral("6ca202c88e549dff68c09bfafbfc60b2fac074debc1e6777e9ba4b6c703ed114");
const QString hashSignedOut
    = QStringLiteral("9a2c08d0e8cee584d301ebfe841f0f26773ffa403f35bbc779343623d4bd3b98");
// "用户": non-ASCII, and its first digest byte is below 0x10.
const QString hashChinese
    = QStringLiteral("0d0e1a86b3aa787709b00329fcd32b5baf036c87067c8d6c27a466675cb6b355");

// Doubles as the device-wide key: before activation it comes back unchanged, afterwards it is the
// tail of "folivo.account.<hash>.folivo.collections".
const QString collections = QStringLiteral("folivo.collections");
} // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so a flag or
// consent written by one row cannot reach the next.
class TestAccountSyncStorage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every case starts with empty defaults, nobody signed in and its own root.
    void init()
    {
        // The home comes first because the state root, the defaults file and the bundles folder
        // are all placed below its path.
        m_home = std::make_unique<TestHome>();
        m_root = m_home->path() + QStringLiteral("/data");
        m_signIn = {};
        m_defaults = std::make_unique<Defaults>(m_home->path() + QStringLiteral("/defaults.json"));
        // The callback returns m_signIn as it is at the moment of the call, so signIn() and
        // signOut() take effect without building a new storage. It captures this, which is sound
        // because the fixture outlives m_storage. The root is passed with a trailing slash on
        // purpose: stateRoot() has to give it back without one, or every joined path would contain
        // a double slash.
        m_storage = std::make_unique<AccountSyncStorage>(
            *m_defaults, [this] { return m_signIn; },
            AccountSyncStorage::Locations { m_root + QStringLiteral("/"),
                                            m_home->path() + QStringLiteral("/bundles") });
    }
    void cleanup()
    {
        // Reverse order of init(): the storage was built on *m_defaults, and the defaults file
        // lies inside the home, so each object goes before what it rests on.
        m_storage.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void stateRootIsTheGivenFolder()
    {
        QCOMPARE(storage().stateRoot(), m_root);
        QVERIFY(!storage().stateRoot().endsWith(QLatin1Char('/')));
    }

    void beforeActivationScopeIsDeviceWide_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("signedIn");
        // Null strings make signIn() leave both fields unset, which is the state of a device where
        // nobody has ever signed in.
        QTest::newRow("nobody") << QString() << QString();
        QTest::newRow("signed in u1") << "u1"
                                      << "1";
        // Holds the same values as the row above; the test tells the two apart by tag. One covers
        // a flag that was never written, the other a flag stored as false, and both must count as
        // not activated.
        QTest::newRow("activation flag false") << "u1"
                                               << "1";
    }
    void beforeActivationScopeIsDeviceWide()
    {
        QFETCH(QString, userId);
        QFETCH(QString, signedIn);
        signIn(userId, signedIn);
        if (QByteArray(QTest::currentDataTag()) == "activation flag false")
            m_defaults->setValue(AccountSyncStorage::storageActivatedKey, false);

        QVERIFY(!storage().isStorageActivated());
        QCOMPARE(storage().localBooksDirectory(), m_root + "/localBooks");
        QCOMPARE(storage().threadsDirectory(), m_root + "/threads");
        QCOMPARE(storage().accountScopedDirectory("recently-deleted"),
                 m_root + "/recently-deleted");
        // The key passes through untouched, even one that already ends in a user-like suffix as
        // below. Values written before activation therefore stay readable under their old names.
        QCOMPARE(storage().scopedDefaultsKey(collections), collections);
        QCOMPARE(storage().scopedDefaultsKey("folivo.bookmarks.user-ab"),
                 QStringLiteral("folivo.bookmarks.user-ab"));
    }

    void afterActivationScopeFollowsSignedInUser()
    {
        activate();
        signIn("u1", "1");
        // The prefix is joined to the whole original key, so "folivo." occurs twice in the result.
        QCOMPARE(storage().scopedDefaultsKey(collections),
                 "folivo.account." + hashU1 + ".folivo.collections");
        QCOMPARE(storage().localBooksDirectory(), m_root + "/accounts/" + hashU1 + "/localBooks");
        QCOMPARE(storage().threadsDirectory(), m_root + "/accounts/" + hashU1 + "/threads");

        // Another user: everything moves at once, nothing carried over.
        signIn("u2", "1");
        QCOMPARE(storage().scopedDefaultsKey(collections),
                 "folivo.account." + hashU2 + ".folivo.collections");
        QCOMPARE(storage().localBooksDirectory(), m_root + "/accounts/" + hashU2 + "/localBooks");

        // Signing out gives the signed-out space, separate from every account.
        signOut();
        // With no current user the hash input is the text "signed-out", not an empty id, and the
        // result does not fall back to the device-wide key once storage is activated.
        QCOMPARE(storage().scopedDefaultsKey(collections),
                 "folivo.account." + hashSignedOut + ".folivo.collections");
        QCOMPARE(storage().localBooksDirectory(),
                 m_root + "/accounts/" + hashSignedOut + "/localBooks");
    }

    // A value stored through the scoped key of one user is not seen by the next,
    // nor by the device-wide key.
    void scopedValuesStayWithTheirAccount()
    {
        Defaults &defaults = *m_defaults;
        // Three keys come into play: the plain one holds "device", u1's holds "u1's" and u2's
        // holds "u2's". The first write happens before activate(), so it lands on the plain key
        // although u1 is signed in.
        signIn("u1", "1");
        defaults.setValue(storage().scopedDefaultsKey(collections), "device");
        activate();
        defaults.setValue(storage().scopedDefaultsKey(collections), "u1's");
        signIn("u2", "1");
        // An invalid QVariant means no entry at all: u2 sees neither u1's value nor the device
        // value as a fallback.
        QCOMPARE(defaults.value(storage().scopedDefaultsKey(collections)), QVariant());
        defaults.setValue(storage().scopedDefaultsKey(collections), "u2's");
        signIn("u1", "1");
        // Read after u2 has written, which shows that the second write went to a different key and
        // did not replace u1's value.
        QCOMPARE(defaults.string(storage().scopedDefaultsKey(collections)), QStringLiteral("u1's"));
        QCOMPARE(defaults.string(collections), QStringLiteral("device"));
    }

    // Only the exact text "1" together with a user id makes a current user. Near misses such as
    // "true" or "1 " with a trailing space are not trimmed or converted, and count as signed out.
    void signedInFlagDecidesCurrentUser_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<bool>("counts");
        QTest::newRow("flag 1") << "u1"
                                << "1" << true;
        QTest::newRow("flag 0") << "u1"
                                << "0" << false;
        QTest::newRow("flag absent") << "u1" << QString() << false;
        QTest::newRow("flag true") << "u1"
                                   << "true" << false;
        QTest::newRow("flag with space") << "u1"
                                         << "1 " << false;
        QTest::newRow("flag empty") << "u1"
                                    << "" << false;
        QTest::newRow("no user id") << QString() << "1" << false;
    }
    void signedInFlagDecidesCurrentUser()
    {
        QFETCH(QString, userId);
        QFETCH(QString, signedIn);
        QFETCH(bool, counts);
        signIn(userId, signedIn);
        // Activation is needed for the hash checks below; without it both outcomes would give the
        // same device-wide key and folder.
        activate();
        QCOMPARE(storage().currentUserId(), counts ? std::optional<QString>(userId) : std::nullopt);
        // A user id whose flag does not count is ignored entirely: its data goes to the signed-out
        // space, not to the folder of the id that is present.
        const QString hash = counts ? hashU1 : hashSignedOut;
        QCOMPARE(storage().scopedDefaultsKey(collections),
                 "folivo.account." + hash + ".folivo.collections");
        QCOMPARE(storage().localBooksDirectory(), m_root + "/accounts/" + hash + "/localBooks");
    }

    void activationSwitchesScopeAtOnce()
    {
        signIn("u1", "1");
        // Taken before activation, to be compared with the folder after the flag is set and again
        // after it is removed.
        const QString deviceFolder = storage().localBooksDirectory();
        activate();
        QCOMPARE(storage().localBooksDirectory(), m_root + "/accounts/" + hashU1 + "/localBooks");
        QVERIFY(storage().localBooksDirectory() != deviceFolder);
        // The flag is read at every call, also when it is set by another writer
        // of the same store in a later process (here: written as stored text).
        m_defaults->remove(AccountSyncStorage::storageActivatedKey);
        // Removing the flag brings back the very same device folder, so neither the flag nor the
        // path may be cached inside the storage.
        QCOMPARE(storage().localBooksDirectory(), deviceFolder);
    }

    // This lookup takes the id as an argument, so neither the flag nor the signed-in user may
    // influence it: asking for u1 while u2 is signed in still gives u1's folder.
    void accountDirectoryIgnoresActivation()
    {
        const QString expected = m_root + "/accounts/" + hashU1;
        QCOMPARE(storage().accountDirectory("u1"), expected);
        activate();
        signIn("u2", "1");
        QCOMPARE(storage().accountDirectory("u1"), expected);
    }

    void accountHashIsFullLowerCaseHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hash");
        QTest::newRow("ascii") << "u1" << hashU1;
        QTest::newRow("placeholder") << "signed-out" << hashSignedOut;
        // Guards two things at once: the text must be hashed as UTF-8, and each byte must be
        // written as two digits. The first byte, 0x0d, has to appear as "0d"; written as "d" it
        // would shorten the result to 63 characters.
        QTest::newRow("utf-8, leading zero byte") << QStringLiteral("用户") << hashChinese;
    }
    void accountHashIsFullLowerCaseHex()
    {
        QFETCH(QString, text);
        QFETCH(QString, hash);
        QCOMPARE(AccountSyncStorage::sha256Hex(text), hash);
        // SHA-256 gives 32 bytes, and two hex digits for each make 64 characters.
        QCOMPARE(AccountSyncStorage::sha256Hex(text).size(), 64);
    }

    void userIdNeverAppearsInPathsOrKeys()
    {
        // An id that would climb out of the accounts folder if it were joined to the path as it
        // is. Hashing turns it into plain hex digits, so separators and dots in an id cannot shape
        // the path.
        const QString userId = QStringLiteral("../../etc/u1");
        signIn(userId, "1");
        activate();
        const QString folder = storage().localBooksDirectory();
        const QString key = storage().scopedDefaultsKey(collections);
        QVERIFY(!folder.contains(userId));
        QVERIFY(!key.contains(userId));
        QVERIFY(folder.startsWith(m_root + "/accounts/"));
        // cleanPath() resolves ".." and drops doubled or trailing slashes, so an unchanged result
        // means that the folder contains none of these.
        QCOMPARE(QDir::cleanPath(folder), folder);
    }

    void unsafeFolderNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "localBooks" << true;
        QTest::newRow("dash dot underscore") << "recently-deleted.v2_x" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        // Refused although it would not leave the folder: two dots in a row are rejected wherever
        // they stand, while single dots inside a name are accepted.
        QTest::newRow("inner dot dot") << "a..b" << false;
        QTest::newRow("parent path") << "../x" << false;
        QTest::newRow("separator") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("absolute") << "/etc" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("non-ASCII") << QStringLiteral("书") << false;
        // The NUL is appended as a QChar because a plain C string would end at it, and the row
        // would then test just "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << false;
        // These two rows pin the length limit: 255 characters still pass, 256 do not.
        QTest::newRow("255 chars") << QString(255, 'a') << true;
        QTest::newRow("256 chars") << QString(256, 'a') << false;
    }
    void unsafeFolderNamesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(AccountSyncStorage::isSafePathComponent(name), safe);
        // A refused name must give no folder in either scope. Nobody is signed in here, so the
        // activated round uses the signed-out space.
        for (bool activated : { false, true }) {
            m_defaults->setValue(AccountSyncStorage::storageActivatedKey, activated);
            const std::optional<QString> folder = storage().accountScopedDirectory(name);
            QCOMPARE(folder.has_value(), safe);
            if (folder)
                QVERIFY(folder->endsWith(QLatin1Char('/') + name));
        }
    }

    // The columns value, allowed and hasStored belong to three different questions: the consent
    // stored for u1, whether the current user may sync, and whether the current user has an
    // explicit choice on record. Without a stored bool the answer is yes, so only a real false
    // pauses syncing.
    void syncConsent_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("hasStored");
        // u1 has a stored false, yet syncing is allowed and no choice is reported, because with
        // nobody signed in u1's consent is not the current user's.
        QTest::newRow("nobody signed in") << false << QVariant(false) << false << true << false;
        QTest::newRow("absent") << true << QVariant() << true << true << false;
        QTest::newRow("true") << true << QVariant(true) << true << true << true;
        QTest::newRow("paused") << true << QVariant(false) << false << false << false;
        // A value of the wrong type is treated as absent: the string "no" neither pauses syncing
        // nor counts as a stored choice.
        QTest::newRow("not a bool")
            << true << QVariant(QStringLiteral("no")) << true << true << false;
    }
    void syncConsent()
    {
        QFETCH(bool, signedIn);
        QFETCH(QVariant, stored);
        QFETCH(bool, value);
        QFETCH(bool, allowed);
        QFETCH(bool, hasStored);
        if (signedIn)
            signIn("u1", "1");
        // The consent key carries the user's hash but not the "folivo.account." prefix, and it is
        // built by a static function from the id alone, without regard to activation.
        QCOMPARE(AccountSyncStorage::syncConsentKey("u1"), "folivo.accountSync.consent." + hashU1);
        // Written under u1's key in every row, including the one where nobody is signed in.
        m_defaults->setValue(AccountSyncStorage::syncConsentKey("u1"), stored);
        QCOMPARE(AccountSyncStorage::syncConsentValue("u1", *m_defaults), value);
        QCOMPARE(storage().isSyncAllowedForCurrentUser(), allowed);
        QCOMPARE(storage().hasStoredSyncConsent(), hasStored);
    }

    void bundlesRootIsCreated()
    {
        // The test creates no such folder itself, so callers may rely on the returned path being
        // an existing directory.
        const QString root = storage().bundlesRootPath();
        QCOMPARE(root, m_home->path() + "/bundles");
        QVERIFY(QFileInfo(root).isDir());
    }

private:
    // Valid between init() and cleanup() only; outside them the pointer is empty.
    AccountSyncStorage &storage() { return *m_storage; }
    // A null argument leaves its field unset, which is how the tables express an absent id or
    // flag; any other text is stored exactly as given.
    void signIn(const QString &userId, const QString &signedIn)
    {
        // Cleared first, so that a null argument cannot leave the previous user's id or flag in
        // place.
        m_signIn = {};
        if (!userId.isNull())
            m_signIn.userId = userId;
        if (!signedIn.isNull())
            m_signIn.signedIn = signedIn;
    }
    void signOut() { m_signIn = {}; }
    // Writes the flag straight into the defaults, not through the storage, which has to notice it
    // on its next call.
    void activate() { m_defaults->setValue(AccountSyncStorage::storageActivatedKey, true); }

    // Declared in the order of dependence, so default destruction also takes the storage first and
    // the home last.
    std::unique_ptr<TestHome> m_home;
    QString m_root;
    AccountSyncStorage::SignInState m_signIn;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<AccountSyncStorage> m_storage;
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccountSyncStorage)
#include "tst_AccountSyncStorage.moc"
