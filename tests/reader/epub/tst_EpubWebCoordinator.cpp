// The web coordinator against a recording page: settings sent once per
// change and retried once after a failure, scroll requests held until the
// page has painted and its settings were accepted, search and focus (with the
// late focus calls on the test clock), the page's messages, the selection
// pill's placement and the quote it hands to the discussion, the reader
// notifications and the screens snapshot.
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubPageCalls.h"
#include "reader/epub/EpubPageHost.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/VisibleTracker.h"

#include <QCoroTask>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Drives one EpubWebCoordinator by hand: messages go in through handleMessage(), and the scripts
// it wants run pile up in FakePage::calls instead of reaching a browser. A script gets no answer
// until a test gives one, through answerVars() or the stored callback, so the state between a call
// and its answer can be checked. FakePage is also a QObject because setPage() takes a lifetime
// object beside the host, and here one object serves as both. init() builds new collaborators
// before each test, and many tests then call readyAndPainted() to pass the coordinator's gates.
class FakePage : public QObject, public EpubPageHost
{
public:
    // One evaluate() call in the order it was made. An empty done means the call needs no answer
    // or, for a settings call, that answerVars() has already answered it.
    struct Call
    {
        QString script;
        std::function<void(const QVariant &)> done;
    };
    QList<Call> calls;
    QColor underPage;
    QSizeF size { 800, 600 };
    // Holds the frame while the pill is shown and is empty while it is hidden, so a test can check
    // visibility and placement through one member.
    std::optional<QRectF> pill;
    bool pillArrowAtBottom = false;
    int pillHides = 0;

    // Only records. Calling done here would close the in-flight window that several tests examine,
    // and would re-enter the coordinator in the middle of its own call.
    void evaluate(const QString &script, std::function<void(const QVariant &)> done) override
    {
        calls.append({ script, std::move(done) });
    }
    void setUnderPageColor(const QColor &color) override { underPage = color; }
    QSizeF viewSize() const override { return size; }
    // Deliberately not a whole number: the placement rows expect a frame 96 wide, which shows that
    // the width is rounded up before the pill is centred.
    double selectionPillWidth() const override { return 95.4; }
    void showSelectionPill(const QRectF &frame, bool arrowAtBottom) override
    {
        pill = frame;
        pillArrowAtBottom = arrowAtBottom;
    }
    void hideSelectionPill() override
    {
        pill.reset();
        ++pillHides;
    }

    QStringList scripts() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.script);
        return out;
    }
    // Counts scripts, not occurrences: a script that holds the needle twice adds one. A bare
    // function name matches whatever the arguments are; a needle with arguments, such as
    // folivoSetSearch("tide"), pins them too.
    int count(const QString &needle) const
    {
        int n = 0;
        for (const Call &c : calls)
            n += c.script.contains(needle) ? 1 : 0;
        return n;
    }
    // Answers the last settings call still waiting.
    void answerVars(const QVariant &result)
    {
        // Searches from the newest call backwards and skips those already answered, so other
        // scripts recorded after the settings call do not get in the way.
        for (qsizetype i = calls.size() - 1; i >= 0; --i) {
            if (calls[i].script.contains(u"folivoSetUserVars"_qs) && calls[i].done) {
                // The callback is moved out and its slot cleared before it runs. Running it can
                // make the coordinator call evaluate() again, which appends to calls and may move
                // the list's storage, so nothing in calls[i] may be used from then on. The
                // explicit nullptr is needed because a moved-from std::function is not guaranteed
                // to be empty.
                auto done = std::move(calls[i].done);
                calls[i].done = nullptr;
                done(result);
                return;
            }
        }
        // QFAIL returns from this helper alone: the failure is recorded, but the calling test runs
        // on to its next line.
        QFAIL("no settings call is waiting");
    }
};

