// The list of shared links without widgets, against the modelled service:
// the listing and its three contents, the date of a row, copying with its
// mark and toast on the manual clock, opening, deleting one or all after the
// dialog centre's confirmation, and what failures leave.

#include "ClockDriver.h"
#include "ServiceFixture.h"
#include "ShareRoutes.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "design/LivoDialogCenter.h"
#include "platform/ManualClock.h"
#include "share/ShareManager.h"
#include "share/SharedLinksModel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

// Drives the list model through its public calls and compares what it shows with what the service
// double holds. Each test gets a fresh session and routes from init(), builds a model with
// makeList(), and loads it by handing appear() to run(). Copied text and opened addresses land in
// members through the callbacks of makeList(), so no desktop is touched. Confirmations are
// answered by calling the dialog's own callbacks, and time passes when a test advances the manual
// clock. Tests steer the service through m_state or by replacing single routes.
class TestSharedLinksModel : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound from m_fixture, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    ServiceDouble &m_service = m_fixture.service();
    // Shared with the routes that init() installs. Adding to it or changing it in a test changes
    // what the service answers to later requests.
    std::shared_ptr<ShareServiceState> m_state;
    QStringList m_clipboard;
    QList<QUrl> m_opened;
    // Read through a callback when the model asks for the language, so a change also reaches a
    // model that already exists.
    bool m_chinese = false;

    // Each call gives a separate model over the same ShareManager, clock and dialog centre. Two
    // models in one test therefore share what the manager remembers, which the second opening in
    // listsInTheServiceOrder() relies on.
    std::unique_ptr<SharedLinksModel> makeList()
    {
        AppServices &root = m_fixture.root();
        SharedLinksModel::Services services { root.shares(),
                                              m_fixture.clock(),
                                              root.dialogs(),
                                              [this](const QString &text) {
                                                  m_clipboard.append(text);
                                              },
                                              [this](const QUrl &url) { m_opened.append(url); },
                                              [this] { return m_chinese; } };
        return std::make_unique<SharedLinksModel>(std::move(services));
    }

    void run(QCoro::Task<void> task)
    {
        // Turns a task without a result into one that yields true, so that QVERIFY has a value to
        // check. The task is passed as a parameter and not captured, so the coroutine's own frame
        // keeps it alive while it is suspended.
        auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        // The clock goes along so that the driver can work with it while the task is pending.
        // QVERIFY returns from this helper alone, so after a failure the calling test still runs
        // its next line.
        QVERIFY(ClockDriver::run(wrapped(std::move(task)), &m_fixture.clock()));
    }

    // Lets replies arrive until `done`, without moving the clock.
    static bool until(const std::function<bool()> &done) { return QTest::qWaitFor(done, 10000); }

    QStringList titles(const SharedLinksModel &list)
    {
        QStringList out;
        for (const ShareItem &link : list.links())
            out.append(link.title);
        return out;
    }

    LivoDialogCenter &dialogs() { return m_fixture.root().dialogs(); }

    // The listing comes back in the reverse order of adding: t1, added last, is row 0 "First",
    // then "Second" and "Third". Tests that pick rows by index depend on this.
    void fillThree()
    {
        m_state->add(QStringLiteral("t3"), QStringLiteral("Third"), 1);
        m_state->add(QStringLiteral("t2"), QStringLiteral("Second"), 2);
        m_state->add(QStringLiteral("t1"), QStringLiteral("First"), 3);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are expected in UTC whatever the zone of the machine. It is set before the fixture
        // starts and before a date is formatted.
        qputenv("TZ", "UTC");
        QVERIFY(m_fixture.start());
    }

    void init()
    {
        m_fixture.reset();
        m_state = ShareRoutes::install(m_service);
        // A fixed time with milliseconds, so what the service stamps on a link does not depend on
        // the day of the run.
        m_state->now
            = [] { return QDateTime(QDate(2026, 12, 17), QTime(12, 14, 58, 123), Qt::UTC); };
        // Signs in as the default account, the one whose links fillThree() adds. The last test
        // swaps this token to become someone else.
        m_fixture.root().sessionToken().setToken(ShareServiceState::defaultAccount);
        m_clipboard.clear();
        m_opened.clear();
        m_chinese = false;
    }
    // Runs after the test function has returned, when its local models are already destroyed, so
    // none of them outlives the session being ended.
    void cleanup() { m_fixture.end(); }

    void dateOfARow_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("shown");
        QTest::newRow("milliseconds") << "2026-12-17T12:14:58.123Z" << false << "Dec 17, 2026";
        QTest::newRow("whole seconds") << "2026-12-17T12:14:58Z" << false << "Dec 17, 2026";
        QTest::newRow("Chinese") << "2026-03-05T12:00:00.000Z" << true << "2026年3月5日";
        // 23:30 at two hours behind UTC is 01:30 on the next day in UTC, so the row shows Mar 6
        // and not the Mar 5 written in the stamp.
        QTest::newRow("zone offset") << "2026-03-05T23:30:00-02:00" << false << "Mar 6, 2026";
        QTest::newRow("not ISO 8601") << "yesterday" << false << "yesterday";
        // A stamp without a time is not turned into a date. It comes back as written, like
        // "yesterday" and the empty string.
        QTest::newRow("date only") << "2026-03-05" << false << "2026-03-05";
        QTest::newRow("empty") << "" << false << "";
    }
    void dateOfARow()
    {
        QFETCH(QString, stamp);
        QFETCH(bool, chinese);
        QFETCH(QString, shown);
        QCOMPARE(SharedLinksModel::formattedDate(stamp, chinese), shown);
        m_chinese = chinese;
        auto list = makeList();
        ShareItem link;
        link.bookTitle = QStringLiteral("Walden");
        link.createdAt = stamp;
        // Checks the same stamp through the model, where the language comes from the callback and
        // not from an argument. With an empty stamp the line still ends in the separator after the
        // book title.
        QCOMPARE(list->detailLine(link), QStringLiteral("《Walden》· ") + shown);
    }

    void listsInTheServiceOrder()
    {
        fillThree();
        auto list = makeList();
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);
        // The task starts running as soon as it is called and stops at its first wait. That makes
        // the loading state visible here, before run() lets the reply arrive.
        QCoro::Task<void> loading = list->appear();
        QCOMPARE(list->content(), SharedLinksModel::Content::loading);
        run(std::move(loading));
        QCOMPARE(list->content(), SharedLinksModel::Content::list);
        QCOMPARE(titles(*list), QStringList({ "First", "Second", "Third" }));

        // A second opening shows the last list at once while it reloads.
        auto again = makeList();
        // Added after the first listing, so it can reach the second model only by the reload. It
        // is the newest and moves the others down by one.
        m_state->add(QStringLiteral("t4"), QStringLiteral("Fourth"), 1);
        QCoro::Task<void> reloading = again->appear();
        QVERIFY(again->isLoading());
        QCOMPARE(again->content(), SharedLinksModel::Content::list);
        run(std::move(reloading));
        QCOMPARE(titles(*again), QStringList({ "Fourth", "First", "Second", "Third" }));
    }

    void failedListingShowsTheEmptyState()
    {
        fillThree();
        // Replaces the working listing by an error although three links exist. The model ends in
        // the same state as for an account without links, and no toast tells of the failure.
        m_service.reply("GET", QStringLiteral("/api/shares"),
                        ServiceReply::error(500, QStringLiteral("internal")));
        auto list = makeList();
        run(list->appear());
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);
        QVERIFY(!list->toastMessage());
    }

    void manyLinksAndHostileTitles()
    {
        for (int i = 0; i < 5000; ++i)
            m_state->add(QStringLiteral("t%1").arg(i), QStringLiteral("Title %1").arg(i), i);
        const QString longTitle = QString(10000, QChar(u'a'));
        // Holds a right-to-left override, a bell, a zero character and a tab. QStringLiteral takes
        // its length from the literal and not from the first zero, so the whole string is sent and
        // compared.
        const QString controls = QStringLiteral("\u202Eevil\u0007\u0000tab\there");
        m_state->add(QStringLiteral("long"), longTitle, 1);
        m_state->add(QStringLiteral("ctrl"), controls, 1);
        auto list = makeList();
        run(list->appear());
        // 5000 plain links and the two special ones. "ctrl" was added last and so comes first,
        // with "long" behind it.
        QCOMPARE(list->links().size(), 5002);
        QCOMPARE(list->links().at(0).title, controls);
        QCOMPARE(list->links().at(1).title, longTitle);
    }

    void copyMarksTheRowAndShowsTheToast()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        // Copies, not references into the model's list, so they stay valid whatever the list does
        // later.
        const ShareItem first = list->links().at(0);
        const ShareItem second = list->links().at(1);

        list->copyLink(first);
        QCOMPARE(m_clipboard, QStringList({ first.url }));
        QVERIFY(first.url.startsWith(QStringLiteral("https://")));
        QCOMPARE(list->copiedId(), std::optional<QString>(first.id));
        QCOMPARE(list->toastMessage(), std::optional<QString>(QStringLiteral("Copied")));

        // Another link within 2 s takes the mark at once; the first link's
        // reset leaves it, and the toast ends 1.5 s after the first copy.
        m_fixture.clock().advance(1000ms);
        // Now at 1000 ms. The mark moves to the second link, while the toast keeps the end set by
        // the first copy at 1500 ms.
        list->copyLink(second);
        QCOMPARE(list->copiedId(), std::optional<QString>(second.id));
        m_fixture.clock().advance(500ms);
        QVERIFY(!list->toastMessage());
        // Now at 2000 ms, when the first link's mark would end. The second link was copied at 1000
        // ms, so its mark lasts until 3000 ms, which the next advance reaches.
        m_fixture.clock().advance(500ms);
        QCOMPARE(list->copiedId(), std::optional<QString>(second.id));
        m_fixture.clock().advance(1000ms);
        QVERIFY(!list->copiedId());
        QVERIFY(!list->toastMessage());
    }

    void opensOnlyPagesOfTheService()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        const ShareItem link = list->links().first();
        QVERIFY(list->canOpen(link));
        list->openLink(link);
        QCOMPARE(m_opened, QList<QUrl>({ QUrl(link.url) }));

        for (const QString &url :
             { QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
               QStringLiteral("https://evil.test/s/1") }) {
            // The same link with a foreign address. Both calls are checked because openLink() has
            // to refuse by itself and may not count on its caller having asked canOpen().
            ShareItem other = link;
            other.url = url;
            QVERIFY(!list->canOpen(other));
            list->openLink(other);
        }
        QCOMPARE(m_opened.size(), 1);
    }

    void deleteOneAfterItsConfirmation()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        const ShareItem second = list->links().at(1);

        // Cancel sends nothing.
        list->requestDelete(second);
        QVERIFY(dialogs().current());
        QCOMPARE(dialogs().current()->title, QStringLiteral("Delete shared link?"));
        QCOMPARE(
            dialogs().current()->message,
            std::optional<QString>(QStringLiteral("This shared link will become inaccessible.")));
        QCOMPARE(dialogs().current()->actions.first().title, QStringLiteral("Delete link"));
        QCOMPARE(dialogs().current()->cancelTitle, QStringLiteral("Cancel"));
        QCOMPARE(list->itemPendingDeletion(), std::optional<ShareItem>(second));
        // No dialog host exists in this test, so it does the host's part: call the callback, then
        // take the dialog down.
        dialogs().current()->onCancel();
        dialogs().dismiss();
        QVERIFY(!list->itemPendingDeletion());
        QCOMPARE(m_service.requestCount("DELETE", QStringLiteral("/api/shares/{id}")), 0);

        // "Delete link": the row's deletion runs, then the row is gone.
        m_state->holdListings = false;
        list->requestDelete(second);
        // Copied before dismiss(), after which current() is empty. The copy keeps the action
        // callable.
        const LivoDialogSpec confirm = *dialogs().current();
        dialogs().dismiss();
        confirm.actions.first().perform({});
        QVERIFY(!list->itemPendingDeletion());
        // The row is marked as soon as the action runs. The reply needs the event loop, which does
        // not turn until the wait below, so this check cannot miss the running state.
        QVERIFY(list->isDeleting(second.id));
        QVERIFY(!list->isDeleting(list->links().at(0).id));
        QVERIFY(until([&] { return !list->isDeleting(second.id); }));
        QCOMPARE(titles(*list), QStringList({ "First", "Third" }));
        // The last request is still the deletion, so the row was taken out of the list without
        // asking for a new listing.
        QCOMPARE(m_service.lastRequest().rawPath(),
                 QByteArray("/api/shares/") + second.id.toUtf8());
    }

    void failedDeletionKeepsTheRow()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        const ShareItem first = list->links().first();
        m_state->shares.removeFirst(); // gone on the service already: 404
        list->requestDelete(first);
        const LivoDialogSpec confirm = *dialogs().current();
        dialogs().dismiss();
        confirm.actions.first().perform({});
        // The end of the running mark is the signal to wait for, since a failed deletion changes
        // neither the rows nor the toast.
        QVERIFY(until([&] { return !list->isDeleting(first.id); }));
        QCOMPARE(titles(*list), QStringList({ "First", "Second", "Third" }));
        QVERIFY(!list->toastMessage());
    }

    void deleteAllLeavesTheEmptyState()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());

        list->requestDeleteAll();
        QVERIFY(list->showDeleteAllConfirm());
        QCOMPARE(dialogs().current()->title, QStringLiteral("Delete all shared links?"));
        QCOMPARE(
            dialogs().current()->message,
            std::optional<QString>(QStringLiteral("All shared links will become inaccessible.")));
        QCOMPARE(dialogs().current()->actions.first().title,
                 QStringLiteral("Delete all shared links"));
        QCOMPARE(int(dialogs().current()->actions.first().role),
                 int(LivoDialogSpec::Action::Role::destructive));
        dialogs().current()->onCancel();
        dialogs().dismiss();
        QVERIFY(!list->showDeleteAllConfirm());
        QCOMPARE(m_service.requestCount("DELETE", QStringLiteral("/api/shares")), 0);

        // A failure: the button comes back, the list stays.
        m_service.reply("DELETE", QStringLiteral("/api/shares"),
                        ServiceReply::error(503, QStringLiteral("unavailable")));
        list->requestDeleteAll();
        LivoDialogSpec confirm = *dialogs().current();
        dialogs().dismiss();
        confirm.actions.first().perform({});
        QVERIFY(list->isDeletingAll());
        // Deleting all counts as deleting each row, so a row asked by its id also reports that it
        // is busy.
        QVERIFY(list->isDeleting(list->links().first().id));
        list->requestDeleteAll(); // disabled while it runs
        QVERIFY(!dialogs().current());
        QVERIFY(until([&] { return !list->isDeletingAll(); }));
        QCOMPARE(list->links().size(), 3);

        // Takes out the route that fails and installs the working ones again. The model still
        // holds the three rows of its first listing, so the second attempt starts from a full
        // list.
        m_service.removeRoutes("DELETE", QStringLiteral("/api/shares"));
        m_state = ShareRoutes::install(m_service);
        list->requestDeleteAll();
        confirm = *dialogs().current();
        dialogs().dismiss();
        confirm.actions.first().perform({});
        QVERIFY(until([&] { return !list->isDeletingAll(); }));
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);
    }

    void closingTheListEndsItsConfirmation()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        list->requestDelete(list->links().first());
        QVERIFY(dialogs().current());
        // The dialog centre outlives the model, so the model has to withdraw its question when it
        // is destroyed. Otherwise the dialog's callbacks would stay reachable without it.
        list.reset();
        QVERIFY(!dialogs().current());
        // Moves time well past the toast and mark delays, so a timer that outlived the model would
        // fire here.
        m_fixture.clock().advance(5000ms);
    }

    void anotherAccountSeesNoneOfTheLinks()
    {
        fillThree();
        auto list = makeList();
        run(list->appear());
        QCOMPARE(list->links().size(), 3);
        // A listing asked just before the sign-out, answered after it.
        m_state->holdListings = true;
        QCoro::Task<void> late = list->appear();
        // Waits until the request has reached the service with the old token. Switching the
        // account earlier would test a listing of the new one.
        QTRY_COMPARE(m_state->heldListings.size(), 1);

        const ShareItem pending = list->links().first();
        list->requestDelete(pending);
        m_fixture.root().sessionToken().setToken(QStringLiteral("token-bob"));
        // Setting the token and posting the notice are two steps. The list is empty right after
        // the post, without a turn of the event loop.
        m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);

        // The confirmation still up deletes nothing of the other account's.
        const LivoDialogSpec confirm = *dialogs().current();
        dialogs().dismiss();
        confirm.actions.first().perform({});
        QVERIFY(!list->isDeleting(pending.id));

        // Answers the listing asked under the first account. Its three links must not appear,
        // although the task itself still runs to its end.
        m_state->releaseListings();
        run(std::move(late));
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);
        m_state->holdListings = false;
        run(list->appear());
        QCOMPARE(list->content(), SharedLinksModel::Content::empty);
        QCOMPARE(m_service.requestCount("DELETE", QStringLiteral("/api/shares/{id}")), 0);
        // The links are still on the service, so the empty lists above come from the change of
        // account and not from a deletion.
        QCOMPARE(m_state->shares.size(), 3);
    }
};

// The model needs no widgets, so a plain core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestSharedLinksModel)
#include "tst_SharedLinksModel.moc"
