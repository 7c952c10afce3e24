// The reader's position per book: when a recorded position is written and
// handed on, the pull's time limit, and the offer of another device's
// position.

#include "LibraryTestRoot.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"

#include <QCoroTask>
#include <QTest>

#include <cmath>
#include <limits>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

const QString book = QStringLiteral("user-book");

class RecordingEngine : public ReadingProgress::Engine
{
public:
    void recordBookUserData(const QString &bookId) override { recorded << bookId; }
    // Ends when finishPull() is called (or at once when `instant`).
    QCoro::Task<void> pullIfEnabled() override
    {
        ++pulls;
        if (instant)
            co_return;
        co_await m_release.sleepFor(std::chrono::hours(1), m_token);
    }
    void finishPull() { m_token.cancel(); }

    QStringList recorded;
    int pulls = 0;
    bool instant = false;

private:
    ManualClock m_release;
    CancellationToken m_token;
};

} // namespace

class tst_ReadingProgress : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LibraryTestRoot> root;
    RecordingEngine *engine = nullptr;

    ReadingProgress &progress() { return root->services().readingProgress; }
    Defaults &defaults() { return root->defaults(); }
    QString key(const QString &field) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + book
                                                 + QLatin1Char('.') + field);
    }
    // The engine writes a position taken from the account this way.
    void writeRemote(const QString &unit, double pct, const QString &device)
    {
        defaults().setValue(key("unitUid"), unit);
        defaults().setValue(key("pct"), pct);
        defaults().setValue(key("updatedAt"), clock->now().addSecs(-60));
        defaults().setValue(key("deviceName"), device);
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<ManualClock>();
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        root = std::make_unique<LibraryTestRoot>(options);
        root->signIn(QStringLiteral("reader"));
        root->activateAccountStorage();
        engine = new RecordingEngine;
        progress().setEngine(engine);
    }
    void cleanup()
    {
        progress().setEngine(nullptr);
        delete engine;
        root.reset();
        clock.reset();
    }

    // Each step: "begin", "push", or "record <unit>"; what is stored after
    // the steps, and how many times the book was handed on.
    void writesAndHandsOnOnlyNewUnits_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expectedUnit");
        QTest::addColumn<int>("expectedWrites");
        QTest::addColumn<int>("expectedHandOns");

        QTest::newRow("same unit twice, one write")
            << QString() << QStringList { "begin", "record u2", "record u2", "push" } << "u2" << 1
            << 1;
        QTest::newRow("the baseline unit writes nothing")
            << "u1" << QStringList { "begin", "record u1", "push" } << "u1" << 0 << 0;
        // The window left or the book closed saves the same unit again: the
        // reader did not move, so nothing new is written or handed on.
        QTest::newRow("after a push the same unit writes nothing")
            << "u1" << QStringList { "begin", "record u2", "push", "record u2", "push" } << "u2"
            << 1 << 1;
        QTest::newRow("after a push the baseline unit is not")
            << "u1" << QStringList { "begin", "record u2", "push", "record u1", "push" } << "u1"
            << 2 << 2;
        QTest::newRow("never begun: the first record writes")
            << "u1" << QStringList { "record u1", "push" } << "u1" << 1 << 1;
        QTest::newRow("begun with nothing stored")
            << QString() << QStringList { "begin", "record u1" } << "u1" << 1 << 0;
        QTest::newRow("a push of a clean book hands nothing on")
            << "u1" << QStringList { "begin", "push", "push" } << "u1" << 0 << 0;
    }
    void writesAndHandsOnOnlyNewUnits()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, steps);
        QFETCH(QString, expectedUnit);
        QFETCH(int, expectedWrites);
        QFETCH(int, expectedHandOns);
        if (!stored.isNull())
            defaults().setValue(key("unitUid"), stored);
        int writes = 0;
        QDateTime lastWrite = defaults().date(key("updatedAt"));
        for (const QString &step : std::as_const(steps)) {
            clock->advance(1s);
            if (step == QLatin1String("begin")) {
                progress().beginReadingProgress(book);
            } else if (step == QLatin1String("push")) {
                progress().pushReadingProgressIfDirty(book);
            } else {
                progress().recordLocalReadingProgress(book, step.section(' ', 1), 0.5);
            }
            const QDateTime written = defaults().date(key("updatedAt"));
            if (written != lastWrite) {
                ++writes;
                lastWrite = written;
                QCOMPARE(written, clock->now());
            }
        }
        QCOMPARE(defaults().string(key("unitUid")), expectedUnit);
        QCOMPARE(writes, expectedWrites);
        QCOMPARE(engine->recorded.size(), expectedHandOns);
    }

    void beforeActivationNothingIsHandedOn()
    {
        root->activateAccountStorage(false);
        progress().beginReadingProgress(book);
        progress().recordLocalReadingProgress(book, QStringLiteral("u1"), 0.1);
        QVERIFY(progress().isDirty(book));
        progress().pushReadingProgressIfDirty(book);
        QVERIFY(!progress().isDirty(book));
        QVERIFY(engine->recorded.isEmpty());
        // The device-wide key, unscoped.
        QCOMPARE(defaults().string(QStringLiteral("folivo.progress.") + book + ".unitUid"),
                 QStringLiteral("u1"));
        // The pull is the trigger's, inert: it ends at once.
        QCoro::waitFor(progress().pullRemoteProgress(book));
        QCOMPARE(engine->pulls, 0);
    }

    void storedFractionsAreHeldToTheBook_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("read");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("negative") << -1.0 << 0.0;
        QTest::newRow("huge") << 1e9 << 1.0;
        QTest::newRow("plain") << 0.25 << 0.25;
    }
    void storedFractionsAreHeldToTheBook()
    {
        QFETCH(double, stored);
        QFETCH(double, read);
        defaults().setValue(key("pct"), stored);
        QCOMPARE(progress().storedPct(book), read);
        // And so is one recorded.
        progress().recordLocalReadingProgress(book, QStringLiteral("u9"), stored);
        QCOMPARE(defaults().real(key("pct"), -5), read);
    }

    void thePullIsLimitedOnTheClock()
    {
        // A pull that does not end: the wait ends after 1.2 s on the clock.
        bool ended = false;
        auto waiting = [&]() -> QCoro::Task<void> {
            co_await progress().pullRemoteProgress(book);
            ended = true;
        };
        waiting();
        QCOMPARE(engine->pulls, 1);
        clock->advance(1199ms);
        QCoreApplication::processEvents();
        QVERIFY(!ended);
        clock->advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);

        // A pull that ends first ends the wait without the clock.
        ended = false;
        waiting();
        QCOMPARE(engine->pulls, 2);
        engine->finishPull();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
    }

    void anotherDevicesPositionIsOffered()
    {
        defaults().setValue(key("unitUid"), QStringLiteral("page-3"));
        progress().beginReadingProgress(book);
        QVERIFY(!progress().remoteProgressOffer(book));
        // The pull brought page 12 from the other device.
        writeRemote(QStringLiteral("page-12"), 0.427, QStringLiteral("Studio"));
        const std::optional<RemoteProgressPrompt> offer = progress().remoteProgressOffer(book);
        QVERIFY(offer);
        QCOMPARE(offer->unitUid, QStringLiteral("page-12"));
        QCOMPARE(offer->deviceName, QStringLiteral("Studio"));
        QCOMPARE(offer->pct, 0.427);
        QCOMPARE(offer->page(), 12);

        // "Go to": the position is kept and not offered again, nor handed on.
        clock->advance(5s);
        progress().acceptRemoteProgress(true, *offer);
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("page-12"));
        QCOMPARE(defaults().date(key("updatedAt")), offer->updatedAt);
        QVERIFY(!progress().remoteProgressOffer(book));
        progress().recordLocalReadingProgress(book, QStringLiteral("page-12"), 0.427);
        progress().pushReadingProgressIfDirty(book);
        QVERIFY(engine->recorded.isEmpty());
    }

    void ignoringKeepsThisReadersPosition()
    {
        defaults().setValue(key("unitUid"), QStringLiteral("u3"));
        progress().beginReadingProgress(book);
        writeRemote(QStringLiteral("u40"), 0.4, QStringLiteral("Laptop"));
        const std::optional<RemoteProgressPrompt> offer = progress().remoteProgressOffer(book);
        QVERIFY(offer);
        progress().dismissRemoteProgress(*offer);
        QCOMPARE(defaults().date(key("updatedAt")), offer->updatedAt);
        QVERIFY(!progress().remoteProgressOffer(book));
        // This computer keeps its place for the next opening; the account's
        // position stays the other device's. The reader, still at u3, saves
        // it again: it did not move, nothing is handed on.
        QCOMPARE(progress().placeHere(book)->unitUid, QStringLiteral("u3"));
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("u40"));
        clock->advance(1s);
        progress().recordLocalReadingProgress(book, QStringLiteral("u3"), 0.03);
        progress().pushReadingProgressIfDirty(book);
        QVERIFY(engine->recorded.isEmpty());
        // Opened again: this computer's place, and no offer.
        progress().beginReadingProgress(book);
        QCOMPARE(progress().placeHere(book)->unitUid, QStringLiteral("u3"));
        QVERIFY(!progress().remoteProgressOffer(book));
    }

    // "Ignore" on a book never read here: the place the reader shows (its
    // start) is this computer's from then on.
    void ignoringOnABookNeverReadHereKeepsItsStart()
    {
        progress().beginReadingProgress(book);
        writeRemote(QStringLiteral("u40"), 0.4, QStringLiteral("Laptop"));
        const std::optional<RemoteProgressPrompt> offer = progress().remoteProgressOffer(book);
        QVERIFY(offer);
        progress().dismissRemoteProgress(*offer, ReadingPlace { QStringLiteral("u1"), 0, -1, {} });
        progress().beginReadingProgress(book);
        QCOMPARE(progress().placeHere(book)->unitUid, QStringLiteral("u1"));
        QVERIFY(!progress().remoteProgressOffer(book));
        QVERIFY(engine->recorded.isEmpty());
    }

    // Only reading moves the position: another device's later position
    // stays while this reader, which did not move, leaves the window; a jump
    // is not handed on, reading on from it is.
    void onlyReadingMovesThePosition()
    {
        defaults().setValue(key("unitUid"), QStringLiteral("u11"));
        defaults().setValue(key("pct"), 0.11);
        defaults().setValue(key("updatedAt"), clock->now().addSecs(-600));
        progress().beginReadingProgress(book);
        writeRemote(QStringLiteral("u15"), 0.15, QStringLiteral("Laptop"));
        clock->advance(1s);
        progress().recordLocalReadingProgress(book, QStringLiteral("u11"), 0.11); // deactivated
        progress().pushReadingProgressIfDirty(book);
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("u15"));
        QVERIFY(engine->recorded.isEmpty());

        progress().recordJumpPosition(book, QStringLiteral("u40"), 0.4, 12); // a citation
        progress().pushReadingProgressIfDirty(book); // and closed
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("u15"));
        QVERIFY(engine->recorded.isEmpty());
        // It is where the book reopens here, with the page's first character.
        QVERIFY(progress().holdsJump(book));
        QCOMPARE(progress().placeHere(book)->unitUid, QStringLiteral("u40"));
        QCOMPARE(progress().placeHere(book)->offset, 12);

        clock->advance(1s);
        progress().recordLocalReadingProgress(book, QStringLiteral("u41"), 0.41); // read on
        progress().pushReadingProgressIfDirty(book);
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("u41"));
        QCOMPARE(defaults().date(key("updatedAt")), clock->now());
        QCOMPARE(engine->recorded, QStringList { book });
    }

    // A jump's place read there (a turn within its paragraph, or a stay) is
    // handed on; a book stored before this computer kept its own place
    // reopens at the stored position, and its pct outside 0..1 is held.
    void aJumpsPlaceReadThereIsHandedOn()
    {
        defaults().setValue(key("unitUid"), QStringLiteral("u11"));
        defaults().setValue(key("pct"), 7.0);
        QCOMPARE(progress().placeHere(book)->unitUid, QStringLiteral("u11"));
        QCOMPARE(progress().placeHere(book)->pct, 1.0);
        QCOMPARE(progress().placeHere(book)->offset, -1);
        progress().beginReadingProgress(book);
        progress().recordJumpPosition(book, QStringLiteral("u40"), 0.4);
        progress().pushReadingProgressIfDirty(book);
        QVERIFY(engine->recorded.isEmpty());
        clock->advance(20s);
        progress().recordLocalReadingProgress(book, QStringLiteral("u40"), 0.4, 300);
        progress().pushReadingProgressIfDirty(book);
        QCOMPARE(defaults().string(key("unitUid")), QStringLiteral("u40"));
        QCOMPARE(engine->recorded, QStringList { book });
        QVERIFY(!progress().holdsJump(book));
        QCOMPARE(progress().placeHere(book)->offset, 300);
    }

    // The offer names a place worth going to: never the book's start, never
    // one recorded no later than this reader's own position.
    void offersOnlyALaterPlace_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("pct");
        QTest::addColumn<int>("secondsAfterOwn");
        QTest::addColumn<bool>("offered");
        QTest::newRow("later and ahead") << "u50" << 0.5 << 30 << true;
        QTest::newRow("later and behind") << "u5" << 0.05 << 30 << true;
        QTest::newRow("0 %") << "u0" << 0.004 << 30 << false;
        QTest::newRow("behind at the same time") << "u5" << 0.05 << 0 << false;
        QTest::newRow("ahead but earlier") << "u50" << 0.5 << -30 << false;
        QTest::newRow("page 1 of a PDF is a page, not 0 %") << "page-1" << 0.0 << 30 << true;
    }
    void offersOnlyALaterPlace()
    {
        QFETCH(QString, unit);
        QFETCH(double, pct);
        QFETCH(int, secondsAfterOwn);
        QFETCH(bool, offered);
        const QDateTime own = clock->now().addSecs(-100);
        defaults().setValue(key("unitUid"), QStringLiteral("u20"));
        defaults().setValue(key("pct"), 0.2);
        defaults().setValue(key("updatedAt"), own);
        progress().beginReadingProgress(book);
        defaults().setValue(key("unitUid"), unit);
        defaults().setValue(key("pct"), pct);
        defaults().setValue(key("updatedAt"), own.addSecs(secondsAfterOwn));
        defaults().setValue(key("deviceName"), QStringLiteral("Laptop"));
        QCOMPARE(progress().remoteProgressOffer(book).has_value(), offered);
    }

    void ownPositionsAreNotOffered()
    {
        progress().beginReadingProgress(book);
        // A name left by an earlier remote position, then this reader moves.
        defaults().setValue(key("deviceName"), QStringLiteral("Laptop"));
        progress().recordLocalReadingProgress(book, QStringLiteral("u5"), 0.05);
        QVERIFY(!progress().remoteProgressOffer(book));
        // Without a device name nothing is offered either.
        progress().beginReadingProgress(book);
        defaults().remove(key("deviceName"));
        defaults().setValue(key("unitUid"), QStringLiteral("u6"));
        QVERIFY(!progress().remoteProgressOffer(book));
    }

    void cloudPendingKeysAreCleared()
    {
        for (const QString &field : ReadingProgressKeys::cloudPendingFields)
            defaults().setValue(key("cloudPending." + field), QStringLiteral("x"));
        progress().beginReadingProgress(book);
        for (const QString &field : ReadingProgressKeys::cloudPendingFields)
            QVERIFY(!defaults().contains(key("cloudPending." + field)));
    }

    void promptTexts_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("pct");
        QTest::addColumn<QString>("text");
        QTest::newRow("page") << "page-12" << 0.5 << "Read to page 12 in Studio, jump there?";
        QTest::newRow("page with letters")
            << "page-12a" << 0.427 << "Read to 42% in Studio, jump there?";
        QTest::newRow("bare prefix") << "page-" << 0.1 << "Read to 10% in Studio, jump there?";
        QTest::newRow("unit") << "u-77" << 0.427 << "Read to 42% in Studio, jump there?";
        QTest::newRow("never rounded up") << "u-1" << 0.999 << "Read to 99% in Studio, jump there?";
        QTest::newRow("past 64 bits")
            << "page-99999999999999999999" << 0.5 << "Read to 50% in Studio, jump there?";
        QTest::newRow("NaN") << "u" << std::numeric_limits<double>::quiet_NaN()
                             << "Read to 0% in Studio, jump there?";
        QTest::newRow("negative") << "u" << -1.0 << "Read to 0% in Studio, jump there?";
        QTest::newRow("huge") << "u" << 1e9 << "Read to 100% in Studio, jump there?";
    }
    void promptTexts()
    {
        QFETCH(QString, unit);
        QFETCH(double, pct);
        QFETCH(QString, text);
        RemoteProgressPrompt prompt;
        prompt.bookId = book;
        prompt.deviceName = QStringLiteral("Studio");
        prompt.unitUid = unit;
        prompt.pct = pct;
        QCOMPARE(prompt.messageText(), text);
    }
};

QTEST_GUILESS_MAIN(tst_ReadingProgress)
#include "tst_ReadingProgress.moc"
