/*
 * Exercises the contents of a share and the model behind the share view. The ShareContent checks
 * turn short scripts into turns and compare the pairs, titles and request fields that come out.
 * The model checks build a ShareConversationModel with makeModel, run its lookup with load, then
 * create, update, copy or delete and wait in settle until the busy flag falls. Requests reach a
 * service double whose state is m_state, which a test seeds beforehand and inspects afterwards.
 * Time comes from the fixture's clock, so the copy confirmation ends when a test advances it.
 */
#include "ClockDriver.h"
#include "ServiceFixture.h"
#include "ShareRoutes.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "app/InterfaceTranslations.h"
#include "platform/ManualClock.h"
#include "share/ShareConversationModel.h"
#include "share/ShareManager.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Turns written as "u:text", "a:text" (an answer), "a~:text" (an answer
// still thinking), "s:text" (another role), separated by "|".
QList<UiTurn> turnsOf(const QString &script)
{
    QList<UiTurn> turns;
    // Splitting an empty string gives one empty part, which would become a system turn without
    // text. Returning here makes an empty script mean no turns.
    if (script.isEmpty())
        return turns;
    // The start is fixed and each turn comes one second after the one before, so time stamps
    // follow script order and are the same on each run.
    QDateTime at(QDate(2026, 12, 17), QTime(2, 14, 58, 123), Qt::UTC);
    for (const QString &part : script.split(u'|')) {
        // The first colon ends the tag, so the text may contain further colons. "a~:X" gives the
        // tag "a~" and the text "X", and the trailing "~" makes the turn a thinking one. A part
        // with no colon would serve whole as both tag and text.
        const qsizetype colon = part.indexOf(u':');
        const QString tag = part.left(colon);
        // The first letter of the tag picks the role, and case matters: "A:Cap" gets the role
        // "Assistant", which pairing has to tell apart from "assistant". Letters other than u, a
        // and A give "system".
        UiTurn turn = UiTurn::make(tag.startsWith(u'u')       ? QStringLiteral("user")
                                       : tag.startsWith(u'a') ? QStringLiteral("assistant")
                                       : tag.startsWith(u'A') ? QStringLiteral("Assistant")
                                                              : QStringLiteral("system"),
                                   part.mid(colon + 1), tag.endsWith(u'~'));
        turn.createdAt = at;
        at = at.addSecs(1);
        turns.append(turn);
    }
    return turns;
}

// Each pair becomes "question>answer" with its whitespace untouched, so the expected lists can be
// written as plain strings and a trimmed text would show.
QStringList pairsOf(const QList<ShareTurnDTO> &pairs)
{
    QStringList out;
    for (const ShareTurnDTO &p : pairs)
        out.append(p.question + u'>' + p.answer);
    return out;
}

} // namespace

