// The Digest badge's state from the facts of a book.
#include "cloud/processing/TongduGridBadge.h"

#include <QTest>

using namespace folivo;
using State = TongduGridBadge::BadgeState;
using Facts = TongduGridBadge::Facts;

// Lets Facts travel in a QVariant, which addColumn<Facts>() and QFETCH need. The macro specialises
// a Qt template, so it stands at global scope with the full name.
Q_DECLARE_METATYPE(folivo::TongduGridBadge::Facts)

class tst_TongduGridBadge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One breath from 0.4 to 1.0 and back every 2.4 s.
    void breathing_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("opacity");
        // The rows fit 0.7 + 0.3 · sin(2π · t / 2.4), so the breath starts at its middle value and
        // not at an end: 0.6 s is a quarter turn and gives 1.0, 1.8 s gives 0.4, and 3.0 s is 0.6
        // s one period later.
        QTest::newRow("start") << 0.0 << 0.7;
        QTest::newRow("full") << 0.6 << 1.0;
        QTest::newRow("half way back") << 1.2 << 0.7;
        QTest::newRow("faintest") << 1.8 << 0.4;
        QTest::newRow("next breath") << 3.0 << 1.0;
    }
    void breathing()
    {
        QFETCH(double, seconds);
        QFETCH(double, opacity);
        // The opacity is a computed floating-point value, so it is compared within a tolerance.
        QVERIFY(qAbs(TongduGridBadge::breathingOpacity(seconds) - opacity) < 1e-9);
    }

    void badgeState_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<int>("state");
        // Starts from a readable book and lets a row change just the facts it is about. An
        // accountReady left unset means that the account has no record, which is different from
        // false.
        const auto facts = [](auto change) {
            Facts f;
            f.readable = true;
            change(f);
            return f;
        };
        QTest::newRow("nothing known") << facts([](Facts &) {}) << int(State::hidden);
        // For a readable book the local index decides first; neither the failure nor the account
        // is allowed to change ready.
        QTest::newRow("a local index beats a failure and the account's no") << facts([](Facts &f) {
            f.vectorsReady = true;
            f.failed = true;
            f.accountReady = false;
        }) << int(State::ready);
        QTest::newRow("not here: the account's yes") << facts([](Facts &f) {
            f.readable = false;
            f.vectorsReady = true;
            f.accountReady = true;
        }) << int(State::ready);
        // For a book that is not readable here the account's answer outranks the local index, the
        // reverse of the row for a readable book.
        QTest::newRow("not here: the account's no, even with a local index") << facts([](Facts &f) {
            f.readable = false;
            f.vectorsReady = true;
            f.accountReady = false;
        }) << int(State::pending);
        QTest::newRow("not here, no account record: local rules")
            << facts([](Facts &f) { f.readable = false; }) << int(State::hidden);
        QTest::newRow("not here, no record, failed") << facts([](Facts &f) {
            f.readable = false;
            f.failed = true;
        }) << int(State::failed);
        // Work in flight outranks both a failure and the account's yes. With inFlight unset the
        // same two facts give failed, as the next row shows.
        QTest::newRow("processing shows even when the account is ready") << facts([](Facts &f) {
            f.inFlight = true;
            f.failed = true;
            f.accountReady = true;
        }) << int(State::processing);
        QTest::newRow("a failure outlasts the account's yes") << facts([](Facts &f) {
            f.failed = true;
            f.accountReady = true;
        }) << int(State::failed);
        QTest::newRow("complete recognised pages wait")
            << facts([](Facts &f) { f.ocrComplete = true; }) << int(State::pending);
        QTest::newRow("an eligible book waits")
            << facts([](Facts &f) { f.eligible = true; }) << int(State::pending);
        QTest::newRow("the account's yes makes waiting ready") << facts([](Facts &f) {
            f.eligible = true;
            f.accountReady = true;
        }) << int(State::ready);
        // Without the account's no this is the "nothing known" row, which is hidden.
        QTest::newRow("the account's no makes hidden pending")
            << facts([](Facts &f) { f.accountReady = false; }) << int(State::pending);
    }
    void badgeState()
    {
        QFETCH(Facts, facts);
        QFETCH(int, state);
        // Compared as int because the state column is stored as int.
        QCOMPARE(int(TongduGridBadge::badgeState(facts)), state);
    }
};

// The functions under test are static and work on plain values, so no application object is made.
QTEST_APPLESS_MAIN(tst_TongduGridBadge)
#include "tst_TongduGridBadge.moc"