// Two calls with equal arguments describe equal settings, which the tests for dropped repeats rely
// on. Appearance and margins are the parts that vary, since both can be recognised in the script
// text, as #000000 or 30px.
ReaderVarsState vars(ReaderAppearance appearance = ReaderAppearance::white, double margins = 24)
{
    ReaderLayoutPreferences::ResolvedLayout layout;
    layout.lineHeight = 1.5;
    layout.pageMargins = margins;
    layout.lineLength = 33;
    return ReaderVarsState::make(appearance, 4, QString(), layout, u"left"_qs, false, false);
}

} // namespace

// Qt Test runs the slots on one instance of this class, so whatever a test leaves in these members
// would reach the next one if init() did not replace it.
class tst_EpubWebCoordinator : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> nc;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakePage> page;
    std::shared_ptr<VisibleTracker> tracker;
    std::unique_ptr<QuoteHolder> quotes;
    // Declared last so that it is destroyed first, while the page, clock, notification centre and
    // quote holder it was given still exist.
    std::unique_ptr<EpubWebCoordinator> c;
    QList<QUrl> opened;

    void message(const QString &name, const QByteArray &body = "{}")
    {
        c->handleMessage(name, QString::fromUtf8(body));
    }
    // A page that has posted ready and painted, with its settings accepted.
    void readyAndPainted()
    {
        c->setDesiredVars(vars());
        message(u"ready"_qs);
        page->answerVars(true);
        message(u"painted"_qs);
    }

private Q_SLOTS:
    void init();
    void cleanup();
    void identicalSettingsMakeOneCall();
    void colourChangeMakesOneCallWithANewSignature();
    void settingsChangedInFlightAreSentOnceAfterward();
    void pageWithoutEngineIsRetriedOnce();
    void scrollWaitsForPaintAndAcceptedSettings();
    void scrollRequestReplacesTheWaitingOne();
    void savedPositionIsShownAsOne();
    void emptyQueryClearsNeverSearchesEmpty();
    void queryAndFocusWaitForReady();
    void newSeqFocusesAgainAndLateCallsDoNotFlash();
    void pageProgressMessages();
    void visibleReportFillsTheTrackerAndHidesThePill();
    void pillPlacement_data();
    void pillPlacement();
    void quoteGoesToTheDiscussion();
    void hostileSelectionsAreBounded();
    void externalLinksOpenOnlyForWebAndMail();
    void notificationsCommandThePage();
    void screensAround();
    void nothingReachesAPageThatHasGone();
};

// Leaves the coordinator with a page attached but no ready message, so tests of the waiting
// behaviour can start straight from here.
void tst_EpubWebCoordinator::init()
{
    nc = std::make_unique<NotificationCenter>();
    clock = std::make_unique<ManualClock>();
    page = std::make_unique<FakePage>();
    tracker = std::make_shared<VisibleTracker>();
    quotes = std::make_unique<QuoteHolder>();
    opened.clear();
    // The coordinator works with these same nc and clock objects: tests post on the one and
    // advance the other to drive it. Opened links land in a list instead of the desktop, and the
    // fixed accent gives the search colours a known value.
    EpubWebCoordinator::Services services { *nc, *clock,
                                            [this](const QUrl &u) { opened.append(u); },
                                            [] { return QColor(0x4A, 0x8C, 0x5C); } };
    c = std::make_unique<EpubWebCoordinator>(services, tracker, quotes.get());
    c->setPage(page.get(), page.get());
}

// The coordinator goes before the page it points to. The page may already be gone, as after
// nothingReachesAPageThatHasGone(), and then its reset does nothing.
void tst_EpubWebCoordinator::cleanup()
{
    c.reset();
    page.reset();
}

void tst_EpubWebCoordinator::identicalSettingsMakeOneCall()
{
    c->setDesiredVars(vars());
    QCOMPARE(page->calls.size(), 0); // not loaded yet: kept, not sent
    message(u"ready"_qs);
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 1);
    page->answerVars(true);
    c->setDesiredVars(vars());
    c->setDesiredVars(vars());
    message(u"painted"_qs); // painted applies again: dropped, unchanged
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 1);
    QCOMPARE(page->underPage, QColor(Qt::white));
}

