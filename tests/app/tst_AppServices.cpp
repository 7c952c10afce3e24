#include "TestServices.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "app/AppServices.h"
#include "design/DesignKeys.h"
#include "design/ThemeManager.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace folivo;

class TestAppServices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The root keeps its state under the home it was built over, saves its
    // preferences when it goes, and the next root over the same home reads them.
    void stateLivesUnderTheHomeAndOutlivesTheRoot()
    {
        TestHome home;
        {
            TestServices services(home);
            QCOMPARE(services->defaults().filePath(), AppPaths::defaultsFile());
            QVERIFY(services->defaults().filePath().startsWith(home.path()));
            services->defaults().setValue(QStringLiteral("folivo.kept"), true);
        }
        TestServices again(home);
        QVERIFY(again->defaults().boolean(QStringLiteral("folivo.kept")));
        // The design services are built over the root's own store.
        QCOMPARE(again->themes().skinRawValue(),
                 again->defaults().string(DesignKeys::selectedSkin.name));
    }

    // Two roots share nothing: a post on one reaches no observer of the other,
    // and credentials saved through one are not seen by the other.
    void rootsAreIndependent()
    {
        TestServices first;
        TestServices second;
        int heardByFirst = 0;
        int heardBySecond = 0;
        first->notifications().addObserver(QStringLiteral("n"), nullptr,
                                           [&](const Notification &) { ++heardByFirst; });
        second->notifications().addObserver(QStringLiteral("n"), nullptr,
                                            [&](const Notification &) { ++heardBySecond; });
        second->notifications().post(QStringLiteral("n"));
        QCOMPARE(heardByFirst, 0);
        QCOMPARE(heardBySecond, 1);

        QCOMPARE(first->keychain().saveString(QStringLiteral("u-1"), Keychain::userIdKey),
                 KeychainStatus::Success);
        QCOMPARE(first->keychain().readString(Keychain::userIdKey), QStringLiteral("u-1"));
        QCOMPARE(second->keychain().readString(Keychain::userIdKey), std::nullopt);
        QCOMPARE(first.keychainBackend().keys(first->keychain().service()),
                 QStringList { Keychain::userIdKey });
        QVERIFY(&first->network() != &second->network());
    }

    // Whoever builds the root chooses the clock; without one it is the system's.
    void theBuilderChoosesTheClock()
    {
        TestServices manual(TestServices::Options { .manualClock = true });
        QCOMPARE(&manual->clock(), static_cast<Clock *>(&manual.manualClock()));
        const QDateTime start = manual->clock().now();
        manual.manualClock().advance(std::chrono::seconds(90));
        QCOMPARE(manual->clock().now(), start.addSecs(90));

        TestServices real;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVERIFY(real->clock().now() >= before.addSecs(-1));
    }

    // Code not yet handed its collaborators reaches the living root's
    // instances through the process-wide accessors, and nothing of a root
    // stays reachable after it is gone.
    void processWideAccessorsAnswerTheLivingRoot()
    {
        TestHome outside;
        QString rootFile;
        {
            TestServices services;
            rootFile = services->defaults().filePath();
            QCOMPARE(&Defaults::standard(), &services->defaults());
            QCOMPARE(&Keychain::shared(), &services->keychain());
            QCOMPARE(&NotificationCenter::shared(), &services->notifications());
        }
        QVERIFY(Defaults::standard().filePath().startsWith(outside.path()));
        QVERIFY(Defaults::standard().filePath() != rootFile);
    }
};

QTEST_GUILESS_MAIN(TestAppServices)
#include "tst_AppServices.moc"
