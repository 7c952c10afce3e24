// The discussion panel's state against the real discussion view model, with
// the service double on loopback: the rows a streamed answer changes, the
// list's scroll rule, the per-turn actions (copy, ratings with the feedback
// form, regenerate, edit), the header, the history list, and the texts of
// the progress and source lines.

#include "DiscussViewModelFixture.h"
#include "PanelScripts.h"

#include "discuss/composer/ComposerModel.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/FeedbackForm.h"
#include "discuss/panel/HistoryListModel.h"
#include "discuss/panel/MessageRowState.h"
#include "platform/NotificationCenter.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using namespace folivo::PanelScripts;

namespace {

// The ids of the two books that init() stores before each test. open() picks between them by
// render mode, and with its default argument that is the reflow book.
const QString reflowId = QStringLiteral("user-harbour");
const QString pdfId = QStringLiteral("user-ledger");

// A turn built without the service, for the tests that check filters, chips, footers and equality
// as pure functions. A turn that is still being written needs the third argument of UiTurn::make,
// which historyRowDetails() passes itself.
UiTurn turnWith(const QString &role, const QString &content) { return UiTurn::make(role, content); }

} // namespace

// Test tables keep their cells as QVariant, so an optional string has to be a known meta type
// before it can be a column. The macro specialises a template of the global namespace and must
// therefore stand outside the unnamed one.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDiscussPanelModel : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    // From here to m_panel each member depends on ones declared before it: the panel holds
    // pointers into the composer, the quotes and the world. cleanup() takes them down explicitly
    // in an order that keeps this true, so a new member needs a place in both.
    std::unique_ptr<DiscussViewModelFixture> m_world;
    std::shared_ptr<DiscussViewModel> m_vm;
    std::unique_ptr<QuoteHolder> m_quotes;
    std::unique_ptr<ComposerModel> m_composer;
    std::unique_ptr<DiscussPanelModel> m_panel;
    // The panel reads this and the next two flags through callbacks, at the moment it needs them.
    // A test can therefore change one in the middle of a run without building a new panel, but a
    // skin or language change shows in the rows only after refreshRows().
    QString m_skin = QStringLiteral("newleaf");
    bool m_chinese = false;
    bool m_signedIn = false;
    // Stands in for the clipboard: the panel's copy callback appends here, so a test sees both the
    // text and how often it was copied.
    QStringList m_copied;

    DiscussViewModelFixture &world() { return *m_world; }
    // What the service double plays and what it has received. Scripts appended here are used in
    // order, one for each request that is answered, while questions and feedback collect the
    // bodies that arrived.
    DiscussServiceState &state() { return *world().state; }

    // Builds the objects in the order of their dependencies: the view model first, then the quotes
    // and the composer, and the panel last because it takes all three. The view model is shared,
    // but the panel gets the composer by reference and the quotes as a plain pointer, so both must
    // outlive it.
    void open(RenderMode mode = RenderMode::Reflow)
    {
        // The reader hands over the book's content: its text units and pages
        // make citations valid and give starter questions their excerpt.
        DiscussViewModel::ReaderContext reader;
        reader.visibleUids = [] { return QStringList { QStringLiteral("u1") }; };
        // The content must belong to the same book as the id given to make() below, which is why
        // both are chosen by the same test on mode. jumpAndCitationCheck() relies on it: u2 is
        // accepted as a citation only because the book has such a unit.
        reader.bookContent = std::make_shared<const BookContentResponse>(
            mode == RenderMode::Reflow ? DiscussBooks::reflowBook(reflowId)
                                       : DiscussBooks::pdfBook(pdfId));
        m_vm = world().make(mode == RenderMode::Reflow ? reflowId : pdfId, mode, reader);
        m_quotes = std::make_unique<QuoteHolder>();
        m_composer = std::make_unique<ComposerModel>(m_vm, &world().root().notifications(),
                                                     ComposerCloudReading());
        // The callbacks capture this rather than the values, so each call returns what the member
        // holds then. headerFollowsTheConversation() depends on that when it signs in between two
        // calls to share().
        DiscussPanelModel::Services s { world().clock(),
                                        &world().root().notifications(),
                                        m_quotes.get(),
                                        [this] { return m_skin; },
                                        [this] { return m_chinese; },
                                        [this] { return m_signedIn; },
                                        [this](const QString &t) { m_copied.append(t); } };
        m_panel = std::make_unique<DiscussPanelModel>(m_vm, *m_composer, std::move(s));
    }

    // Runs one whole exchange: sends the question and waits until the active conversation has no
    // task left. The thread id is looked up again on each poll instead of being kept from before
    // the send. The result is that of settle(), so callers wrap it in QVERIFY to stop at once when
    // the answer does not end.
    bool ask(const QString &question)
    {
        m_vm->send(question);
        return world().settle([this] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); });
    }

    // Valid only once there are turns, since last() on an empty list is an error in Qt. After
    // ask() the last turn is the answer, not the question.
    QUuid lastAnswer() const { return m_vm->turns().last().id; }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so the request type must be registered
        // before the first spy on scrollRequested is made.
        qRegisterMetaType<MessageScrollRequest>();
        QVERIFY(m_service.start());
    }

    // Runs before each test function and again before each row of a data table, so no row sees the
    // turns, ratings or scripts of the one before it.
    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        // The books must be in storage before open() creates a view model for one of them.
        QVERIFY(DiscussViewModelFixture::storeBooks(reflowId, pdfId));
        // One test object serves the whole run, so plain members keep their values from test to
        // test. Without these resets the "nord" skin or the signed-in state of one test would leak
        // into the next.
        m_skin = QStringLiteral("newleaf");
        m_chinese = false;
        m_signedIn = false;
        m_copied.clear();
        open();
    }

    // Releases the users before what they use: the panel goes first, then the composer and the
    // view model, then the quotes the panel pointed at. The world ends only when nothing built on
    // it is left, and the service is closed last because the world talks to it.
    void cleanup()
    {
        m_panel.reset();
        m_composer.reset();
        m_vm.reset();
        m_quotes.reset();
        DiscussViewModelFixture::end(m_world);
        m_service.end();
    }

    // ---- Rows and streaming

    void streamedTokensChangeOnlyTheLastRow()
    {
        // This first exchange fills rows 0 and 1, so that the second one has older rows which must
        // stay untouched. Its own question and answer become rows 2 and 3.
        QVERIFY(ask(QStringLiteral("First question")));
        QCOMPARE(m_panel->rows().size(), 2);

        // The progress step comes before the first token, which gives the test a stretch in which
        // the last row has a progress line and no text yet. The tokens carry their own leading
        // spaces; the panel is expected to join them as they are.
        state().scripts.append(
            { meta(QStringLiteral("T-2")),
              progress(QStringLiteral("searching_book"), QStringLiteral("whale")),
              Step::token(QStringLiteral("One"), 20), Step::token(QStringLiteral(" two"), 20),
              Step::token(QStringLiteral(" three"), 20), Step::done(20) });
        // The spies start after the first exchange, so the counts below belong to the second one
        // alone.
        QSignalSpy reset(m_panel.get(), &DiscussPanelModel::rowsReset);
        QSignalSpy changed(m_panel.get(), &DiscussPanelModel::rowChanged);
        QSignalSpy scrolls(m_panel.get(), &DiscussPanelModel::scrollRequested);
        m_vm->send(QStringLiteral("Second question"));
        // The two new turns rebuild the list once; the progress line goes to
        // the last row alone.
        QCOMPARE(reset.size(), 1);
        // Two old rows plus the new question and its still empty answer. Both new rows exist as
        // soon as send() returns, without waiting for the service.
        QCOMPARE(m_panel->rows().size(), 4);
        QVERIFY(world().settle([this] { return m_panel->rows().last().progress.has_value(); }));
        QCOMPARE(m_panel->rows().last().progress->kind, QStringLiteral("searching_book"));
        QVERIFY(!m_panel->rows().at(1).progress);
        // Only the beginning is compared, because more tokens may have arrived by the time the
        // condition is polled.
        QVERIFY(world().settle([this] {
            return m_panel->rows().last().turn.content.startsWith(QLatin1String("One"));
        }));
        QVERIFY(m_panel->rows().last().isLive());
        QVERIFY(!m_panel->rows().at(1).isLive());
        QVERIFY(world().settle([this] { return !m_vm->streaming(); }));
        QCOMPARE(m_panel->rows().last().turn.content, QStringLiteral("One two three"));

        // While streaming only the last row changed; the end of the stream
        // changes every row (their streaming flag), and no rebuild came.
        QCOMPARE(reset.size(), 1);
        // Collects the row index, the first argument of rowChanged. The spy has also recorded the
        // end of the stream, where other rows may be reported, so the check is that row 3 is in
        // the set, not that it is alone there.
        QSet<int> rowsChangedWhileStreaming;
        for (const QList<QVariant> &args : changed)
            rowsChangedWhileStreaming.insert(args.at(0).toInt());
        QVERIFY(rowsChangedWhileStreaming.contains(3));
        // Every publication of the answer asked for the bottom.
        QVERIFY(scrolls.size() >= 3);
        for (const QList<QVariant> &args : scrolls)
            QCOMPARE(args.at(0).value<MessageScrollRequest>().target,
                     MessageScrollRequest::Target::Bottom);
    }

    void streamEndScrollsTwiceMore()
    {
        // The hold step keeps the connection open after "Half", so the answer cannot finish by
        // itself and stopAnswer() is what ends it.
        state().scripts.append(
            { meta(QStringLiteral("T-1")), Step::token(QStringLiteral("Half")), Step::hold() });
        m_vm->send(QStringLiteral("Long question"));
        // Waiting for the text first makes sure that the stop hits an answer that already has
        // content, which the last check of this test expects to be kept.
        QVERIFY(world().settle(
            [this] { return m_vm->turns().last().content == QLatin1String("Half"); }));
        QSignalSpy scrolls(m_panel.get(), &DiscussPanelModel::scrollRequested);
        m_vm->stopAnswer();
        QVERIFY(!m_panel->rows().last().isLive());
        // Stopping may ask for a scroll at once. The later counts are taken relative to this
        // number, so they see only the two delayed requests.
        const qsizetype atStop = scrolls.size();
        // The test clock moves only when told to, which pins the delays exactly: nothing at 49 ms
        // after the stop, the first extra scroll at 50 ms and the second at 50 + 350 = 400 ms.
        // Events are processed before the comparison so that a timer firing too early would be
        // noticed.
        world().clock().advance(std::chrono::milliseconds(49));
        QCoreApplication::processEvents();
        QCOMPARE(scrolls.size(), atStop);
        world().clock().advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(scrolls.size(), atStop + 1);
        world().clock().advance(std::chrono::milliseconds(350));
        QTRY_COMPARE(scrolls.size(), atStop + 2);
        QCOMPARE(scrolls.last().at(0).value<MessageScrollRequest>().target,
                 MessageScrollRequest::Target::Bottom);
        QVERIFY(scrolls.last().at(0).value<MessageScrollRequest>().animated);
        // The partial answer stays, and the stopped row shows its actions.
        QCOMPARE(m_panel->rows().last().turn.content, QStringLiteral("Half"));
    }

    void errorScrollsTheErrorBox()
    {
        // With consent to data sharing withdrawn, send() fails on its own: the error is there when
        // it returns, so the test needs no script and no waiting.
        world().defaults().set(
            DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false }, false);
        QSignalSpy scrolls(m_panel.get(), &DiscussPanelModel::scrollRequested);
        m_vm->send(QStringLiteral("Anything"));
        QVERIFY(m_vm->error());
        QVERIFY(!scrolls.isEmpty());
        // Only the last request is checked, since that is where the list ends up. Earlier ones may
        // have another target.
        QCOMPARE(scrolls.last().at(0).value<MessageScrollRequest>().target,
                 MessageScrollRequest::Target::Error);
    }

    void emptyConversationKeepsItsPlace()
    {
        // With both flags false the rule has no place to go to and returns no request, instead of
        // one for the bottom. The panel must then stay silent when the list of an empty
        // conversation appears.
        QCOMPARE(MessageScrollFollower::latest(false, false), std::nullopt);
        QSignalSpy scrolls(m_panel.get(), &DiscussPanelModel::scrollRequested);
        m_panel->listShown();
        QVERIFY(scrolls.isEmpty());
    }

    void scrollRequestCentresItsTurn()
    {
        // Two exchanges, so that the first turn is far from the end and a request for it cannot be
        // confused with the usual scroll to the bottom.
        QVERIFY(ask(QStringLiteral("Where is the harbour?")));
        QVERIFY(ask(QStringLiteral("And the whale?")));
        const QUuid first = m_vm->turns().first().id;
        QSignalSpy scrolls(m_panel.get(), &DiscussPanelModel::scrollRequested);
        m_vm->setScrollRequestTurnId(first);
        QCOMPARE(scrolls.size(), 1);
        const auto request = scrolls.first().at(0).value<MessageScrollRequest>();
        QCOMPARE(request.target, MessageScrollRequest::Target::Turn);
        QCOMPARE(request.turnId, std::optional<QUuid>(first));
        // The panel uses the request up: it clears the value in the view model after passing it
        // on. An id that matches no turn is cleared as well, so it cannot take effect later in
        // another conversation.
        QVERIFY(!m_vm->scrollRequestTurnId());
        // A turn of another conversation moves nothing; the request clears.
        m_vm->setScrollRequestTurnId(QUuid::createUuid());
        QCOMPARE(scrolls.size(), 1);
        QVERIFY(!m_vm->scrollRequestTurnId());
    }

    // The list follows growing content only if its bottom was in view, or nearly so, before the
    // growth. The rows fix that slack between 4 and 10 points, and the smallest growth that counts
    // above 0.5 and at most 1.
    void followContentGrowth_data()
    {
        QTest::addColumn<double>("viewport");
        QTest::addColumn<double>("bottomBelowViewport"); // before the growth
        QTest::addColumn<double>("growth");
        QTest::addColumn<bool>("follows");
        QTest::newRow("bottom in view") << 600.0 << 0.0 << 24.0 << true;
        QTest::newRow("3 points below, grows 1") << 600.0 << 3.0 << 1.0 << true;
        // The end position is reported after the growth, as 600 + 4 + 10 = 614. Taking the growth
        // of 10 off again gives 604, just 4 below the viewport, so the list follows. Comparing 614
        // itself would wrongly look like a reader who had scrolled away.
        QTest::newRow("4 points below") << 600.0 << 4.0 << 10.0 << true;
        // Here the reported position is 611, lower than in the row above, yet without the growth
        // of 1 it is 610 and so 10 below the edge: the reader has moved up and is left alone.
        QTest::newRow("10 points below") << 600.0 << 10.0 << 1.0 << false;
        QTest::newRow("scrolled far up") << 600.0 << 900.0 << 40.0 << false;
        QTest::newRow("growth of 0.4") << 600.0 << 0.0 << 0.4 << false;
        // The limit itself does not count as growth. Such tiny differences come from layout
        // rounding and would otherwise cause a scroll with no new text.
        QTest::newRow("growth of 0.5") << 600.0 << 0.0 << 0.5 << false;
        QTest::newRow("shrinking") << 600.0 << 0.0 << -30.0 << false;
        // A height of zero means that the view has not been laid out. No position can be judged
        // then, so even the first content height gives no request.
        QTest::newRow("viewport not measured") << 0.0 << 0.0 << 30.0 << false;
    }

    void followContentGrowth()
    {
        QFETCH(double, viewport);
        QFETCH(double, bottomBelowViewport);
        QFETCH(double, growth);
        QFETCH(bool, follows);
        MessageScrollFollower follower;
        follower.setViewportHeight(viewport);
        const double before = 1000;
        // The first content height a follower hears of asks for the bottom as soon as the viewport
        // is known, even though no end position has been reported yet.
        QCOMPARE(follower.contentHeightChanged(before).has_value(), viewport > 0);
        // The sentinel as reported after the growth.
        follower.setSentinelBottom(viewport + bottomBelowViewport + growth);
        const auto request = follower.contentHeightChanged(before + growth);
        QCOMPARE(request.has_value(), follows);
        if (request) {
            QCOMPARE(request->target, MessageScrollRequest::Target::Bottom);
            QVERIFY(!request->animated);
        }
        // The height is stored whether or not a request came of it, so the next growth is measured
        // from here and ignored small steps are not lost from the record.
        QCOMPARE(follower.contentHeight(), before + growth);
    }

    // ---- Render key

    void renderKeyFollowsSkinAndLanguage()
    {
        QVERIFY(ask(QStringLiteral("Question")));
        const QString before = m_panel->renderEpoch();
        // Only the end of the key is compared, because its first part is not this test's concern.
        // Skin and language are what must force the text to be laid out again.
        QVERIFY(before.endsWith(QLatin1String("|newleaf|en")));
        QSignalSpy changed(m_panel.get(), &DiscussPanelModel::rowChanged);
        m_skin = QStringLiteral("nord");
        m_panel->refreshRows();
        // There are two rows, one question and one answer, and a new key makes both differ from
        // before. The counter runs on, so after the language change it stands at 2 + 2 = 4.
        QCOMPARE(changed.size(), 2); // every row
        QVERIFY(m_panel->renderEpoch().endsWith(QLatin1String("|nord|en")));
        m_chinese = true;
        m_panel->refreshRows();
        QCOMPARE(changed.size(), 4);
        QVERIFY(m_panel->renderEpoch().endsWith(QLatin1String("|nord|zh")));
        // Nothing changed: nothing is laid out again.
        m_panel->refreshRows();
        QCOMPARE(changed.size(), 4);
    }

    // ---- Per-turn actions

    // What Copy puts on the clipboard of an answer with citations: their
    // labels as text, never the in-app addresses behind them.
    void copiedAnswerIsReadable_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("copied");
        // A link into the book loses both its brackets and its address, leaving only the label,
        // since the address means nothing outside the app.
        QTest::newRow("page link") << QStringLiteral("It is on [Page 3](folivo://page/3).")
                                   << QStringLiteral("It is on Page 3.");
        QTest::newRow("passage link")
            << QStringLiteral("See [What the Box Held](folivo://uid/u5) for the key.")
            << QStringLiteral("See What the Box Held for the key.");
        // A web address stays useful after pasting, so the link keeps its full Markdown form.
        QTest::newRow("web link kept")
            << QStringLiteral("Read [the history](https://example.org/whaling).")
            << QStringLiteral("Read [the history](https://example.org/whaling).");
        // An address without a label is dropped together with one of the spaces around it.
        // Removing the address alone would leave two spaces between "box" and "held".
        QTest::newRow("bare address") << QStringLiteral("The box folivo://uid/u5 held a key.")
                                      << QStringLiteral("The box held a key.");
        QTest::newRow("plain") << QStringLiteral("Copy me") << QStringLiteral("Copy me");
    }

    void copiedAnswerIsReadable()
    {
        QFETCH(QString, answer);
        QFETCH(QString, copied);
        // The filter accepts each string it is asked about, so the table covers the case in which
        // no citation is turned down.
        const auto everything = [](const QString &) { return true; };
        QCOMPARE(DiscussPanelModel::readableText(answer, everything), copied);
        QVERIFY(!DiscussPanelModel::readableText(answer, everything)
                     .contains(QStringLiteral("folivo://")));
    }

    void copyPutsTheTextAndShowsAToast()
    {
        state().scripts.append(answer({ QStringLiteral("Copy me") }, QStringLiteral("T-1")));
        QVERIFY(ask(QStringLiteral("Question")));
        m_panel->copyTurn(lastAnswer());
        QCOMPARE(m_copied, QStringList { QStringLiteral("Copy me") });
        QCOMPARE(m_panel->toastMessage(), std::optional<QString>(QStringLiteral("Copied")));
        // A second toast a second later replaces the text and restarts the time.
        world().clock().advance(std::chrono::milliseconds(1000));
        QCoreApplication::processEvents();
        m_panel->showToast(QStringLiteral("Second"));
        // This is 1900 ms after the first toast but 900 ms after the second. Together with the
        // check at 1800 ms after the second one, it shows that the time restarts: a toast goes
        // within 1800 ms, so the first one's timer, if still running, would have cleared the text
        // by now.
        world().clock().advance(std::chrono::milliseconds(900));
        QCoreApplication::processEvents();
        QCOMPARE(m_panel->toastMessage(), std::optional<QString>(QStringLiteral("Second")));
        world().clock().advance(std::chrono::milliseconds(900));
        QTRY_VERIFY(!m_panel->toastMessage());
    }

    // Each button is a toggle: pressing the one that is already set removes the rating, and
    // pressing the other one switches directly. The form opens only where the rating becomes
    // "down", not when a dislike is taken back.
    void ratings_data()
    {
        QTest::addColumn<std::optional<QString>>("before");
        QTest::addColumn<bool>("dislike");
        QTest::addColumn<std::optional<QString>>("after");
        QTest::addColumn<bool>("formOpens");
        const std::optional<QString> none;
        const std::optional<QString> up = QStringLiteral("up");
        const std::optional<QString> down = QStringLiteral("down");
        QTest::newRow("unrated, like") << none << false << up << false;
        QTest::newRow("unrated, dislike") << none << true << down << true;
        QTest::newRow("liked, like again") << up << false << none << false;
        QTest::newRow("liked, dislike") << up << true << down << true;
        QTest::newRow("disliked, like") << down << false << up << false;
        QTest::newRow("disliked, dislike again") << down << true << none << false;
    }

    void ratings()
    {
        QFETCH(std::optional<QString>, before);
        QFETCH(bool, dislike);
        QFETCH(std::optional<QString>, after);
        QFETCH(bool, formOpens);
        state().scripts.append(answer({ QStringLiteral("An answer") }, QStringLiteral("T-1")));
        QVERIFY(ask(QStringLiteral("Question")));
        const QUuid id = lastAnswer();
        // The earlier rating goes straight to the view model and not through the panel, so setting
        // up a "down" does not open the form. The spy is created afterwards and sees only the
        // press under test.
        if (before)
            m_vm->feedback().rateTurn(id, *before);
        QSignalSpy form(m_panel.get(), &DiscussPanelModel::feedbackTurnChanged);
        dislike ? m_panel->dislikeTurn(id) : m_panel->likeTurn(id);
        // The rating is compared in the view model and again in the panel's row, since the row
        // holds its own copy of the turn and has to be refreshed for the button to show the
        // change.
        QCOMPARE(m_vm->turns().last().rating, after);
        QCOMPARE(m_panel->rows().last().turn.rating, after);
        QCOMPARE(m_panel->feedbackTurn().has_value(), formOpens);
        QCOMPARE(form.size(), formOpens ? 1 : 0);
        if (formOpens)
            QCOMPARE(m_panel->feedbackTurn()->id, id);
    }

    void feedbackReachesTheService()
    {
        state().scripts.append(
            answer({ QStringLiteral("A shallow answer") }, QStringLiteral("T-9")));
        QVERIFY(ask(QStringLiteral("Question")));
        // Must exist before the dislike, because pressing the button already sends a request.
        // Submitting the form sends another, hence the wait for two ends below.
        QSignalSpy ended(m_vm.get(), &DiscussViewModel::feedbackRequestEnded);
        m_panel->dislikeTurn(lastAnswer());
        QVERIFY(m_panel->feedbackTurn());
        FeedbackForm form;
        form.toggle(QStringLiteral("too_shallow"));
        form.toggle(QStringLiteral("wrong_anchor"));
        // The blanks around the comment are deliberate. They are ignored when deciding whether the
        // form may be sent, but the text itself must reach the service unchanged, as the
        // comparison further down shows.
        form.setComment(QStringLiteral("  it missed chapter two \n"));
        QVERIFY(form.canSubmit());
        m_panel->submitFeedback(form.selectedReasons(), form.comment());
        QVERIFY(!m_panel->feedbackTurn());
        QVERIFY(world().settle([&] { return ended.size() == 2; }));
        // The quick "down" and the one with reasons, in either order (the
        // transport may send a request again on a new connection).
        QJsonObject full;
        for (const QJsonObject &body : std::as_const(state().feedback)) {
            // Only the submitted form carries reasons, so this picks its body whatever the order
            // of arrival. If it never came, the object stays empty and the comparisons below fail.
            if (!body.value("reasons").toArray().isEmpty())
                full = body;
        }
        QCOMPARE(full.value("rating").toString(), QStringLiteral("down"));
        QCOMPARE(full.value("reasons").toArray(),
                 (QJsonArray { QStringLiteral("too_shallow"), QStringLiteral("wrong_anchor") }));
        QCOMPARE(full.value("comment").toString(), QStringLiteral("  it missed chapter two \n"));
        QCOMPARE(m_vm->turns().last().rating, std::optional<QString>(QStringLiteral("down")));
    }

    // Cancelling closes the form without taking back the rating that the press had already set.
    // The next press is therefore a second dislike, which clears the rating and does not open the
    // form again.
    void cancelledFeedbackKeepsTheDislike()
    {
        state().scripts.append(answer({ QStringLiteral("An answer") }, QStringLiteral("T-1")));
        QVERIFY(ask(QStringLiteral("Question")));
        m_panel->dislikeTurn(lastAnswer());
        m_panel->cancelFeedback();
        QVERIFY(!m_panel->feedbackTurn());
        QCOMPARE(m_vm->turns().last().rating, std::optional<QString>(QStringLiteral("down")));
        m_panel->dislikeTurn(lastAnswer());
        QVERIFY(!m_vm->turns().last().rating);
        QVERIFY(!m_panel->feedbackTurn());
    }

    void regenerateAndEditAskAgain()
    {
        // All three answers are queued in advance and used up in order: by the first question, by
        // the regeneration and by the edited question.
        state().scripts.append(answer({ QStringLiteral("First answer") }, QStringLiteral("T-1")));
        state().scripts.append(answer({ QStringLiteral("Second answer") }, QStringLiteral("T-2")));
        state().scripts.append(answer({ QStringLiteral("Edited answer") }, QStringLiteral("T-3")));
        QVERIFY(ask(QStringLiteral("What happens?")));
        // Regenerating sends the same question again and puts the new answer in the place of the
        // old one. The service has then seen two questions, while the conversation still has two
        // turns.
        m_panel->regenerateTurn(lastAnswer());
        QVERIFY(world().settle([this] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        QCOMPARE(m_vm->turns().size(), 2);
        QCOMPARE(m_vm->turns().last().content, QStringLiteral("Second answer"));
        QCOMPARE(state().questions.size(), 2);
        QCOMPARE(state().questions.last().value("question").toString(),
                 QStringLiteral("What happens?"));

        // Editing takes the id of the question, not of the answer. The question's text is replaced
        // and the old answer goes with it, so the count stays at two instead of growing to four.
        m_panel->editAndResend(m_vm->turns().first().id, QStringLiteral("What happens next?"));
        QVERIFY(world().settle([this] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        QCOMPARE(m_vm->turns().size(), 2);
        QCOMPARE(m_vm->turns().first().content, QStringLiteral("What happens next?"));
        QCOMPARE(m_vm->turns().last().content, QStringLiteral("Edited answer"));
        QCOMPARE(state().questions.last().value("question").toString(),
                 QStringLiteral("What happens next?"));
        QCOMPARE(m_panel->rows().size(), 2);
    }

    void jumpAndCitationCheck()
    {
        // A citation is valid if it is an in-app address whose unit exists in the open book. An
        // unknown unit fails, and so does a web address, although it is a proper link.
        QVERIFY(m_panel->isValidAnchor(QStringLiteral("folivo://uid/u2")));
        QVERIFY(!m_panel->isValidAnchor(QStringLiteral("folivo://uid/nowhere")));
        QVERIFY(!m_panel->isValidAnchor(QStringLiteral("https://example.org")));
        // The panel does not move the reader itself. It leaves the address in the view model as a
        // pending target for the reader to pick up.
        m_panel->jump(QStringLiteral("folivo://page/12"));
        QCOMPARE(m_vm->pendingJumpTarget(),
                 std::optional<QString>(QStringLiteral("folivo://page/12")));
    }

    // ---- Header

    void headerFollowsTheConversation()
    {
        // An empty conversation has no title of its own, so the header falls back to a general
        // word, and there is nothing to leave behind or to share.
        QCOMPARE(m_panel->headerTitle(), QStringLiteral("Discussion"));
        QVERIFY(m_panel->activeThreadTitle().isEmpty());
        QVERIFY(!m_panel->canStartNewConversation());
        QVERIFY(!m_panel->hasShareableAnswer());

        state().scripts.append(answer({ QStringLiteral("A captain.") }, QStringLiteral("T-2")));
        QVERIFY(ask(QStringLiteral("Who is Ahab, really?")));
        // The title comes from the service separately and may arrive after the answer has
        // finished, so the end of ask() is not enough to wait for.
        QVERIFY(world().settle([this] { return !m_panel->activeThreadTitle().isEmpty(); }));
        QCOMPARE(m_panel->headerTitle(), state().title);
        QVERIFY(m_panel->canStartNewConversation());
        QVERIFY(m_panel->hasShareableAnswer());

        QSignalSpy signIn(m_panel.get(), &DiscussPanelModel::signInRequested);
        QSignalSpy share(m_panel.get(), &DiscussPanelModel::shareRequested);
        // Sharing needs an account: while signed out the same call asks for a sign-in and sends no
        // share request. It is not repeated by itself after the sign-in; the test has to call it
        // again.
        m_panel->share();
        QCOMPARE(signIn.size(), 1);
        QCOMPARE(share.size(), 0);
        m_signedIn = true;
        m_panel->share();
        QCOMPARE(share.size(), 1);

        // New Conversation empties the list and asks the composer for the keys.
        int focusRequests = 0;
        world().root().notifications().addObserver(
            DiscussPanelModel::focusComposerNotification, m_panel.get(),
            [&focusRequests](const Notification &) { ++focusRequests; });
        m_panel->startNewConversation();
        QVERIFY(m_vm->turns().isEmpty());
        QVERIFY(m_panel->rows().isEmpty());
        QCOMPARE(m_panel->headerTitle(), QStringLiteral("Discussion"));
        // The rows are already gone here, but the request for focus is posted for later and
        // arrives only when the event loop runs, which QTRY_COMPARE lets it do.
        QCOMPARE(focusRequests, 0); // once the empty conversation is on screen
        QTRY_COMPARE(focusRequests, 1);
    }

    // The page is only a prefix to the quote. Without a quote there is no chip, even if a page
    // number is still set.
    void quoteChip_data()
    {
        QTest::addColumn<bool>("hasQuote");
        QTest::addColumn<std::optional<qint64>>("page");
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::newRow("page 12") << true << std::optional<qint64>(12)
                                 << std::optional<QString>(QStringLiteral("[p.12] The whale rose"));
        QTest::newRow("no page") << true << std::optional<qint64>()
                                 << std::optional<QString>(QStringLiteral("The whale rose"));
        QTest::newRow("page without quote")
            << false << std::optional<qint64>(3) << std::optional<QString>();
    }

    void quoteChip()
    {
        QFETCH(bool, hasQuote);
        QFETCH(std::optional<qint64>, page);
        QFETCH(std::optional<QString>, shown);
        if (hasQuote)
            m_quotes->setQuote(
                DiscussSelection { { QStringLiteral("u4") }, QStringLiteral("The whale rose") });
        m_quotes->setQuotePage(page);
        // Set to something other than ask, so that the last check can tell whether dismissing
        // really resets it. Dismissing clears the quote, its page and its entry together; a page
        // left behind would be attached to the next quote.
        m_quotes->setEntry(QuoteHolder::Entry::newChat);
        QCOMPARE(m_panel->quoteChipText(), shown);
        m_panel->dismissQuote();
        QVERIFY(!m_panel->quoteChipText());
        QVERIFY(!m_quotes->quotePage());
        QCOMPARE(m_quotes->entry(), QuoteHolder::Entry::ask);
    }

    void starterQuestionAsksIt()
    {
        // The book's starter questions as cached from an earlier fetch.
        world().defaults().set(
            DefaultsKey<QStringList> { world().root().library().storage.scopedDefaultsKey(
                                           m_vm->starters().starterCacheKey()),
                                       {} },
            QStringList { QStringLiteral("Who is the narrator?"),
                          QStringLiteral("What is the harbour like?") });
        // The cached questions are read when the empty state appears, so they have to be in the
        // defaults before this call and under the key scoped to the current library.
        m_panel->emptyStateShown();
        QVERIFY(world().settle([this] { return !m_vm->starters().starterQuestions().isEmpty(); }));
        const QString question = m_vm->starters().starterQuestions().first();
        m_panel->askStarter(question);
        // The question and its pending answer show at once, before the service has replied. A
        // starter question takes the same way as a typed one, down to the text that the service
        // receives.
        QCOMPARE(m_panel->rows().size(), 2);
        QCOMPARE(m_panel->rows().first().turn.content, question);
        QVERIFY(world().settle([this] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        QCOMPARE(state().questions.last().value("question").toString(), question);
    }

    // ---- History

    void historyListsFiltersAndSwitches()
    {
        state().scripts.append(
            answer({ QStringLiteral("About the harbour at dawn.") }, QStringLiteral("T-1")));
        QVERIFY(ask(QStringLiteral("Tell me about the harbour")));
        const QString first = m_vm->activeThreadId();
        m_vm->startNewConversation();
        // Changed before the second question so that the second conversation gets a title
        // different from the first.
        state().title = QStringLiteral("The white whale");
        state().scripts.append(answer({ QStringLiteral("It is Moby.") }, QStringLiteral("T-2")));
        QVERIFY(ask(QStringLiteral("Which whale?")));
        const QString second = m_vm->activeThreadId();
        // Waits for the title too, since it can come after the answer. A title arriving later
        // could change the list while the checks below are comparing it.
        QVERIFY(world().settle([this] {
            return m_vm->threads().size() == 2 && m_vm->records().isTitled(m_vm->activeThreadId());
        }));

        // Declared before the list model, whose callback refers to it, so that it is destroyed
        // after it. Only the first conversation counts as shared.
        QSet<QString> shared { first };
        HistoryListModel history(m_vm,
                                 { [this] { return world().clock().now(); },
                                   [this] { return m_signedIn; }, [&shared] { return shared; } });
        // The engine's order.
        QStringList engineOrder;
        for (const DiscussThread &t : m_vm->threads())
            engineOrder.append(t.id);
        QStringList shown;
        for (const DiscussThread &t : history.filteredThreads())
            shown.append(t.id);
        // The list keeps the order in which the view model supplies the conversations and does no
        // sorting of its own.
        QCOMPARE(shown, engineOrder);
        QVERIFY(history.isActive(second));
        for (const DiscussThread &t : history.filteredThreads())
            QCOMPARE(history.caption(t).contains(QStringLiteral("· Shared")), t.id == first);

        history.setQuery(QStringLiteral("DAWN"));
        QCOMPARE(history.filteredThreads().size(), 1); // found in the answer only
        QCOMPARE(history.filteredThreads().first().id, first);
        history.setQuery(QStringLiteral("nothing like this"));
        QVERIFY(history.filteredThreads().isEmpty());
        QCOMPARE(history.emptyText(), QStringLiteral("No matching conversations found"));
        // A query of blanks counts as no query, so both conversations come back instead of those
        // containing three spaces.
        history.setQuery(QStringLiteral("   "));
        QCOMPARE(history.filteredThreads().size(), 2);

        QSignalSpy dismissed(&history, &HistoryListModel::dismissRequested);
        // Choosing a row switches the conversation in the view model and asks for the list to be
        // closed. The panel was not told directly; it follows the view model and shows the two
        // rows of the first conversation.
        history.select(first);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(m_vm->activeThreadId(), first);
        QCOMPARE(m_panel->rows().size(), 2);
        QCOMPARE(m_panel->rows().last().turn.content, QStringLiteral("About the harbour at dawn."));

        // Delete: cancel keeps it, confirm removes it and starts afresh.
        history.requestDeletion(first);
        QVERIFY(history.pendingDeletion());
        history.cancelDeletion();
        QCOMPARE(m_vm->threads().size(), 2);
        history.requestDeletion(first);
        history.confirmDeletion();
        QCOMPARE(m_vm->threads().size(), 1);
        // The deleted conversation was the active one. A new, empty one takes its place, and the
        // remaining conversation is not opened in its stead.
        QVERIFY(m_vm->activeThreadId() != first);
        QVERIFY(!history.isActive(second));
    }

    // Expected ids refer to the three threads built in historyFilter(): a has a title, b was
    // received from elsewhere, and c has neither title nor turns.
    void historyFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("blank lists all") << QStringLiteral(" \n ") << QStringList { "a", "b", "c" };
        QTest::newRow("title, any case") << QStringLiteral("HARBOUR") << QStringList { "a" };
        QTest::newRow("a question's text") << QStringLiteral("pier") << QStringList { "b" };
        // Thread c stores no title, but its row reads "New Conversation". The filter searches what
        // the user sees, so "New" finds it.
        QTest::newRow("untitled by its display title")
            << QStringLiteral("New") << QStringList { "c" };
        // Thread b has a stored title as well, yet its row shows where it came from, and that
        // shown text is searchable.
        QTest::newRow("received thread by its origin")
            << QStringLiteral("From Notebook") << QStringList { "b" };
        QTest::newRow("nothing") << QStringLiteral("zebra") << QStringList {};
    }

    void historyFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        DiscussThread a;
        a.id = QStringLiteral("a");
        a.title = QStringLiteral("The harbour");
        a.turns = { turnWith(QStringLiteral("user"), QStringLiteral("Dawn?")) };
        DiscussThread b;
        b.id = QStringLiteral("b");
        b.title = QStringLiteral("Stored title");
        b.source = QStringLiteral("Notebook");
        b.turns = { turnWith(QStringLiteral("user"), QStringLiteral("Who walked the pier?")) };
        DiscussThread c;
        c.id = QStringLiteral("c");
        QStringList ids;
        // The filter is a static function of the threads and the query, so no view model or stored
        // conversation takes part. Its result keeps the order of the input.
        for (const DiscussThread &t : HistoryListModel::filter({ a, b, c }, query))
            ids.append(t.id);
        QCOMPARE(ids, found);
    }

    void historyRowDetails()
    {
        DiscussThread t;
        t.id = QStringLiteral("t");
        // A fixed time in UTC with "now" exactly three hours later makes the age text independent
        // of the real clock and of the machine's time zone.
        t.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        const QDateTime now = t.updatedAt.addSecs(3 * 3600);
        // The callbacks for sign-in and shared threads are left empty. The caption has to cope
        // with that and simply omits the shared mark.
        HistoryListModel history(m_vm, { [now] { return now; }, {}, {} });
        QCOMPARE(history.caption(t), QStringList { QStringLiteral("3 hr. ago") });
        t.startAnchorPage = 42;
        QCOMPARE(history.caption(t),
                 (QStringList { QStringLiteral("Page 42"), QStringLiteral("3 hr. ago") }));
        QCOMPARE(HistoryListModel::displayTitle(t), QStringLiteral("New Conversation"));
        t.source = QStringLiteral("Notebook");
        // The day is stored as text in year-month-day form and shown short, without the year:
        // 2024-03-05 becomes "Mar 5".
        t.sourceDay = QStringLiteral("2024-03-05");
        QCOMPARE(HistoryListModel::displayTitle(t), QStringLiteral("From Notebook · Mar 5"));

        // Shareable only with an answer that has text.
        QVERIFY(!HistoryListModel::isShareable(t));
        // The third argument marks the answer as still being written. Its text is not blank, so it
        // is this mark alone that prevents sharing.
        t.turns = { turnWith(QStringLiteral("user"), QStringLiteral("Q")),
                    UiTurn::make(QStringLiteral("assistant"), QStringLiteral("partial"), true) };
        QVERIFY(!HistoryListModel::isShareable(t));
        t.turns.last().isThinking = false;
        t.turns.last().content = QStringLiteral("  \n ");
        QVERIFY(!HistoryListModel::isShareable(t));
        t.turns.last().content = QStringLiteral("An answer");
        QVERIFY(HistoryListModel::isShareable(t));

        // Moving quickly between rows leaves the next one hovered, whatever
        // the order of the exit and the entry.
        history.pointerEntered(QStringLiteral("x"));
        history.pointerEntered(QStringLiteral("y"));
        // An exit counts only for the row that is hovered at that time. Here y is already hovered,
        // so the late exit of x is ignored; clearing on each exit would leave no row hovered while
        // the pointer is over y.
        history.pointerLeft(QStringLiteral("x"));
        QCOMPARE(history.hoveredThreadId(), std::optional<QString>(QStringLiteral("y")));
        history.pointerLeft(QStringLiteral("y"));
        QVERIFY(!history.hoveredThreadId());
    }

    void historyHidesDeleteWhileStreaming()
    {
        state().scripts.append(answer({ QStringLiteral("Slow"), QStringLiteral(" answer") },
                                      QStringLiteral("T-1"), 300));
        m_vm->send(QStringLiteral("A long one"));
        const QString id = m_vm->activeThreadId();
        HistoryListModel history(m_vm, {});
        // The row is hovered from the start, so the running answer is the only thing that hides
        // its delete button. Once the answer ends the same hovered row shows it, without a new
        // pointer event.
        history.pointerEntered(id);
        QVERIFY(history.isStreaming(id));
        QVERIFY(!history.showsDelete(id));
        QVERIFY(world().settle([this] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        QVERIFY(history.showsDelete(id));
    }

    // ---- Texts and rules of the rows

    void progressText_data()
    {
        // The detail is quoted only for the two searches, and an empty one counts as missing, so
        // no empty quotation marks appear. Kinds must match exactly, including case; whatever is
        // not recognised gives the general text and drops the detail.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::addColumn<QString>("text");
        const std::optional<QString> none;
        const std::optional<QString> whale = QStringLiteral("white whale");
        QTest::newRow("book search")
            << "searching_book" << whale
            << QStringLiteral("Searching the full text for “white whale”…");
        QTest::newRow("book search, empty detail")
            << "searching_book" << std::optional<QString>(QString())
            << QStringLiteral("Searching the full text…");
        QTest::newRow("chapter ignores detail")
            << "reading_chapter" << whale << QStringLiteral("Reading this chapter…");
        QTest::newRow("contents") << "reading_toc" << none << QStringLiteral("Looking it up…");
        QTest::newRow("web") << "searching_web" << none << QStringLiteral("Searching the web…");
        QTest::newRow("web with detail")
            << "searching_web" << whale << QStringLiteral("Searching the web for “white whale”…");
        QTest::newRow("unknown kind") << "searching" << whale << QStringLiteral("Thinking…");
        QTest::newRow("case differs") << "Searching_Book" << whale << QStringLiteral("Thinking…");
    }

    void progressText()
    {
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, detail);
        QFETCH(QString, text);
        QCOMPARE(DiscussPanelText::progressText(kind, detail), text);
    }

    void sourceSummary_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<std::optional<qint64>>("hits");
        QTest::addColumn<QString>("text");
        QTest::newRow("book with hits") << "book" << std::optional<qint64>(7)
                                        << QStringLiteral("Searched the full text, 7 matches");
        // Zero is a result and is shown as such. Only a missing count shortens the line, so the
        // two must not be treated alike.
        QTest::newRow("book, zero hits") << "book" << std::optional<qint64>(0)
                                         << QStringLiteral("Searched the full text, 0 matches");
        QTest::newRow("book without count")
            << "book" << std::optional<qint64>() << QStringLiteral("Searched the full text");
        // A web search ignores the count, even when one is given.
        QTest::newRow("web") << "web" << std::optional<qint64>(3)
                             << QStringLiteral("Searched the web");
    }

    void sourceSummary()
    {
        QFETCH(QString, tag);
        QFETCH(std::optional<qint64>, hits);
        QFETCH(QString, text);
        QCOMPARE(DiscussPanelText::sourceSummary(tag, hits), text);
    }

    // Web source lines open only web addresses: any other scheme is text.
    void webSourceLinks_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("uri");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("opens");
        const std::optional<QString> none;
        const std::optional<QString> title = QStringLiteral("Whaling");
        QTest::newRow("https") << title << std::optional<QString>("https://example.org/w")
                               << QStringLiteral("Whaling") << true;
        // Without a title the address itself becomes the label. If both are missing, as in the
        // last row, a fixed text takes their place.
        QTest::newRow("http, no title") << none << std::optional<QString>("http://example.org")
                                        << QStringLiteral("http://example.org") << true;
        QTest::newRow("file") << title << std::optional<QString>("file:///etc/passwd")
                              << QStringLiteral("Whaling") << false;
        QTest::newRow("smb") << title << std::optional<QString>("smb://host/share")
                             << QStringLiteral("Whaling") << false;
        QTest::newRow("javascript") << title << std::optional<QString>("javascript:alert(1)")
                                    << QStringLiteral("Whaling") << false;
        QTest::newRow("relative path") << none << std::optional<QString>("../notes.html")
                                       << QStringLiteral("../notes.html") << false;
        QTest::newRow("custom handler") << title << std::optional<QString>("steam://run/1")
                                        << QStringLiteral("Whaling") << false;
        QTest::newRow("in-app address") << title << std::optional<QString>("folivo://page/3")
                                        << QStringLiteral("Whaling") << false;
        QTest::newRow("nothing") << none << none << QStringLiteral("Unknown source") << false;
    }

    void webSourceLinks()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, uri);
        QFETCH(QString, label);
        QFETCH(bool, opens);
        const DiscussPanelText::WebSourceLine line
            = DiscussPanelText::webSourceLine(WebSource { title, uri });
        QCOMPARE(line.label, label);
        // A refused address takes away only the link; the label is still shown. Where a link is
        // given it must equal the source's address, character for character.
        QCOMPARE(line.link.has_value(), opens);
        if (opens)
            QCOMPARE(line.link->toString(), *uri);
    }

    void pageChip_data()
    {
        QTest::addColumn<std::optional<bool>>("attached");
        QTest::addColumn<std::optional<QList<qint64>>>("pages");
        QTest::addColumn<std::optional<qint64>>("page");
        QTest::addColumn<std::optional<QList<qint64>>>("chip");
        using Pages = std::optional<QList<qint64>>;
        // Pages may come in any order and are shown ascending, so 8, 3, 4, 5 becomes 3, 4, 5, 8.
        QTest::newRow("several, sorted")
            << std::optional<bool>(true) << Pages(QList<qint64> { 8, 3, 4, 5 })
            << std::optional<qint64>() << Pages(QList<qint64> { 3, 4, 5, 8 });
        // An empty list is still a list: it takes precedence over the single page, so page 7 is
        // not used and there is no chip. The single page counts only when no list is set at all,
        // as in the next row.
        QTest::newRow("empty list") << std::optional<bool>(true) << Pages(QList<qint64>())
                                    << std::optional<qint64>(7) << Pages();
        QTest::newRow("single page") << std::optional<bool>(true) << Pages()
                                     << std::optional<qint64>(7) << Pages(QList<qint64> { 7 });
        QTest::newRow("not attached") << std::optional<bool>(false) << Pages(QList<qint64> { 2 })
                                      << std::optional<qint64>() << Pages();
        // A missing flag is treated like false. The pages alone do not prove that they were sent
        // along with the question.
        QTest::newRow("attachment unknown") << std::optional<bool>() << Pages(QList<qint64> { 2 })
                                            << std::optional<qint64>() << Pages();
    }

    void pageChip()
    {
        QFETCH(std::optional<bool>, attached);
        QFETCH(std::optional<QList<qint64>>, pages);
        QFETCH(std::optional<qint64>, page);
        QFETCH(std::optional<QList<qint64>>, chip);
        MessageRowState row;
        row.turn = turnWith(QStringLiteral("user"), QStringLiteral("Q"));
        DiscussAnchor anchor;
        anchor.attachedPages = attached;
        anchor.pdfPages = pages;
        anchor.pdfPage = page;
        row.turn.anchor = anchor;
        QCOMPARE(row.chipPages(), chip);
        QCOMPARE(row.chipTarget().has_value(), chip.has_value());
        // The chip leads to the first page after sorting, which for 8, 3, 4, 5 is page 3 and not
        // page 8.
        if (chip)
            QCOMPARE(*row.chipTarget(), QStringLiteral("folivo://page/%1").arg(chip->first()));
        // An answer never has a chip.
        row.turn.role = QStringLiteral("assistant");
        QVERIFY(!row.chipPages());
    }

    void footer_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("webSources");
        QTest::addColumn<bool>("references");
        QTest::addColumn<int>("footer");
        using F = MessageRowState::Footer;
        QTest::newRow("book") << "book" << 0 << false << int(F::Caption);
        // References in the answer take the place of the footer, whatever its source, so the same
        // sources are not listed twice.
        QTest::newRow("book with references") << "book" << 0 << true << int(F::None);
        QTest::newRow("web with sources") << "web" << 2 << false << int(F::WebSources);
        QTest::newRow("web with references") << "web" << 2 << true << int(F::None);
        // A web answer whose list of sources is empty falls back to the plain caption, so the row
        // still says where the answer came from.
        QTest::newRow("web, empty sources") << "web" << 0 << false << int(F::Caption);
        QTest::newRow("other tag") << "page" << 0 << false << int(F::None);
        QTest::newRow("no meta") << QString() << 0 << false << int(F::None);
    }

    void footer()
    {
        QFETCH(QString, tag);
        QFETCH(int, webSources);
        QFETCH(bool, references);
        QFETCH(int, footer);
        MessageRowState row;
        row.turn = turnWith(QStringLiteral("assistant"), QStringLiteral("A"));
        // An empty tag in the table stands for a turn without any meta, which is a different case
        // from a meta with an unknown tag, though both end without a footer.
        if (!tag.isEmpty()) {
            DiscussMeta meta;
            meta.sourceTag = tag;
            // The list is set for web answers even when the count is 0. That gives a present but
            // empty list, the case that the "web, empty sources" row is about.
            if (tag == QLatin1String("web"))
                meta.webSources
                    = QList<WebSource>(webSources, WebSource { QStringLiteral("t"), {} });
            row.turn.meta = meta;
        }
        QCOMPARE(int(row.footer(references)), footer);
    }

    void rowEquality()
    {
        MessageRowState a;
        a.turn = turnWith(QStringLiteral("assistant"), QStringLiteral("A"));
        a.renderEpoch = QStringLiteral("1|newleaf|en");
        MessageRowState b = a;
        QVERIFY(a == b);
        // The text of the turn is the same, but the key must still make the rows unequal.
        // Otherwise a new skin would not be noticed and the old layout would stay on screen.
        b.renderEpoch = QStringLiteral("1|nord|en");
        QVERIFY(!(a == b));
        b = a;
        b.progress = DiscussProgress { QStringLiteral("reading_toc"), std::nullopt };
        QVERIFY(!(a == b));
        // The question's size follows the given size but stays between 12 and 20 points: 30 is cut
        // to 20, 9 is raised to 12, and 15 passes unchanged.
        QCOMPARE(MessageRowState::questionFontSize(30), 20.0);
        QCOMPARE(MessageRowState::questionFontSize(9), 12.0);
        QCOMPARE(MessageRowState::questionFontSize(15), 15.0);
    }

    // The form may be sent with at least one reason or a comment that is not blank. A blank
    // comment neither allows sending nor prevents it when a reason is ticked.
    void feedbackForm_data()
    {
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("canSubmit");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("nothing") << QStringList {} << QString() << false << QStringList {};
        QTest::newRow("blank comment")
            << QStringList {} << QStringLiteral(" \n ") << false << QStringList {};
        QTest::newRow("reason and blank comment")
            << QStringList { "other" } << QStringLiteral("  ") << true << QStringList { "other" };
        QTest::newRow("comment only")
            << QStringList {} << QStringLiteral("Wrong page") << true << QStringList {};
        // Ticking is a toggle, so the second tick removes the reason and the form is as empty as
        // at the start.
        QTest::newRow("ticked twice")
            << QStringList { "too_deep", "too_deep" } << QString() << false << QStringList {};
        // The reasons are ticked in reverse order but returned in the order of the form, so what
        // is sent does not depend on the order of the clicks.
        QTest::newRow("all six") << QStringList { "other",    "wrong_anchor",  "too_shallow",
                                                  "too_deep", "misunderstood", "not_grounded" }
                                 << QString() << true
                                 << QStringList { "not_grounded", "misunderstood", "too_deep",
                                                  "too_shallow",  "wrong_anchor",  "other" };
    }

    void feedbackForm()
    {
        QFETCH(QStringList, ticks);
        QFETCH(QString, comment);
        QFETCH(bool, canSubmit);
        QFETCH(QStringList, sent);
        FeedbackForm form;
        for (const QString &code : ticks)
            form.toggle(code);
        form.setComment(comment);
        QCOMPARE(form.canSubmit(), canSubmit);
        QCOMPARE(form.selectedReasons(), sent);
        QCOMPARE(form.comment(), comment);
        // The place in the list matters because selectedReasons() follows it. Index 4 is the fifth
        // entry, the same place that wrong_anchor has in the expected result for all six.
        QCOMPARE(FeedbackForm::reasons().at(4).code, QStringLiteral("wrong_anchor"));
        QCOMPARE(FeedbackForm::reasons().at(4).label, QStringLiteral("Cites the wrong passage"));
    }
};

// Runs with a core application and no window system. The event loop it provides is still needed,
// for the loopback connection and for the delayed scrolls, toasts and focus requests.
QTEST_GUILESS_MAIN(TestDiscussPanelModel)
#include "tst_DiscussPanelModel.moc"