void tst_EpubWebCoordinator::colourChangeMakesOneCallWithANewSignature()
{
    readyAndPainted();
    const QString before = c->lastAppliedVars();
    c->setDesiredVars(vars(ReaderAppearance::black));
    // One call from readyAndPainted() plus one for the new colour. The same count after the answer
    // shows that accepting the settings does not send them again.
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 2);
    page->answerVars(true);
    QVERIFY(c->lastAppliedVars() != before);
    QVERIFY(c->lastAppliedVars().contains(u"#000000"_qs));
    QCOMPARE(page->underPage, QColor(Qt::black));
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 2);
}

void tst_EpubWebCoordinator::settingsChangedInFlightAreSentOnceAfterward()
{
    c->setDesiredVars(vars());
    message(u"ready"_qs);
    QVERIFY(c->varsInFlight());
    // Neither change may go out while the first call is unanswered. The second overwrites the
    // first, so sepia is never sent: the next script carries the green background and the 30px
    // margin together.
    c->setDesiredVars(vars(ReaderAppearance::sepia));
    c->setDesiredVars(vars(ReaderAppearance::green, 30));
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 1);
    page->answerVars(true);
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 2);
    QVERIFY(page->calls.last().script.contains(u"#dbf2db"_qs));
    QVERIFY(page->calls.last().script.contains(u"30px"_qs));
    page->answerVars(true);
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 2);
}

void tst_EpubWebCoordinator::pageWithoutEngineIsRetriedOnce()
{
    c->setDesiredVars(vars());
    message(u"ready"_qs);
    // Must be set before the answer that logs the warning. It also makes the warning compulsory,
    // since Qt Test fails the test if an ignored message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "[EPUB layout] applyUserVars failed: bridge unavailable");
    page->answerVars(false);
    // A refused call must not be remembered as applied, or the retry would be dropped as
    // unchanged.
    QCOMPARE(c->lastAppliedVars(), QString());
    // The retry comes on the next turn of the event loop.
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 1);
    QTRY_COMPARE(page->count(u"folivoSetUserVars"_qs), 2);
    page->answerVars(QVariant()); // a script that threw
    // A retry would be made on a later turn of the event loop, so two turns are run before the
    // count is checked. Without them a second retry could slip past unnoticed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 2);
    // The next change of the settings tries again, with the same variables too.
    c->setDesiredVars(vars());
    QCOMPARE(page->count(u"folivoSetUserVars"_qs), 3);
}

void tst_EpubWebCoordinator::scrollWaitsForPaintAndAcceptedSettings()
{
    c->setDesiredVars(vars());
    // Requested before ready, so the uid has to survive each gate in turn: page not ready,
    // settings unanswered, page not painted, then settings in flight again. The count stays at 0
    // until the last of them clears.
    c->requestScroll(u"u-7"_qs);
    message(u"ready"_qs);
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 0);
    page->answerVars(true);
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 0); // not painted yet
    c->setDesiredVars(vars(ReaderAppearance::black));
    message(u"painted"_qs); // painted: the settings call it started is in flight
    QVERIFY(c->varsInFlight());
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 0);
    page->answerVars(true);
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 1);
    QCOMPARE(page->calls.last().script, EpubPageCalls::scrollToUid(u"u-7"_qs));
    // The uid is forgotten once its script is sent, so a later painted or settings answer has
    // nothing left to scroll to.
    QCOMPARE(c->pendingScrollUid(), std::nullopt);
    // Once painted, a request goes at once.
    c->requestScroll(u"u-9"_qs);
    QCOMPARE(page->calls.last().script, EpubPageCalls::scrollToUid(u"u-9"_qs));
}

void tst_EpubWebCoordinator::scrollRequestReplacesTheWaitingOne()
{
    // A saved position waiting for the page, replaced by a jump: the jump
    // goes, as a jump.
    c->requestScroll(u"u-1"_qs, true);
    c->requestScroll(u"u-2"_qs);
    readyAndPainted();
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 1);
    QCOMPARE(page->count(u"folivoRestorePosition"_qs), 0);
    QVERIFY(page->calls.last().script.contains(u"\"u-2\""_qs));
}

