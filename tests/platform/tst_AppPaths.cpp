#include "TestHome.h"
#include "platform/AppPaths.h"

#include <QTest>

class TestAppPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyLocationFollowsHome()
    {
        TestHome home;
        const QStringList dirs{AppPaths::dataDir(), AppPaths::cacheDir(), AppPaths::configDir(),
                               AppPaths::tempDir()};
        for (const QString &dir : dirs) {
            QVERIFY2(dir.startsWith(home.path() + QLatin1Char('/')), qPrintable(dir));
            QVERIFY(QFileInfo(dir).isDir());
        }
        QCOMPARE(QSet<QString>(dirs.begin(), dirs.end()).size(), dirs.size());
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_AppPaths.moc"
