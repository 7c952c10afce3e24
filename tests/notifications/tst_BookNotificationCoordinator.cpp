/*
 * Checks notification handling at three depths: static decision and text functions fed from data
 * tables, whole deliveries that reach a test notification server, and the primer run on a manual
 * clock. The delivery tests set the state the coordinator consults (ready and deleted books,
 * foreground, signed-in user, stored switches), send a result, then compare what the server saw.
 * There, notified keeps growing with each post, while shown holds only what is still open, so a
 * replacement raises the first and not the second. Posts and closes pass through the event loop,
 * so expected changes are polled for, and a fixed wait is used where the point is that nothing
 * further happens.
 */
#include "EventLoopWait.h"
#include "NotificationFixture.h"

#include "notifications/NotificationPrimer.h"
#include "notifications/PushNotificationPrefs.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Job start times are counted from here. The withdrawal test also relies on the fixture's clock
// starting at this same moment, because it compares the clock's time with offsets from t0.
const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// Returns a set so that a comparison ignores the order in which the server lists its
// notifications.
QSet<uint> ids(const QList<TestNotificationServer::Notification> &list)
{
    QSet<uint> result;
    for (const auto &n : list)
        result.insert(n.id);
    return result;
}

} // namespace

// The notifications of processed books and batches, decided by the switches
// and the book's state, posted to a notification server over D-Bus, withdrawn
// and swept; the click routing; the primer's back-off.
class tst_BookNotificationCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preferencesReadAsOnUntilStoredFalse_data()
    {
        QTest::addColumn<QString>("key");
        // Pointers to the keys are listed, so the rows take the names the application itself uses
        // and follow a renamed key.
        for (const DefaultsKey<bool> *key :
             { &PushNotificationPrefs::enabled, &PushNotificationPrefs::completed,
               &PushNotificationPrefs::failed, &PushNotificationPrefs::sound })
            QTest::newRow(qPrintable(key->name)) << key->name;
    }
    void preferencesReadAsOnUntilStoredFalse()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        // Nothing has been written in the new temporary directory, so the key starts absent
        // instead of holding an earlier run's value.
        Defaults defaults(dir.filePath(QStringLiteral("d.json")));
        // The key is rebuilt from the row's name with a default of true, which get returns
        // whenever nothing is stored. A stored false must win over that default.
        const DefaultsKey<bool> typed { key, true };
        QVERIFY(defaults.get(typed)); // absent: on
        defaults.set(typed, false);
        QVERIFY(!defaults.get(typed)); // stored false: off
        defaults.remove(key);
        QVERIFY(defaults.get(typed)); // removed: on again
        // A string key that was never stored reads as empty, and the changes to the boolean key
        // leave it so.
        QVERIFY(defaults.get(PushNotificationPrefs::lastToken).isEmpty());
    }

    // The first row is a delivery with nothing against it. Most later rows change one input of it,
    // so a failing row points at the rule that broke.
    void singleBookDecision_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("category");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("completion");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("withdrawnOffset"); // seconds from the start; 999: none
        QTest::addColumn<bool>("deliver");
        QTest::newRow("completion, all on, in the background")
            << true << true << false << true << true << false << 999 << true;
        // Readiness is asked of completions only: a failed book has nothing to open, so
        // ready=false does not hold its notification back.
        QTest::newRow("failure, not ready")
            << true << true << false << false << false << false << 999 << true;
        QTest::newRow("master switch off")
            << false << true << false << true << true << false << 999 << false;
        QTest::newRow("category off")
            << true << false << false << true << true << false << 999 << false;
        QTest::newRow("application in front")
            << true << true << true << true << true << false << 999 << false;
        QTest::newRow("completion not ready")
            << true << true << false << false << true << false << 999 << false;
        QTest::newRow("book deleted")
            << true << true << false << true << true << true << 999 << false;
        // These three rows fix the boundary: a withdrawal at or after the job's start blocks it.
        // With the start at t0, offsets 5 and 0 block, while -5 belongs to an earlier round and
        // lets the new job through.
        QTest::newRow("withdrawn after the start")
            << true << true << false << true << true << false << 5 << false;
        QTest::newRow("withdrawn at the start")
            << true << true << false << true << true << false << 0 << false;
        QTest::newRow("withdrawn before the start")
            << true << true << false << true << true << false << -5 << true;
    }
    void singleBookDecision()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, category);
        QFETCH(bool, foreground);
        QFETCH(bool, ready);
        QFETCH(bool, completion);
        QFETCH(bool, deleted);
        QFETCH(int, withdrawnOffset);
        QFETCH(bool, deliver);
        BookNotificationCoordinator::DeliveryState state;
        state.isEnabled = enabled;
        state.categoryEnabled = category;
        state.isForeground = foreground;
        state.isReady = ready;
        state.isCompletion = completion;
        state.isDeleted = deleted;
        state.startedAt = t0;
        // With 999 the field keeps its unset state, which means the book was never withdrawn. No
        // row can therefore use 999 as a real offset.
        if (withdrawnOffset != 999)
            state.withdrawnAt = t0.addSecs(withdrawnOffset);
        QCOMPARE(BookNotificationCoordinator::shouldDeliver(state), deliver);
    }

    // Title, body and permission are separate functions, so each row states all three. The texts
    // are expected even for batches that may not be posted.
    void batchTexts_data()
    {
        QTest::addColumn<int>("ready");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("completedOn");
        QTest::addColumn<bool>("failedOn");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString ready = QStringLiteral("You can now discuss the whole book.");
        const QString open = QStringLiteral("Open Folivo to see why and try again.");
        // Title and body look at different counts. With no ready files the title takes the failure
        // form, and with no failed files the body takes the ready form, so (0,0) gets one of each.
        QTest::newRow("(0,0) never")
            << 0 << 0 << true << true << false << "0 files couldn’t finish reading" << ready;
        QTest::newRow("(3,0)") << 3 << 0 << true << false << true << "3 files are ready to discuss"
                               << ready;
        // Only the completion switch matters to a batch without failures; the failure switch being
        // on does not help it.
        QTest::newRow("(3,0) completion off")
            << 3 << 0 << false << true << false << "3 files are ready to discuss" << ready;
        QTest::newRow("(0,2) failure on")
            << 0 << 2 << false << true << true << "2 files couldn’t finish reading" << open;
        QTest::newRow("(0,2) failure off")
            << 0 << 2 << true << false << false << "2 files couldn’t finish reading" << open;
        // A mixed batch passes if either switch is on, because it carries news of both kinds. Only
        // the row with both off is refused.
        QTest::newRow("(3,2) completion on")
            << 3 << 2 << true << false << true << "3 ready, 2 unfinished" << open;
        QTest::newRow("(3,2) failure on")
            << 3 << 2 << false << true << true << "3 ready, 2 unfinished" << open;
        QTest::newRow("(3,2) both off")
            << 3 << 2 << false << false << false << "3 ready, 2 unfinished" << open;
    }
    void batchTexts()
    {
        QFETCH(int, ready);
        QFETCH(int, failed);
        QFETCH(bool, completedOn);
        QFETCH(bool, failedOn);
        QFETCH(bool, allowed);
        QFETCH(QString, title);
        QFETCH(QString, body);
        // The order is batch id, account id, ready count, failed count. Swapping the two counts
        // would still compile, as both are int.
        const CloudBatchSummary summary { QStringLiteral("b"), QStringLiteral("u"), ready, failed };
        QCOMPARE(BookNotificationCoordinator::batchAllowed(summary, completedOn, failedOn),
                 allowed);
        QCOMPARE(BookNotificationCoordinator::batchTitle(summary), title);
        QCOMPARE(BookNotificationCoordinator::batchBody(summary), body);
    }

    void bookTitles_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<bool>("completion");
        QTest::addColumn<QString>("title");
        QTest::newRow("stored title") << "Walden"
                                      << "walden.epub" << true << "“Walden” is ready";
        // The stored title is empty, so the next candidate is used, with its outer spaces removed
        // before it is put in quotes.
        QTest::newRow("fallback only, trimmed")
            << ""
            << "  Walden  " << false << "Couldn’t finish reading “Walden”";
        // Both candidates are internal ids, the second only after trimming. Neither is shown to
        // the user, so the title falls back to the wording without a name.
        QTest::newRow("an imported book's id")
            << "user-0a1b"
            << " user-0a1b " << false << "Couldn’t finish reading";
        // A title of spaces alone counts as missing, just like an empty one.
        QTest::newRow("nothing usable, completion") << "   "
                                                    << "" << true << "Reading complete";
        // The text functions leave markup alone. It is taken out later, on the way to the server,
        // as completionPostsOnceOverDBus shows.
        QTest::newRow("markup stays text") << "<b>Bold</b> & co"
                                           << "" << true << "“<b>Bold</b> & co” is ready";
        QTest::newRow("lines become one") << "Two\nLines"
                                          << "" << true << "“Two Lines” is ready";
    }
    void bookTitles()
    {
        QFETCH(QString, stored);
        QFETCH(QString, fallback);
        QFETCH(bool, completion);
        QFETCH(QString, title);
        // Candidates are tried in order and the first usable one wins. An empty fallback column
        // becomes nullopt, so the list also covers a candidate that is not there at all.
        const std::optional<QString> usable = BookNotificationCoordinator::usableTitle(
            { stored, fallback.isEmpty() ? std::nullopt : std::optional<QString>(fallback) });
        QCOMPARE(BookNotificationCoordinator::bookTitle(completion, usable), title);
    }

    void longTitleIsShortened()
    {
        const std::optional<QString> title
            = BookNotificationCoordinator::usableTitle({ QString(10000, u'a') });
        QVERIFY(title);
        // The size counts UTF-16 code units and includes the ellipsis, so at most 80 units of the
        // title itself remain.
        QVERIFY(title->size() <= 81);
        QVERIFY(title->endsWith(QChar(0x2026)));
        // A cut never splits a character made of two code units.
        QString emoji;
        // Each emoji takes two code units, so 100 of them make 200, well over the limit, and the
        // title must be cut.
        for (int i = 0; i < 100; ++i)
            emoji += QStringLiteral("😀");
        const std::optional<QString> cut = BookNotificationCoordinator::usableTitle({ emoji });
        QVERIFY(cut);
        // chopped(1) drops the ellipsis, leaving the last unit kept from the title. A high
        // surrogate there would be the first half of an emoji whose second half was cut off, which
        // cannot be displayed.
        QVERIFY(!cut->chopped(1).back().isHighSurrogate());
    }

    // A finished book while the application is in the background: one
    // notification, with the desktop entry, category and plain body; the
    // same event told again (also while its post is on its way) adds none.
    void completionPostsOnceOverDBus()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        // A completion is held back until its book is ready here, so without this line nothing
        // would be posted.
        f.readyBooks.insert(QStringLiteral("b1"));
        f.titles.insert(QStringLiteral("b1"), QStringLiteral("Walden <i>& Civil</i>"));
        f.coordinator->handleDigestResult({ QStringLiteral("b1"), QStringLiteral("job-1"), t0, true,
                                            std::nullopt, std::nullopt });
        // No event loop turn lies between the two calls, so this one arrives before the server can
        // have answered the first. The duplicate has to be caught by what the coordinator knows at
        // that moment.
        f.coordinator->handleDigestResult({ QStringLiteral("b1"), QStringLiteral("job-1"), t0, true,
                                            std::nullopt, std::nullopt });
        FOLIVO_TRY_COMPARE(f.server->shown().size(), 1);
        // The third telling comes after the notification is up, so this time the recorded event
        // has to stop it.
        f.deliver(QStringLiteral("b1"), QStringLiteral("job-1"), t0, true);
        // An unwanted post cannot be polled for, so the test gives one time to arrive before it
        // counts.
        QTest::qWait(50);
        // notified is compared and not shown: a second post that replaced the first would leave
        // shown at 1 and go unnoticed.
        QCOMPARE(f.server->notified.size(), 1);
        const TestNotificationServer::Notification n = f.server->notified.first();
        QCOMPARE(n.appName, QStringLiteral("Folivo"));
        // The server reads markup: the summary keeps the title's words only.
        QCOMPARE(n.summary, QStringLiteral("“Walden & Civil” is ready"));
        QCOMPARE(n.body, QStringLiteral("You can now discuss the whole book."));
        QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("folivo"));
        QCOMPARE(n.hints.value(QStringLiteral("category")).toString(),
                 QStringLiteral("transfer.complete"));
        // The hint is left out altogether while sound is on, not sent as false.
        QVERIFY(!n.hints.contains(QStringLiteral("suppress-sound")));
        // Under the desktop notification protocol, "default" is the action invoked by clicking the
        // notification itself. Without it the click routing would have nothing to receive.
        QVERIFY(n.actions.contains(QStringLiteral("default")));
        QVERIFY(f.handled().contains(QStringLiteral("job-1")));
        // A second job of the same book replaces the shown notification.
        f.deliver(QStringLiteral("b1"), QStringLiteral("job-2"), t0.addSecs(60), true);
        // job-2 is a new event and so is posted, but it carries the first notification's id as the
        // one to replace. Two posts therefore leave one notification on screen.
        QCOMPARE(f.server->notified.size(), 2);
        QCOMPARE(f.server->notified.last().replacesId, n.id);
        QCOMPARE(f.server->shown().size(), 1);
    }

    // Results that are decided and recorded but never shown, and one not
    // recorded at all.
    void resultsThatPostNothing()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        // Not installed yet: not recorded, so told again once it is, it shows.
        f.deliver(QStringLiteral("b1"), QStringLiteral("early"), t0, true);
        // Recording the event here would lose it, since a recorded event is not posted when it is
        // told again.
        QVERIFY(!f.handled().contains(QStringLiteral("early")));
        f.readyBooks.insert(QStringLiteral("b1"));
        f.deliver(QStringLiteral("b1"), QStringLiteral("early"), t0, true);
        QCOMPARE(f.server->notified.size(), 1);
        // In front: recorded, never shown later.
        f.foreground = true;
        // Being in front is a final decision: the event is recorded as handled without a post. The
        // same result told again from the background must stay quiet.
        f.deliver(QStringLiteral("b1"), QStringLiteral("front"), t0, true);
        f.foreground = false;
        f.deliver(QStringLiteral("b1"), QStringLiteral("front"), t0, true);
        QVERIFY(f.handled().contains(QStringLiteral("front")));
        // A book deleted since.
        f.readyBooks.insert(QStringLiteral("gone"));
        // The book is both ready and deleted, so only the deletion can be what blocks the post.
        f.goneBooks.insert(QStringLiteral("gone"));
        f.deliver(QStringLiteral("gone"), QStringLiteral("g"), t0, true);
        // Sound off: the hint says so; a failure's category.
        f.defaults->set(PushNotificationPrefs::sound, false);
        // b2 is not among the ready books, which a failure does not need. No title is stored for
        // it either, so the file name passed last appears in the summary.
        f.deliver(QStringLiteral("b2"), QStringLiteral("fail"), t0, false,
                  QStringLiteral("b2.pdf"));
        // The two posts are "early" and "fail". The results "front" and "g" added none.
        QCOMPARE(f.server->notified.size(), 2);
        const auto failure = f.server->notified.last();
        QCOMPARE(failure.summary, QStringLiteral("Couldn’t finish reading “b2.pdf”"));
        QCOMPARE(failure.hints.value(QStringLiteral("category")).toString(),
                 QStringLiteral("transfer.error"));
        QCOMPARE(failure.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
        // Signed out: nothing at all.
        f.user.reset();
        f.deliver(QStringLiteral("b1"), QStringLiteral("signed-out"), t0, true);
        QCOMPARE(f.server->notified.size(), 2);
    }

    // Withdrawing a book closes its notifications and blocks results of jobs
    // begun before; signed out it does nothing.
    void withdrawal()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        f.readyBooks.insert(QStringLiteral("b1"));
        f.deliver(QStringLiteral("b1"), QStringLiteral("j1"), t0, true);
        QCOMPARE(f.server->shown().size(), 1);
        // The clock now stands ten seconds after t0, and that becomes the time of the withdrawal.
        f.clock.advance(std::chrono::seconds(10));
        f.coordinator->withdrawBookNotifications(QStringLiteral("b1"));
        FOLIVO_TRY_VERIFY(f.server->shown().isEmpty());
        // Besides closing the notification, the withdrawal reports the book to the fixture's
        // exclusion list, exactly once.
        QCOMPARE(f.excluded, QStringList { QStringLiteral("b1") });
        // Starts at 5 and 10 seconds are not later than the withdrawal at 10, so both are blocked;
        // the start at 11 seconds further down is posted. The job's start counts here, not the
        // time its result arrives.
        f.deliver(QStringLiteral("b1"), QStringLiteral("j-before"), t0.addSecs(5), true);
        f.deliver(QStringLiteral("b1"), QStringLiteral("j-at"), t0.addSecs(10), true);
        QCOMPARE(f.server->notified.size(), 1);
        f.deliver(QStringLiteral("b1"), QStringLiteral("j-after"), t0.addSecs(11), true);
        QCOMPARE(f.server->notified.size(), 2);
        f.user.reset();
        // The first withdrawal has already made a close call, so the count is taken now and
        // compared, not expected to be zero.
        const int closes = f.server->closeCalls.size();
        f.coordinator->withdrawBookNotifications(QStringLiteral("b1"));
        QTest::qWait(50);
        QCOMPARE(f.server->closeCalls.size(), closes);
        // The notification of j-after is still up, as a withdrawal without a user touches nothing.
        QCOMPARE(f.server->shown().size(), 1);
    }

    // Turning a switch off closes exactly the notifications it no longer
    // allows; the master switch closes all.
    void preferenceSweep()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        f.readyBooks.insert(QStringLiteral("done"));
        f.deliver(QStringLiteral("done"), QStringLiteral("e1"), t0, true);
        f.deliver(QStringLiteral("bad"), QStringLiteral("e2"), t0, false);
        // B1 is mixed and B2 has only failures, so that the sweep meets both kinds of batch as
        // well as both kinds of single book.
        QVERIFY(f.coordinator->deliverBatchSummary(
            { QStringLiteral("B1"), QStringLiteral("user-a"), 3, 1 }));
        QVERIFY(f.coordinator->deliverBatchSummary(
            { QStringLiteral("B2"), QStringLiteral("user-a"), 0, 2 }));
        FOLIVO_TRY_COMPARE(f.server->shown().size(), 4);
        // The copy keeps the ids in posting order: 0 is the completion, 1 the failure, 2 the mixed
        // batch and 3 the failed batch. The sweep below shrinks the server's own list.
        const auto shown = f.server->shown();
        f.defaults->set(PushNotificationPrefs::completed, false);
        f.coordinator->removeDisallowedNotifications();
        // The completion and the batch with ready files go.
        FOLIVO_TRY_COMPARE(f.server->shown().size(), 2);
        // Positions 1 and 3 survive. The mixed batch goes with the completions although the
        // failure switch is still on: for the sweep, having ready files decides which kind a batch
        // is.
        QCOMPARE(ids(f.server->shown()), (QSet<uint> { shown.at(1).id, shown.at(3).id }));
        // Unlike the completion switch above, the master switch is changed through the manager,
        // and no separate sweep call is needed.
        f.manager->setEnabled(false);
        FOLIVO_TRY_VERIFY(f.server->shown().isEmpty());
        // Nothing new while the switch is off; nothing comes back when on.
        QVERIFY(!f.coordinator->deliverBatchSummary(
            { QStringLiteral("B3"), QStringLiteral("user-a"), 1, 0 }));
        f.manager->setEnabled(true);
        QTest::qWait(50);
        // Closed notifications are not kept for later, and the refused B3 was not queued either.
        QVERIFY(f.server->shown().isEmpty());
    }

    // A batch summary refreshed: to (0,0) it goes; one the user dismissed
    // is not posted again; one still shown is replaced silently.
    void batchRefresh()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        QVERIFY(!f.coordinator->deliverBatchSummary(
            { QStringLiteral("B0"), QStringLiteral("user-a"), 0, 0 }));
        QVERIFY(f.coordinator->deliverBatchSummary(
            { QStringLiteral("B1"), QStringLiteral("user-a"), 3, 0 }));
        FOLIVO_TRY_COMPARE(f.server->shown().size(), 1);
        // The batch goes from three ready files to two ready and one failed, so its text has to
        // change while it is on screen.
        f.coordinator->refreshBatchSummary(
            { QStringLiteral("B1"), QStringLiteral("user-a"), 2, 1 });
        FOLIVO_TRY_COMPARE(f.server->notified.size(), 2);
        QCOMPARE(f.server->shown().first().summary, QStringLiteral("2 ready, 1 unfinished"));
        // Sound is still on in the settings; the hint comes from the refresh itself, so that a
        // corrected count does not ring a second time.
        QCOMPARE(f.server->shown().first().hints.value(QStringLiteral("suppress-sound")).toBool(),
                 true);
        f.server->dismiss(f.server->shown().first().id);
        // News of the dismissal has to reach the application first. A refresh sent before that
        // would find the batch still shown and replace it.
        QTest::qWait(50);
        f.coordinator->refreshBatchSummary(
            { QStringLiteral("B1"), QStringLiteral("user-a"), 1, 2 });
        QTest::qWait(50);
        // Still the first post and its one replacement: the refresh after the dismissal added
        // nothing.
        QCOMPARE(f.server->notified.size(), 2);
        QVERIFY(f.coordinator->deliverBatchSummary(
            { QStringLiteral("B2"), QStringLiteral("user-a"), 1, 0 }));
        FOLIVO_TRY_COMPARE(f.server->shown().size(), 1);
        // With no files left to report, the notification is closed and not replaced by a "0 files"
        // text.
        f.coordinator->refreshBatchSummary(
            { QStringLiteral("B2"), QStringLiteral("user-a"), 0, 0 });
        FOLIVO_TRY_VERIFY(f.server->shown().isEmpty());
        // Another account's batch is taken back once posted.
        QVERIFY(f.coordinator->deliverBatchSummary(
            { QStringLiteral("B3"), QStringLiteral("user-b"), 1, 0 }));
        // The summary for user-b is accepted and then closed again. The two close calls are the
        // one for B2 and this one; waiting for the call is needed, because shown is empty both
        // before the post and after the close.
        FOLIVO_TRY_COMPARE(f.server->closeCalls.size(), 2);
        QVERIFY(f.server->shown().isEmpty());
    }

    // Clicks: the book opens; a failure shows its stored failure; another
    // account's book, a deleted one and an id we never posted do nothing.
    void clickRouting()
    {
        NotificationFixture f;
        QVERIFY(f.start());
        f.readyBooks.insert(QStringLiteral("b1"));
        f.deliver(QStringLiteral("b1"), QStringLiteral("j1"), t0, true);
        f.deliver(QStringLiteral("b2"), QStringLiteral("j2"), t0, false);
        QCOMPARE(f.server->shown().size(), 2);
        // The spy counts changes of the selection over the whole test, so a stray one would show
        // even if it were undone at once.
        QSignalSpy selected(f.manager.get(), &PushNotificationManager::selectedBookIdChanged);
        f.server->click(f.server->shown().first().id);
        FOLIVO_TRY_COMPARE(f.manager->selectedBookId(),
                           std::optional<QString>(QStringLiteral("b1")));
        // The selection is cleared first, so that the check after the failure click proves that a
        // failure does not select its book.
        f.manager->clearSelectedBookId();
        // The clicked notification has left the server's list, so the first one is now the failure
        // of b2.
        f.server->click(f.server->shown().first().id);
        FOLIVO_TRY_COMPARE(f.failuresShown, QStringList { QStringLiteral("b2") });
        QVERIFY(!f.manager->selectedBookId());
        // An id the server never had from us.
        Q_EMIT f.server->ActionInvoked(4242, QStringLiteral("default"));
        // The signal was emitted directly, past the server's own list, and time is allowed for a
        // wrong reaction to surface.
        QTest::qWait(50);
        QCOMPARE(selected.size(), 2); // set and cleared once
    }
    // The user info is handed to the manager directly here, which allows combinations that the
    // notifications posted in these tests do not carry.
    void clickRoutingByUserInfo_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("opened");
        const QString b = QStringLiteral("b1");
        // The spelling "book_id" is accepted as well as "bookId", which the other rows use, and
        // neither an account nor a type is required.
        QTest::newRow("book_id of the service") << QVariantMap { { "book_id", b } } << b;
        QTest::newRow("a batch: no book")
            << QVariantMap { { "type", "digest_batch_completed" } } << QString();
        // An account id is compared with the signed-in user only when it is present. user-b
        // differs from the fixture's user-a, so the same book that opens in the next row stays
        // closed here.
        QTest::newRow("another account")
            << QVariantMap { { "bookId", b }, { "accountID", "user-b" } } << QString();
        QTest::newRow("this account")
            << QVariantMap { { "bookId", b }, { "accountID", "user-a" } } << b;
        // The type claims that the book is ready, but b9 is not in readyBooks. The local state
        // decides, not the message.
        QTest::newRow("ready but not on this device")
            << QVariantMap { { "bookId", "b9" }, { "type", "digest_ready" } } << QString();
        QTest::newRow("deleted book") << QVariantMap { { "bookId", "gone" } } << QString();
    }
    void clickRoutingByUserInfo()
    {
        QFETCH(QVariantMap, info);
        QFETCH(QString, opened);
        NotificationFixture f;
        QVERIFY(f.start());
        f.readyBooks.insert(QStringLiteral("b1"));
        f.goneBooks.insert(QStringLiteral("gone"));
        f.manager->handleNotificationUserInfo(info);
        QTest::qWait(20);
        // No selection is turned into an empty string, so one column can express both "opens this
        // book" and "opens nothing".
        QCOMPARE(f.manager->selectedBookId().value_or(QString()), opened);
    }

    // A server that never answers: the wait is bounded, the event stays
    // handled (it may still show), the GUI thread never blocks.
    void silentServer()
    {
        NotificationFixture f;
        // The short limit is how long a post may wait for its answer, and it keeps the test quick.
        QVERIFY(f.start(std::chrono::milliseconds(300)));
        f.server->silent = true;
        f.readyBooks.insert(QStringLiteral("b1"));
        QElapsedTimer loopAlive;
        loopAlive.start();
        int turns = 0;
        QTimer ticker;
        // The ticker counts turns of the event loop. Over a wait of 300 ms it could fire about 30
        // times, while a blocked thread would leave the count at 0.
        QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(10);
        f.deliver(QStringLiteral("b1"), QStringLiteral("j1"), t0, true);
        // Five is far below the possible 30, which leaves room for a slow machine.
        QVERIFY(turns > 5); // the event loop ran throughout the wait
        QCOMPARE(f.server->notified.size(), 1);
        // A missing answer does not prove that nothing was shown. Treating the event as unhandled
        // could show it twice, so it counts as handled.
        QVERIFY(f.handled().contains(QStringLiteral("j1")));
    }

    // No server: unavailable, and a post is refused and so not recorded;
    // a server that goes mid-session takes its notifications along.
    void serverAbsentOrGone()
    {
        NotificationFixture f;
        // The last argument leaves the server object unstarted, so the bus exists but nobody
        // offers notifications on it.
        QVERIFY(f.start(std::chrono::milliseconds(3000), false));
        f.manager->publishAuthorizationStatus();
        QTest::qWait(100);
        QVERIFY(!f.notifications->isAvailable());
        QCOMPARE(f.manager->authorizationStatus(),
                 PushNotificationManager::AuthorizationStatus::denied);
        f.readyBooks.insert(QStringLiteral("b1"));
        f.deliver(QStringLiteral("b1"), QStringLiteral("j1"), t0, true);
        // A refusal is different from silence: nothing can have been shown, so the event stays
        // open and the same j1 is posted further down.
        QVERIFY(!f.handled().contains(QStringLiteral("j1")));
        QVERIFY(f.server->start());
        FOLIVO_TRY_VERIFY(f.notifications->isAvailable());
        // Once a server appears, the status moves from denied to notDetermined, not straight to
        // authorized: the user has not been asked yet.
        QCOMPARE(f.manager->authorizationStatus(),
                 PushNotificationManager::AuthorizationStatus::notDetermined);
        f.manager->requestAuthorization();
        // The status is compared without waiting, so the request has to settle it before it
        // returns.
        QCOMPARE(f.manager->authorizationStatus(),
                 PushNotificationManager::AuthorizationStatus::authorized);
        f.deliver(QStringLiteral("b1"), QStringLiteral("j1"), t0, true);
        QCOMPARE(f.notifications->delivered().size(), 1);
        f.server->stop();
        FOLIVO_TRY_VERIFY(!f.notifications->isAvailable());
        // The list of delivered notifications is emptied along with the server, because its ids
        // mean nothing to a server started later.
        QVERIFY(f.notifications->delivered().isEmpty());
    }

    void primerBackOff_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("daysAgo"); // -1: never declined
        QTest::addColumn<bool>("suppressed");
        QTest::newRow("never declined") << 0 << -1 << false;
        // This row and the next fix the edge of the back-off after one decline: at 29 days the
        // primer is still held back, at exactly 30 it may show again.
        QTest::newRow("once, 29 days ago") << 1 << 29 << true;
        QTest::newRow("once, 30 days ago") << 1 << 30 << false;
        // A second decline outlasts the 30 days: even 400 days later the primer stays away.
        QTest::newRow("twice, long ago") << 2 << 400 << true;
        // A decline dated ahead of the clock, as after the system time was set back, counts as
        // recent. Here -3 becomes addDays(3).
        QTest::newRow("once, in the future") << 1 << -3 << true;
    }
    void primerBackOff()
    {
        QFETCH(int, count);
        QFETCH(int, daysAgo);
        QFETCH(bool, suppressed);
        QTemporaryDir dir;
        Defaults defaults(dir.filePath(QStringLiteral("d.json")));
        ManualClock clock;
        // The arguments are the settings, the clock, the signed-in user, whether permission is
        // still undecided, whether work is running, and what to do when the user accepts.
        NotificationPrimer primer({ &defaults, &clock, [] { return std::optional<QString>("u"); },
                                    [] { return true; }, [] { return true; }, [] {} });
        defaults.set(PushNotificationPrefs::primerDismissCount, qint64(count));
        if (daysAgo != -1)
            defaults.set(PushNotificationPrefs::primerLastDismissedAt,
                         clock.now().addDays(-daysAgo));
        QCOMPARE(primer.isSuppressed(clock.now()), suppressed);
    }

    // The primer shows after 8 s of work, never for work that ends sooner,
    // leaves when the work ends, and after "Not Now" not again this launch.
    void primerTiming()
    {
        QTemporaryDir dir;
        Defaults defaults(dir.filePath(QStringLiteral("d.json")));
        ManualClock clock;
        bool work = true;
        // The callbacks capture these variables by reference, so changing one here changes what
        // the primer finds at its next check.
        bool notDetermined = true;
        int requests = 0;
        NotificationPrimer primer({ &defaults, &clock, [] { return std::optional<QString>("u"); },
                                    [&] { return notDetermined; }, [&] { return work; },
                                    [&] { ++requests; } });
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(7));
        primer.evaluate(false); // ended within 8 s
        // Twelve seconds have now passed since the first evaluate(true). Staying hidden proves
        // that the end of work cancelled the wait and did not merely delay it.
        clock.advance(std::chrono::seconds(5));
        QVERIFY(!primer.isVisible());
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        QVERIFY(primer.isVisible());
        primer.evaluate(false); // work ended: hides, records nothing
        QVERIFY(!primer.isVisible());
        // Only a decline by the user counts. If vanishing with the work counted too, two short
        // jobs could silence the primer for good.
        QCOMPARE(defaults.get(PushNotificationPrefs::primerDismissCount), 0);
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        QVERIFY(primer.isVisible());
        primer.accept();
        QVERIFY(!primer.isVisible());
        // Accepting asks for permission exactly once and is not stored as a decline.
        QCOMPARE(requests, 1);
        QCOMPARE(defaults.get(PushNotificationPrefs::primerDismissCount), 0);
        // Already asked: the check fails.
        notDetermined = false;
        // The condition is checked before showing, so even a full wait of 8 s leads to nothing
        // once permission has been decided.
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        QVERIFY(!primer.isVisible());
        notDetermined = true;
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        primer.dismiss();
        QCOMPARE(defaults.get(PushNotificationPrefs::primerDismissCount), 1);
        QCOMPARE(defaults.get(PushNotificationPrefs::primerLastDismissedAt), clock.now());
        primer.evaluate(true);
        // Forty days exceed the 30-day back-off after one decline, so only the primer's own memory
        // of being dismissed can still hold it back.
        clock.advance(std::chrono::days(40));
        QVERIFY(!primer.isVisible()); // not again in this launch
        // Completion switch off: never.
        NotificationPrimer fresh({ &defaults, &clock, [] { return std::optional<QString>("u"); },
                                   [] { return true; }, [] { return true; }, [] {} });
        // A new primer object stands for a new launch and has no such memory, and the back-off has
        // run out. That leaves the completion switch as the one thing that can keep it hidden.
        defaults.set(PushNotificationPrefs::completed, false);
        fresh.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        QVERIFY(!fresh.isVisible());
    }
};

// No widgets are used, so an application object without a GUI is enough. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_BookNotificationCoordinator)
#include "tst_BookNotificationCoordinator.moc"