void tst_EpubWebCoordinator::savedPositionIsShownAsOne()
{
    c->requestScroll(u"u-3"_qs, true);
    QCOMPARE(c->pendingScrollUid(), std::optional<QString>(u"u-3"_qs));
    readyAndPainted();
    QCOMPARE(page->count(u"folivoRestorePosition"_qs), 1);
    QCOMPARE(page->calls.last().script, EpubPageCalls::restorePosition(u"u-3"_qs));
    QCOMPARE(page->count(u"folivoScrollToUid"_qs), 0);
    // Once painted, at once; and a jump after it is a jump again.
    c->requestScroll(u"u-4"_qs, true);
    QCOMPARE(page->calls.last().script, EpubPageCalls::restorePosition(u"u-4"_qs));
    c->requestScroll(u"u-5"_qs);
    QCOMPARE(page->calls.last().script, EpubPageCalls::scrollToUid(u"u-5"_qs));
}

void tst_EpubWebCoordinator::emptyQueryClearsNeverSearchesEmpty()
{
    readyAndPainted();
    c->setSearchQuery(u"  lantern \n"_qs);
    QCOMPARE(page->count(u"folivoSetSearch(\"lantern\")"_qs), 1);
    // The skin's accent, in whole sRGB components.
    QVERIFY(page->scripts().contains(EpubPageCalls::searchColors(0x4A, 0x8C, 0x5C)));
    c->setSearchQuery(u"lantern"_qs); // same after trimming: nothing
    QCOMPARE(page->count(u"folivoSetSearch"_qs), 1);
    // Whitespace alone trims to an empty query. That has to become clearSearch(), and the last
    // check confirms that no search for "" was ever sent.
    c->setSearchQuery(u" \n\t"_qs);
    QCOMPARE(page->calls.last().script, EpubPageCalls::clearSearch());
    QCOMPARE(page->count(u"folivoSetSearch(\"\")"_qs), 0);
}

void tst_EpubWebCoordinator::queryAndFocusWaitForReady()
{
    // Search has a looser gate than scrolling. Both scripts go out on ready, although the page has
    // not painted and its settings call is still unanswered.
    c->setSearchQuery(u"tide"_qs);
    c->setSearchFocus(SearchStepFocus { u"u-3"_qs, 1, 1 });
    QCOMPARE(page->calls.size(), 0);
    c->setDesiredVars(vars());
    message(u"ready"_qs);
    QCOMPARE(page->count(u"folivoSetSearch(\"tide\")"_qs), 1);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 1, true)"_qs), 1);
}

void tst_EpubWebCoordinator::newSeqFocusesAgainAndLateCallsDoNotFlash()
{
    readyAndPainted();
    // The fields are the uid, the number passed on to the script, and the seq. The seq does not
    // appear in the script: it tells a new step from a repeat, so setting an equal focus twice
    // makes one flashing call.
    const SearchStepFocus focus { u"u-3"_qs, 2, 1 };
    c->setSearchFocus(focus);
    c->setSearchFocus(focus);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 2, true)"_qs), 1);
    // One focus makes three calls: at once with true, then with false by 120 ms and again by 120 +
    // 330 = 450 ms. The manual clock makes these counts exact without any real waiting.
    clock->advance(120ms);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 2, false)"_qs), 1);
    clock->advance(330ms);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 2, false)"_qs), 2);
    // The same hit with a new seq flashes again.
    c->setSearchFocus(SearchStepFocus { u"u-3"_qs, 2, 2 });
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 2, true)"_qs), 2);
    // A newer focus silences the late calls of the older one.
    c->setSearchFocus(SearchStepFocus { u"u-4"_qs, 0, 3 });
    // One second is past both late calls. The u-3 count stays at 2, so the pair belonging to seq 2
    // was dropped as well, while u-4 gets its own two.
    clock->advance(1s);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-3\", 2, false)"_qs), 2);
    QCOMPARE(page->count(u"folivoFocusSearch(\"u-4\", 0, false)"_qs), 2);
}

