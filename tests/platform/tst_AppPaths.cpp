/*
 * Checks that the application's folders follow the FOLIVO_HOME variable, are created on request
 * with access for the owner alone, and fall back to the user's standard folders when the variable
 * is unset. Each test makes its own TestHome, which points the variable at a separate folder and
 * restores the former value when it goes out of scope. The paths are worked out anew at each call,
 * so the order of changing the variable and asking for a path matters throughout.
 */
#include "TestHome.h"
#include "platform/AppPaths.h"

#include <QStandardPaths>
#include <QTest>

using namespace folivo;

class TestAppPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyLocationFollowsHome()
    {
        TestHome home;
        QCOMPARE(AppPaths::homeOverride(), QDir(home.path()).absolutePath());
        const QStringList dirs { AppPaths::dataDir(), AppPaths::cacheDir(), AppPaths::configDir(),
                                 AppPaths::tempDir(), AppPaths::keychainTestDir() };
        for (const QString &dir : dirs) {
            // The slash is part of the prefix so that a sibling such as "/tmp/ab" does not pass as
            // lying below "/tmp/a".
            QVERIFY2(dir.startsWith(home.path() + QLatin1Char('/')), qPrintable(dir));
            QVERIFY(QFileInfo(dir).isDir());
        }
        // A set drops duplicates, so equal sizes mean that no two locations share a folder.
        QCOMPARE(QSet<QString>(dirs.begin(), dirs.end()).size(), dirs.size());
    }

    // The folders are the user's alone, a home the application makes too;
    // one it did not make keeps its modes.
    void foldersAreTheUsersAlone()
    {
        TestHome home;
        // Neither level exists yet, so the application has to create the home itself and is
        // answerable for its modes too.
        const QString made = home.path() + QStringLiteral("/made/profile");
        qputenv("FOLIVO_HOME", made.toUtf8());
        const QStringList dirs { AppPaths::dataDir(),         AppPaths::cacheDir(),
                                 AppPaths::configDir(),       AppPaths::tempDir(),
                                 AppPaths::keychainTestDir(), made };
        // Switched back before the checks, because the data folder used further down must be the
        // one in the outer home.
        qputenv("FOLIVO_HOME", home.path().toUtf8());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        for (const QString &dir : dirs) {
            const QFileInfo info(dir);
            QVERIFY2(info.isDir(), qPrintable(dir));
            QVERIFY2(!(info.permissions() & others), qPrintable(dir));
            // Execute permission on a directory is what lets the owner enter it, so closing the
            // folders to others must not take it away.
            QVERIFY(info.permissions() & QFile::ExeOwner);
        }

        // A data folder left open by an earlier version is closed.
        QFile::setPermissions(AppPaths::dataDir(), QFile::Permissions(0x7755));
        // The dataDir() call inside this check does the closing; the modes are read after it
        // returns. 0x7755 had given group and others read and execute.
        QVERIFY(!(QFileInfo(AppPaths::dataDir()).permissions() & others));

        const QString shared = home.path() + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(shared));
        QFile::setPermissions(shared, QFile::Permissions(0x7755));
        qputenv("FOLIVO_HOME", shared.toUtf8());
        // Called for its effect alone: it sets up the data folder inside a home that already
        // exists with open modes.
        AppPaths::dataDir();
        qputenv("FOLIVO_HOME", home.path().toUtf8());
        QVERIFY(QFileInfo(shared).permissions() & QFile::ReadOther);
    }

    void aNewHomeMovesEverything()
    {
        TestHome first;
        const QString firstData = AppPaths::dataDir();
        {
            TestHome second;
            QVERIFY(AppPaths::dataDir() != firstData);
            QVERIFY(AppPaths::dataDir().startsWith(second.path()));
        }
        // The inner TestHome has ended and put the outer path back, so the first folder is found
        // again.
        QCOMPARE(AppPaths::dataDir(), firstData);
    }

    void relativeHomeBecomesAbsolute()
    {
        TestHome home;
        const QString previous = QDir::currentPath();
        // A relative home is resolved against the current directory at the time of the call, so
        // the directory is changed before dataDir() is asked.
        QDir::setCurrent(home.path());
        qputenv("FOLIVO_HOME", "relative/profile");
        const QString data = AppPaths::dataDir();
        // Directory and variable are restored before the checks, since a failing check returns
        // from the function at once and would leave the whole process in the changed directory.
        QDir::setCurrent(previous);
        qputenv("FOLIVO_HOME", home.path().toUtf8());
        QVERIFY(QDir::isAbsolutePath(data));
        QCOMPARE(data, QDir(home.path()).absoluteFilePath("relative/profile/data"));
    }

    void withoutHomeTheUsersFoldersAreUsed()
    {
        TestHome home; // restores the variable afterwards
        qunsetenv("FOLIVO_HOME");
        QStandardPaths::setTestModeEnabled(true); // keeps the real user folders untouched
        const QString data = AppPaths::dataDir();
        const QString config = AppPaths::configDir();
        // Test mode applies to the whole process, so it is switched off before any check can
        // return early.
        QStandardPaths::setTestModeEnabled(false);
        QVERIFY(AppPaths::homeOverride().isEmpty());
        QVERIFY(data.endsWith("/folivo"));
        QVERIFY(config.endsWith("/folivo"));
        // The same last component is used for both, so this confirms that they sit below different
        // parents.
        QVERIFY(data != config);
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_AppPaths.moc"