// What a thread's share is made of, and the share view's states, copy
// confirmation and requests against the modelled service.
class TestShareConversationModel : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to the fixture's service during construction, so it has to stay declared after
    // m_fixture: members are initialised in the order of their declaration.
    ServiceDouble &m_service = m_fixture.service();
    // The service's side of the shares. init replaces it for each test, which may add shares to it
    // before loading and read the received bodies in createBodies.
    std::shared_ptr<ShareServiceState> m_state;
    // Takes the place of the system clipboard. The model's copy function appends here, so a test
    // can check how many copies were made as well as their text.
    QStringList m_clipboard;
    // The model is handed a function that reads this flag, not its value, so set it before the
    // call whose wording or locale is checked.
    bool m_chinese = false;

    // The input leaves the book's own title and author unset, so they come from `facts`, or from
    // the fallbacks when that is empty. The callbacks capture `this`, so a model must not outlive
    // the test object; the tests keep theirs in local variables.
    std::unique_ptr<ShareConversationModel>
    makeModel(const QString &threadId, const QList<UiTurn> &turns,
              std::optional<ShareContent::BookFacts> facts = std::nullopt)
    {
        ShareContent::Input input;
        input.threadId = threadId;
        input.threadTitle = QStringLiteral("On solitude");
        input.bookId = QStringLiteral("user-walden");
        input.turns = turns;
        ShareConversationModel::Services services {
            m_fixture.root().shares(), m_fixture.clock(),
            [this](const QString &text) { m_clipboard.append(text); }, [this] { return m_chinese; },
            [facts](QString) -> QCoro::Task<std::optional<ShareContent::BookFacts>> {
                // `facts` lives in the closure, not in the coroutine's frame. The body awaits
                // nothing before reading it, so the value is taken while the closure still exists.
                co_return facts;
            }
        };
        return std::make_unique<ShareConversationModel>(std::move(input), std::move(services));
    }

    // Runs loadShare to its end. A QVERIFY that fails here returns from this helper alone: the
    // test is marked failed, but its caller goes on to the next line.
    void load(ShareConversationModel &model)
    {
        // Gives the awaited call a bool result that QVERIFY can test. The model comes in as a
        // parameter, which the coroutine's frame keeps, so nothing depends on a capture.
        auto wrapped = [](ShareConversationModel &m) -> QCoro::Task<bool> {
            co_await m.loadShare();
            co_return true;
        };
        QVERIFY(ClockDriver::run(wrapped(model)));
    }

    // Lets replies arrive without moving the clock.
    bool settle(const std::function<bool()> &done) { return QTest::qWaitFor(done, 20000); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    // The reset comes first, so the routes and the token set after it belong to the coming test.
    // m_state has to be taken from this install, since it is the state behind the routes now in
    // place.
    void init()
    {
        m_fixture.reset();
        m_state = ShareRoutes::install(m_service);
        m_fixture.root().sessionToken().setToken(QStringLiteral("session-token"));
        m_clipboard.clear();
        m_chinese = false;
    }
    void cleanup() { m_fixture.end(); }

    // The rows describe one pending question at a time. A usable answer takes it and closes the
    // pair, a newer question replaces it, and other turns leave it waiting. In "u:A|u:B|a:X", B
    // replaces A before X arrives, so the result is the single pair "B>X".
    void pairing_data()
    {
        QTest::addColumn<QString>("turns");
        QTest::addColumn<QStringList>("pairs");
        QTest::newRow("question and answer") << "u:A|a:X" << QStringList { "A>X" };
        // The first answer is a space and a line break. It counts as blank and does not use up
        // question A, which is still waiting when X comes.
        QTest::newRow("blank answer waits for a later one")
            << "u:A|a: \n|a:X" << QStringList { "A>X" };
        QTest::newRow("thinking answer waits") << "u:A|a~:X|a:Y" << QStringList { "A>Y" };
        QTest::newRow("unanswered question dropped") << "u:A|u:B|a:X" << QStringList { "B>X" };
        // X finds no question waiting and A never gets an answer, so neither makes a pair.
        QTest::newRow("answer before any question") << "a:X|u:A" << QStringList {};
        QTest::newRow("second answer skipped") << "u:A|a:X|a:Y" << QStringList { "A>X" };
        // Neither the system turn nor the capitalised "Assistant" answers A or drops it; the role
        // has to match exactly.
        QTest::newRow("other roles skipped") << "u:A|s:S|A:Cap|a:X" << QStringList { "A>X" };
        // Trimming may decide whether an answer is blank, but the text itself goes out as written.
        QTest::newRow("whitespace kept") << "u: A|a: X \n" << QStringList { " A> X \n" };
        QTest::newRow("pending question at the end") << "u:A|a:X|u:B" << QStringList { "A>X" };
    }
    void pairing()
    {
        QFETCH(QString, turns);
        QFETCH(QStringList, pairs);
        QCOMPARE(pairsOf(ShareContent::shareTurns(turnsOf(turns))), pairs);
    }

    // Pages are sent when the anchor says they were attached, and then the list is used if there
    // is one. With no list, the single page 7 becomes the list { 7 }. An unknown attachment is
    // treated like false, even though pages are present.
    void pairFields_data()
    {
        QTest::addColumn<std::optional<bool>>("attached");
        QTest::addColumn<std::optional<QList<qint64>>>("pdfPages");
        QTest::addColumn<std::optional<qint64>>("pdfPage");
        QTest::addColumn<std::optional<QList<qint64>>>("sent");
        using Pages = std::optional<QList<qint64>>;
        using Page = std::optional<qint64>;
        QTest::newRow("attached list")
            << std::optional<bool>(true) << Pages({ 3, 4 }) << Page(3) << Pages({ 3, 4 });
        QTest::newRow("attached single")
            << std::optional<bool>(true) << Pages() << Page(7) << Pages({ 7 });
        QTest::newRow("not attached")
            << std::optional<bool>(false) << Pages({ 3 }) << Page(3) << Pages();
        QTest::newRow("attachment unknown")
            << std::optional<bool>() << Pages({ 3 }) << Page(3) << Pages();
    }
    // A pair draws on both turns: the pages come from the question's anchor, the turn id and the
    // time from the answer.
    void pairFields()
    {
        QFETCH(std::optional<bool>, attached);
        QFETCH(std::optional<QList<qint64>>, pdfPages);
        QFETCH(std::optional<qint64>, pdfPage);
        QFETCH(std::optional<QList<qint64>>, sent);
        QList<UiTurn> turns = turnsOf(QStringLiteral("u:A|a:X"));
        DiscussAnchor anchor;
        anchor.attachedPages = attached;
        anchor.pdfPages = pdfPages;
        anchor.pdfPage = pdfPage;
        turns[0].anchor = anchor;
        // Made in another time zone: sent in UTC with milliseconds.
        turns[1].createdAt
            = QDateTime(QDate(2026, 12, 17), QTime(10, 14, 58, 5), QTimeZone(8 * 3600));
        DiscussMeta meta;
        meta.turnId = QStringLiteral("srv-9");
        turns[1].meta = meta;
        // value(0) gives an empty pair when the list is empty, so a lost pair shows up as a failed
        // comparison and not as an access out of range.
        const ShareTurnDTO pair = ShareContent::shareTurns(turns).value(0);
        QCOMPARE(pair.pdfPages, sent);
        QCOMPARE(pair.turnId, std::optional<QString>(QStringLiteral("srv-9")));
        // 10:14:58 at eight hours ahead of UTC is 02:14:58, and the 5 ms are padded to three
        // digits, ".005".
        QCOMPARE(pair.createdAt, QStringLiteral("2026-12-17T02:14:58.005Z"));
        // Without the optional parts their keys must be absent from the JSON, not present with a
        // null or an empty list.
        turns[1].meta.reset();
        turns[0].anchor.reset();
        const QJsonObject bare = ShareContent::shareTurns(turns).value(0).toJson();
        QVERIFY(!bare.contains("turnId"));
        QVERIFY(!bare.contains("pdfPages"));
    }

    // The title is looked for in order: the trimmed thread title, the first answered question cut
    // to 30 characters, then "Discussion". The book's title and author follow separate fallback
    // rules.
    void titleAndBookFacts()
    {
        ShareContent::Input input;
        input.threadTitle = QStringLiteral("   ");
        // The thread title is blank, so the question of 56 letters is used and 30 of them remain.
        input.turns = turnsOf(QStringLiteral("u:") + QString(56, u'q') + QStringLiteral("|a:X"));
        QCOMPARE(ShareContent::shareTitle(input), QString(30, u'q'));
        // Characters as people see them: a flag is one, not four code units.
        input.turns
            = turnsOf(QStringLiteral("u:") + QString(29, u'a') + QStringLiteral("🇫🇷bc|a:X"));
        // 29 letters and the flag make 30 visible characters, so "bc" is cut. A limit of 30 code
        // units would have split the flag after its first unit.
        QCOMPARE(ShareContent::shareTitle(input), QString(29, u'a') + QStringLiteral("🇫🇷"));
        input.turns = turnsOf(QStringLiteral("u:Short one|a:X"));
        QCOMPARE(ShareContent::shareTitle(input), QStringLiteral("Short one"));
        // A question without an answer makes no pair, so it cannot lend its text to the title.
        input.turns = turnsOf(QStringLiteral("u:Unanswered"));
        QCOMPARE(ShareContent::shareTitle(input), QStringLiteral("Discussion"));
        input.threadTitle = QStringLiteral("  Walden, chapter 2 ");
        QCOMPARE(ShareContent::shareTitle(input), QStringLiteral("Walden, chapter 2"));

        const ShareContent::BookFacts meta { QStringLiteral("Walden"), QString() };
        // An empty book title counts as not given and the looked-up one replaces it. The author
        // behaves differently below: an empty looked-up author stays present, and it is missing
        // only when there are no facts.
        input.bookTitle = QString();
        QCOMPARE(ShareContent::resolvedBookTitle(input, meta), QStringLiteral("Walden"));
        QCOMPARE(ShareContent::resolvedBookTitle(input, std::nullopt), QStringLiteral("Book"));
        QCOMPARE(ShareContent::resolvedBookAuthor(input, meta),
                 std::optional<QString>(QString())); // empty, present
        QCOMPARE(ShareContent::resolvedBookAuthor(input, std::nullopt), std::optional<QString>());
        // Values given in the input win over the looked-up facts.
        input.bookTitle = QStringLiteral("Given");
        input.bookAuthor = QStringLiteral("Thoreau");
        QCOMPARE(ShareContent::resolvedBookTitle(input, meta), QStringLiteral("Given"));
        QCOMPARE(ShareContent::resolvedBookAuthor(input, meta),
                 std::optional<QString>(QStringLiteral("Thoreau")));

        // With neither input values nor facts, the title falls back to "Book" while the author has
        // no fallback and its key is left out. The last argument is the Chinese flag, which gives
        // the locale "zh".
        const CreateShareRequest noMeta = ShareContent::makeShareRequest(
            ShareContent::Input { "t", "", "b", std::nullopt, std::nullopt, {} }, std::nullopt,
            true);
        QCOMPARE(noMeta.locale, QStringLiteral("zh"));
        QVERIFY(!noMeta.toJson().contains("bookAuthor"));
        QCOMPARE(noMeta.bookTitle, QStringLiteral("Book"));
        QCOMPARE(ShareContent::shareLocale(false), QStringLiteral("en"));
    }

    // Full time stamps are reformatted, with or without a fraction; other text comes back
    // unchanged, even a valid date that lacks a time. Noon UTC is still 5 March at offsets from 12
    // hours behind to just under 12 ahead.
    void formattedDate_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("shown");
        QTest::newRow("milliseconds") << "2026-03-05T12:00:00.250Z"
                                      << "Mar 5, 2026";
        QTest::newRow("whole seconds") << "2026-03-05T12:00:00Z"
                                       << "Mar 5, 2026";
        QTest::newRow("not a time stamp") << "yesterday"
                                          << "yesterday";
        QTest::newRow("date only") << "2026-03-05"
                                   << "2026-03-05";
    }
    void formattedDate()
    {
        QFETCH(QString, stamp);
        QFETCH(QString, shown);
        QCOMPARE(ShareContent::formattedDate(stamp, false), shown);
    }

    // A scheme is removed at the start of the link and nowhere else, so one inside the query
    // stays.
    void displayLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https") << "https://a.test/s/1"
                               << "a.test/s/1";
        QTest::newRow("http") << "http://a.test/s/1"
                              << "a.test/s/1";
        QTest::newRow("https in the middle") << "https://a.test/?u=https://b"
                                             << "a.test/?u=https://b";
        QTest::newRow("no scheme") << "a.test/s/1"
                                   << "a.test/s/1";
    }
    void displayLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(ShareConversationModel::displayLink(url), shown);
    }

    // The manager's list is loaded first and the request log cleared after it. A count of 0 then
    // means that the model found the share in the manager and sent nothing itself.
    void knownShareOpensWithoutARequest()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        QVERIFY(ClockDriver::run([](ShareManager &s) -> QCoro::Task<bool> {
            co_await s.loadMyShares();
            co_return true;
        }(m_fixture.root().shares())));
        m_service.clearRequests();
        auto model = makeModel(QStringLiteral("t1"), turnsOf(QStringLiteral("u:A|a:X")));
        // The stage is "loading" from construction, before loadShare has run, so the view has a
        // state to show at once.
        QCOMPARE(model->stage(), ShareConversationModel::Stage::loading);
        load(*model);
        QCOMPARE(model->stage(), ShareConversationModel::Stage::shared);
        QCOMPARE(m_service.requests().size(), 0);
        QCOMPARE(model->headerTitle(), QStringLiteral("Shared"));
        QVERIFY(model->headerSubtitle().startsWith(QStringLiteral("Created ")));
    }

    // With nothing known about the thread, the model asks the service once. The lone question
    // makes no pair, hence "0 Q&A rounds" and no way to create a link.
    void unknownThreadIsLookedUp()
    {
        auto model = makeModel(QStringLiteral("t1"), turnsOf(QStringLiteral("u:A")));
        load(*model);
        QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/shares/by-thread/{t}")), 1);
        QCOMPARE(model->stage(), ShareConversationModel::Stage::notShared);
        QCOMPARE(model->headerTitle(), QStringLiteral("Share conversation"));
        QCOMPARE(model->headerSubtitle(), QStringLiteral("0 Q&A rounds"));
        QVERIFY(!model->canCreate());
        model->createLink(); // disabled: nothing is sent
        QCOMPARE(m_service.requestCount("POST", QStringLiteral("/api/shares")), 0);
    }

    void createCopiesTheLinkAndConfirms()
    {
        auto model = makeModel(
            QStringLiteral("t1"), turnsOf(QStringLiteral("u:A|a:X|u:B|a:Y")),
            ShareContent::BookFacts { QStringLiteral("Walden"), QStringLiteral("Thoreau") });
        load(*model);
        QCOMPARE(model->headerSubtitle(), QStringLiteral("2 Q&A rounds"));
        QCOMPARE(model->previewBookLine(), QStringLiteral("Walden"));
        model->createLink();
        // Checked before the event loop turns again: createLink has to raise the flag before it
        // returns, which also bars a second create while the first is on its way.
        QVERIFY(model->isCreating());
        QVERIFY(!model->canCreate());
        QVERIFY(settle([&] { return !model->isCreating(); }));
        QCOMPARE(model->stage(), ShareConversationModel::Stage::shared);
        QVERIFY(!model->errorMessage());
        QCOMPARE(model->headerTitle(), QStringLiteral("Link created"));
        QCOMPARE(model->headerSubtitle(), QStringLiteral("2 Q&A rounds"));
        QCOMPARE(model->note(),
                 QStringLiteral("Link copied to clipboard. Anyone with the link can "
                                "view it without your name."));
        // The stage was found to be "shared" above, so there is an item to dereference here.
        const QString url = model->currentShareItem()->url;
        QVERIFY(url.startsWith(QStringLiteral("https://127.0.0.1/s/")));
        QCOMPARE(m_clipboard, QStringList { url });
        QVERIFY(model->isCopied());
        QVERIFY(model->showCopiedToast());
        QCOMPARE(model->copyButtonText(), QStringLiteral("Copied ✓"));

        const QJsonObject sent = m_state->createBodies.value(0);
        QCOMPARE(sent.value("threadId").toString(), QStringLiteral("t1"));
        QCOMPARE(sent.value("bookTitle").toString(), QStringLiteral("Walden"));
        QCOMPARE(sent.value("bookAuthor").toString(), QStringLiteral("Thoreau"));
        QCOMPARE(sent.value("title").toString(), QStringLiteral("On solitude"));
        QCOMPARE(sent.value("locale").toString(), QStringLiteral("en"));
        // The four scripted turns are sent as two question and answer pairs.
        QCOMPARE(sent.value("turns").toArray().size(), 2);
        QVERIFY(m_fixture.root().shares().sharedThreadIds().contains("t1"));

        // Two copies 1.5 s apart: the confirmation ends 2 s after the first.
        m_fixture.clock().advance(500ms);
        // This copy comes 0.5 s after the first. Another 1.5 s makes 2 s since the first, and the
        // confirmation is gone, so a second copy does not prolong it.
        model->copyLink(url);
        m_fixture.clock().advance(1500ms);
        QVERIFY(settle([&] { return !model->isCopied(); }));
        QVERIFY(!model->showCopiedToast());
        QCOMPARE(model->copyButtonText(), QStringLiteral("Copy link"));
        // Now 2 s have passed since the second copy too, and its end must leave the flag down.
        // Both copies did reach the clipboard.
        m_fixture.clock().advance(500ms);
        QVERIFY(!model->isCopied());
        QCOMPARE(m_clipboard.size(), 2);
    }

    // The count of new questions takes the language's plural form, as the
    // application installs it; the shared count is a plain number.
    void newQuestionsSinceTheShare_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<qint64>>("turnCount");
        QTest::addColumn<int>("pairs");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("update");
        // Expected whenever there is nothing new to add; in that case no update is offered either.
        const QString plain
            = QStringLiteral("Anyone with the link can view these questions, "
                             "answers, and book title. Your name will not be shown.");
        // 7 rounds now less 5 in the share leaves 2 new ones.
        QTest::newRow("two more") << "en" << std::optional<qint64>(5) << 7
                                  << "2 new questions added since. The link still shows the 5 from "
                                     "when it was shared."
                                  << true;
        QTest::newRow("one more") << "en" << std::optional<qint64>(1) << 2
                                  << "1 new question added since. The link still shows the 1 from "
                                     "when it was shared."
                                  << true;
        // A share without a count is taken as holding 0, so all 3 rounds are new.
        QTest::newRow("no count") << "en" << std::optional<qint64>() << 3
                                  << "3 new questions added since. The link still shows the 0 from "
                                     "when it was shared."
                                  << true;
        QTest::newRow("up to date") << "en" << std::optional<qint64>(3) << 3 << plain << false;
        // 3 less 9 is negative; it must read as up to date and not appear as a count.
        QTest::newRow("more shared than asked")
            << "en" << std::optional<qint64>(9) << 3 << plain << false;
        QTest::newRow("chinese, one more") << "zh-Hans" << std::optional<qint64>(1) << 2
                                           << "此后新增了1个问题。链接仍显示分享时的1个。" << true;
        QTest::newRow("chinese, two more") << "zh-Hans" << std::optional<qint64>(3) << 5
                                           << "此后新增了2个问题。链接仍显示分享时的3个。" << true;
    }
    void newQuestionsSinceTheShare()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<qint64>, turnCount);
        QFETCH(int, pairs);
        QFETCH(QString, note);
        QFETCH(bool, update);
        InterfaceTranslations::install(*QCoreApplication::instance(), { language });
        // Puts English back however the test ends: a failed comparison or the early return for
        // up-to-date rows would otherwise leave Chinese installed for the tests that follow.
        const auto english = qScopeGuard(
            [] { InterfaceTranslations::install(*QCoreApplication::instance(), { "en" }); });
        // Derived from the same column as the translations, so the model's language flag and the
        // installed texts agree.
        m_chinese = language.startsWith(QStringLiteral("zh"));
        // `share` is a copy. Its edits reach the service when it is written back to shares[0], the
        // place of the one share added since init.
        QJsonObject share = m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 0);
        if (turnCount)
            share.insert("turnCount", *turnCount);
        else
            share.remove("turnCount");
        m_state->shares[0] = share;
        QStringList script;
        for (int i = 0; i < pairs; ++i)
            script << QStringLiteral("u:Q%1").arg(i) << QStringLiteral("a:A%1").arg(i);
        auto model = makeModel(QStringLiteral("t1"), turnsOf(script.join(u'|')));
        load(*model);
        QCOMPARE(model->note(), note);
        QCOMPARE(model->showsUpdate(), update);
        if (!update)
            return;
        model->updateLink();
        QVERIFY(model->isUpdating());
        QVERIFY(settle([&] { return !model->isUpdating(); }));
        // The update sends the present rounds, so the count catches up, while the unchanged id
        // shows that the share was refreshed and not replaced by a new one.
        QCOMPARE(model->currentShareItem()->turnCount, std::optional<qint64>(pairs));
        QCOMPARE(model->currentShareItem()->id, share.value("id").toString());
        QVERIFY(!model->justCreated());
        QVERIFY(!model->showsUpdate());
        QVERIFY(model->note().startsWith(m_chinese ? QStringLiteral("任何拥有链接的人")
                                                   : QStringLiteral("Anyone with the link")));
        QCOMPARE(m_clipboard, QStringList { model->currentShareItem()->url });
    }

    void failuresShowTheirText()
    {
        auto model = makeModel(QStringLiteral("t1"), turnsOf(QStringLiteral("u:A|a:X")));
        load(*model);
        m_service.reply("POST", QStringLiteral("/api/shares"),
                        ServiceReply::error(400, QStringLiteral("invalid_body")));
        model->createLink();
        QVERIFY(settle([&] { return !model->isCreating(); }));
        QCOMPARE(model->stage(), ShareConversationModel::Stage::notShared);
        // The check is that some text is shown; its wording is left open.
        QVERIFY(model->errorMessage());
        QVERIFY(!model->errorMessage()->isEmpty());
        QVERIFY(m_clipboard.isEmpty());

        // The next attempt clears the line; a failed delete keeps the share.
        m_service.removeRoutes("POST", QStringLiteral("/api/shares"));
        // Installing again restores the create route, and m_state must be taken anew because the
        // routes now work on the state returned here.
        m_state = ShareRoutes::install(m_service);
        model->createLink();
        // Read before any reply can arrive, so the old error has to be cleared by createLink
        // itself.
        QVERIFY(!model->errorMessage());
        QVERIFY(settle([&] { return !model->isCreating(); }));
        QCOMPARE(model->stage(), ShareConversationModel::Stage::shared);
        QSignalSpy dismissed(model.get(), &ShareConversationModel::dismissRequested);
        m_service.reply("DELETE", QStringLiteral("/api/shares/{id}"),
                        ServiceReply::error(500, QStringLiteral("internal")));
        model->requestDelete();
        QVERIFY(model->showDeleteConfirm());
        model->confirmDelete();
        QVERIFY(!model->showDeleteConfirm());
        QVERIFY(model->isDeleting());
        QVERIFY(settle([&] { return !model->isDeleting(); }));
        QCOMPARE(model->stage(), ShareConversationModel::Stage::shared);
        QVERIFY(model->errorMessage());
        // The view is asked to close after a delete that worked; after a failed one it stays open
        // to show the error.
        QCOMPARE(dismissed.size(), 0);
    }

    void deleteClosesTheView()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        auto model = makeModel(QStringLiteral("t1"), turnsOf(QStringLiteral("u:A|a:X")));
        load(*model);
        QSignalSpy dismissed(model.get(), &ShareConversationModel::dismissRequested);
        model->requestDelete();
        // Cancelling takes the question away and sends nothing, which the request count below
        // confirms.
        model->cancelDelete();
        QVERIFY(!model->showDeleteConfirm());
        QCOMPARE(m_service.requestCount("DELETE", QStringLiteral("/api/shares/{id}")), 0);
        model->requestDelete();
        model->confirmDelete();
        // wait sees signals emitted from now on, so this relies on the dismissal following the
        // service's reply and not happening inside confirmDelete.
        QVERIFY(dismissed.wait(20000));
        QVERIFY(!model->currentShareItem());
        QVERIFY(m_state->shares.isEmpty());
        // The manager's set of shared threads has to be updated along with the service, since it
        // is kept separately from the model's own item.
        QVERIFY(!m_fixture.root().shares().sharedThreadIds().contains("t1"));
    }

    // Here just the model's language flag changes, not the installed translations. That is enough
    // for the book marks around the title and for the locale in the request.
    void chineseInterface()
    {
        m_chinese = true;
        auto model = makeModel(QStringLiteral("t1"), turnsOf(QStringLiteral("u:A|a:X")),
                               ShareContent::BookFacts { QStringLiteral("瓦尔登湖"), QString() });
        load(*model);
        QCOMPARE(model->previewBookLine(), QStringLiteral("《瓦尔登湖》"));
        model->createLink();
        QVERIFY(settle([&] { return !model->isCreating(); }));
        QCOMPARE(m_state->createBodies.value(0).value("locale").toString(), QStringLiteral("zh"));
    }
};

// Runs on a QCoreApplication without a window system, which is enough because the clipboard is a
// plain function here. The moc include has to follow, since the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestShareConversationModel)
#include "tst_ShareConversationModel.moc"