void tst_EpubWebCoordinator::pageProgressMessages()
{
    QSignalSpy progress(c.get(), &EpubWebCoordinator::pageProgressChanged);
    QSignalSpy chapters(c.get(), &EpubWebCoordinator::chapterPagesChanged);
    // Lacks remainingChapterPages, so the whole message is dropped rather than reported with a
    // made-up value.
    message(u"pageProgress"_qs, R"({"currentPage":3,"totalPages":40})");
    QCOMPARE(progress.size(), 0);
    QCOMPARE(chapters.size(), 0);
    message(u"pageProgress"_qs,
            R"({"currentPage":3,"totalPages":40,"remainingChapterPages":2,)"
            R"("chapters":[{"id":"c1","start":1},{"id":"c2"},{"id":"c3","start":9}]})");
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.first(), (QVariantList { 3, 40, 2 }));
    QCOMPARE(chapters.size(), 1);
    const auto starts = chapters.first().first().value<QList<EpubPageMessages::ChapterStart>>();
    // Three chapters were reported, but c2 has no start and is left out, which puts c3 at index 1.
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts.at(1).id, u"c3"_qs);
    // Without a chapters list the progress is still reported, and the chapter starts sent earlier
    // are left alone instead of being replaced by an empty list.
    message(u"pageProgress"_qs, R"({"currentPage":4,"totalPages":40,"remainingChapterPages":1})");
    QCOMPARE(progress.size(), 2);
    QCOMPARE(chapters.size(), 1);
}

void tst_EpubWebCoordinator::visibleReportFillsTheTrackerAndHidesThePill()
{
    readyAndPainted();
    QSignalSpy progress(c.get(), &EpubWebCoordinator::progressChanged);
    message(u"selection"_qs,
            R"({"uids":["u1"],"text":"tide","rect":{"x":100,"y":300,"w":40,"h":20}})");
    QVERIFY(page->pill);
    // The repeated u1 collapses because the tracker keeps sets. The same report hides the pill,
    // whose place was worked out for the earlier scroll position.
    message(u"visible"_qs, R"({"uids":["u1","u2","u1"]})");
    QCOMPARE(tracker->ids, (QSet<QString> { u"u1"_qs, u"u2"_qs }));
    QCOMPARE(tracker->pendingIds, tracker->ids);
    QCOMPARE(progress.size(), 1);
    QVERIFY(!page->pill);
    // Without uids: both sets empty, and the host still hears of it.
    message(u"visible"_qs, R"({"other":1})");
    QVERIFY(tracker->ids.isEmpty());
    QVERIFY(tracker->pendingIds.isEmpty());
    QCOMPARE(progress.size(), 2);
    // A body that is not a dictionary is ignored.
    message(u"visible"_qs, "[1]");
    QCOMPARE(progress.size(), 2);
}

// The pill is centred on the selection and kept 8 from it and from the view's edges. In the first
// row x = 350 - 48 = 302 and y = 200 - 34 - 8 = 158. In the third, 610 + 8 = 618 would leave the
// view, so y is held at 600 - 34 - 8 = 558. At the right edge 780 - 48 = 732 is held at 800 - 96 -
// 8 = 696.
void tst_EpubWebCoordinator::pillPlacement_data()
{
    QTest::addColumn<QRectF>("selection");
    QTest::addColumn<QRectF>("pill");
    QTest::addColumn<bool>("arrowAtBottom");
    // Pill 96 wide (95.4 rounded up), 34 high; view 800 x 600.
    QTest::newRow("above the selection")
        << QRectF(300, 200, 100, 18) << QRectF(302, 158, 96, 34) << true;
    QTest::newRow("in the top 50 points: below, arrow at top")
        << QRectF(300, 40, 100, 18) << QRectF(302, 66, 96, 34) << false;
    QTest::newRow("below, held above the bottom edge")
        << QRectF(300, 20, 100, 590) << QRectF(302, 558, 96, 34) << false;
    QTest::newRow("at the right edge: 8 inside")
        << QRectF(760, 200, 40, 18) << QRectF(696, 158, 96, 34) << true;
    QTest::newRow("at the left edge: 8 inside")
        << QRectF(0, 200, 10, 18) << QRectF(8, 158, 96, 34) << true;
}

void tst_EpubWebCoordinator::pillPlacement()
{
    QFETCH(QRectF, selection);
    QFETCH(QRectF, pill);
    QFETCH(bool, arrowAtBottom);
    readyAndPainted();
    const QByteArray body
        = QStringLiteral(R"({"uids":["u1"],"text":"x","rect":{"x":%1,"y":%2,"w":%3,"h":%4}})")
              .arg(selection.x())
              .arg(selection.y())
              .arg(selection.width())
              .arg(selection.height())
              .toUtf8();
    message(u"selection"_qs, body);
    QVERIFY(page->pill);
    QCOMPARE(*page->pill, pill);
    QCOMPARE(page->pillArrowAtBottom, arrowAtBottom);
    // Text that is blank after trimming counts as no selection, so the pill is hidden and the
    // empty rect is not needed.
    message(u"selection"_qs, R"({"uids":["u1"],"text":"   ","rect":{}})");
    QVERIFY(!page->pill);
}

void tst_EpubWebCoordinator::quoteGoesToTheDiscussion()
{
    readyAndPainted();
    int focusPosts = 0;
    // The observer holds focusPosts by reference, so this name must not be posted on nc after the
    // test returns. The next init() replaces nc and the observer with it.
    nc->addObserver(EpubReaderNotifications::focusDiscussComposer, this,
                    [&](const Notification &) { ++focusPosts; });
    message(
        u"selection"_qs,
        R"({"uids":["u4","u5"],"text":"  salt marsh \n","rect":{"x":100,"y":300,"w":40,"h":20}})");
    // Sets an entry and a page that differ from the expected result, so the checks below show that
    // quoting switches to ask and clears the old page number.
    quotes->setEntry(QuoteHolder::Entry::newChat);
    quotes->setQuotePage(7);
    c->quoteSelection();
    QCOMPARE(quotes->entry(), QuoteHolder::Entry::ask);
    QVERIFY(quotes->quote());
    QCOMPARE(quotes->quote()->text, u"salt marsh"_qs);
    QCOMPARE(quotes->quote()->uids, (QStringList { u"u4"_qs, u"u5"_qs }));
    QCOMPARE(quotes->quotePage(), std::nullopt);
    QCOMPARE(page->calls.last().script, EpubPageCalls::clearSelection());
    QVERIFY(!page->pill);
    QCOMPARE(focusPosts, 1);
    // Nothing is shown any more: a second click quotes nothing.
    c->quoteSelection();
    QCOMPARE(focusPosts, 1);
}

// A page may report any text and any numbers: the quote stays within what a
// discussion request carries and the pill within whole pixels.
void tst_EpubWebCoordinator::hostileSelectionsAreBounded()
{
    readyAndPainted();
    // Twelve million characters, which must come out cut to exactly DiscussContext::textLimit. The
    // cut keeps the start of the text.
    const QByteArray text = QByteArray("marsh ").repeated(2'000'000);
    message(u"selection"_qs,
            R"({"uids":["u1"],"text":")" + text
                + R"(","rect":{"x":-1e300,"y":1e300,"w":1e308,"h":1e308}})");
    QVERIFY(page->pill);
    const QRectF pill = *page->pill;
    // Coordinates such as 1e300 do not fit an integer, and converting them unbounded is undefined
    // in C++. The limit of 1e7 is loose on purpose: it checks that the values were bounded, not
    // where the pill ends up.
    for (const double v : { pill.left(), pill.top(), pill.right(), pill.bottom() })
        QVERIFY2(std::abs(v) < 1e7, qPrintable(QString::number(v)));
    c->quoteSelection();
    QVERIFY(quotes->quote());
    QCOMPARE(quotes->quote()->text.size(), DiscussContext::textLimit);
    QVERIFY(quotes->quote()->text.startsWith(u"marsh marsh"));
    // Far above the view: the pill goes below it, still in whole pixels.
    message(u"selection"_qs,
            R"({"uids":["u1"],"text":"x","rect":{"x":1e300,"y":-1e300,"w":0,"h":0}})");
    QVERIFY(page->pill);
    QVERIFY(std::abs(page->pill->top()) < 1e7);
}

void tst_EpubWebCoordinator::externalLinksOpenOnlyForWebAndMail()
{
    // These messages arrive before ready, so opening links does not depend on the page's state. An
    // href that is not a string is ignored, and an upper-case scheme is accepted.
    message(u"openExternal"_qs, R"({"href":"tel:+441234"})");
    message(u"openExternal"_qs, R"({"href":3})");
    QVERIFY(opened.isEmpty());
    message(u"openExternal"_qs, R"({"href":"HTTPS://example.org/tides"})");
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().host(), u"example.org"_qs);
}

void tst_EpubWebCoordinator::notificationsCommandThePage()
{
    using namespace EpubReaderNotifications;
    // Page commands are not held for ready or painted, unlike scroll requests: the page has posted
    // nothing here. The list compared below is complete, so it also shows that a page given as a
    // string, a missing page and a numeric uid send no script.
    nc->post(nextPage);
    nc->post(prevPage);
    nc->post(goToPage, {}, { { pageKey, qint64(12) } });
    nc->post(goToPage, {}, { { pageKey, u"12"_qs } });
    nc->post(goToPage);
    nc->post(restoreAnchor, {}, { { uidKey, u"u-'8"_qs } });
    nc->post(restoreAnchor, {}, { { uidKey, 8 } });
    QCOMPARE(
        page->scripts(),
        (QStringList { EpubPageCalls::nextPage(), EpubPageCalls::prevPage(),
                       EpubPageCalls::goToPage(12), EpubPageCalls::restoreAnchor(u"u-'8"_qs) }));
}

void tst_EpubWebCoordinator::screensAround()
{
    readyAndPainted();
    std::optional<ReflowScreensSnapshot> got;
    bool done = false;
    // The lambda is a named local because its coroutine reaches got and done through the lambda's
    // captures after it suspends. A temporary lambda would be destroyed while the coroutine still
    // needed it.
    auto run = [&]() -> QCoro::Task<void> {
        got = co_await c->screensAround(6);
        done = true;
    };
    auto task = run();
    // The coroutine has run as far as its co_await: the script is already recorded, but the result
    // waits for the page's answer.
    QVERIFY(!done);
    QCOMPARE(page->calls.last().script, EpubPageCalls::screensAround(6));
    // Moved out before it is called, so that any script evaluated in response cannot disturb the
    // callback while it runs.
    auto answer = std::move(page->calls.last().done);
    answer(QVariant(u"{\"paged\":true,\"currentID\":5,\"screens\":"
                    "[{\"id\":5,\"uids\":[\"u1\"],\"preview\":\"The tide\"}]}"_qs));
    QTRY_VERIFY(done);
    QVERIFY(got);
    QCOMPARE(got->currentID, std::optional<int>(5));
    QCOMPARE(got->screens.first().preview, u"The tide"_qs);
}

void tst_EpubWebCoordinator::nothingReachesAPageThatHasGone()
{
    c->setDesiredVars(vars());
    message(u"ready"_qs);
    // Destroys the host and the lifetime object together while a settings call is still
    // unanswered. The notification and the scroll request that follow must find no page instead of
    // using the old pointer.
    page.reset(); // the lifetime object goes with it
    nc->post(EpubReaderNotifications::nextPage);
    c->requestScroll(u"u-1"_qs);
    QVERIFY(!c->hasPage());
    // The request is kept rather than lost, so it is still waiting even though there is no page to
    // send it to.
    QCOMPARE(c->pendingScrollUid(), std::optional<QString>(u"u-1"_qs));
}

// A core application is enough, since the page is a recorder and no window is opened. It still
// supplies the event loop that the settings retry and the QTRY checks need.
QTEST_GUILESS_MAIN(tst_EpubWebCoordinator)
#include "tst_EpubWebCoordinator.moc"
