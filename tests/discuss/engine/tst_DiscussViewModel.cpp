/*
 * Drives the discussion view model through whole conversations, with a scripted service on
 * loopback and a clock that the tests advance by hand. A typical test queues an answer script or a
 * canned reply, sends a question, waits until the thread's run has ended and compares the turns on
 * screen, the request bodies the service recorded and the stored threads. Scripts are used in the
 * order they were queued, so they have to be in place before the question goes. The service lives
 * for the whole run and is reset before each test, while the fixture built on it is made anew each
 * time. Several tests destroy the model or its holder midway, so the order of release is part of
 * what they check.
 */
#include "DiscussViewModelFixture.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/AccountSyncStorage.h"
#include "service/ServiceTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace folivo;

// QTest columns and QFETCH need a metatype for these: failureMatrix carries scripts and lists of
// replies, toolRoundTrip a single step. The macro has to stand at global scope, hence ahead of the
// unnamed namespace.
Q_DECLARE_METATYPE(DiscussAnswerScript)
Q_DECLARE_METATYPE(DiscussAnswerStep)
Q_DECLARE_METATYPE(QList<ServiceReply>)

namespace {

// The first two books are stored before each test by init; the third is stored by the one row of
// requestBodies that asks about it.
const QString reflowId = QStringLiteral("user-harbour");
const QString pdfId = QStringLiteral("user-ledger");
const QString builtinId = QStringLiteral("builtin-harbour");

using Step = DiscussAnswerStep;

// The turn id sent here ends up in the answer's meta, and withdrawing a rating names the same id
// to the service. The tests that rate an answer therefore script one.
QJsonObject metaFrame(const QString &turnId, const QString &expandable = {})
{
    QJsonObject meta { { QStringLiteral("sourceTag"), QStringLiteral("book") },
                       { QStringLiteral("turnId"), turnId } };
    if (!expandable.isEmpty())
        meta.insert(QStringLiteral("expandable"), expandable);
    return { { QStringLiteral("meta"), meta } };
}

// The callId pairs a request with its result: a script that goes on to wait with
// Step::awaitToolResult has to name the same id, or it would wait for a result that does not come.
Step toolFrame(const QString &callId, const QString &name, const QJsonValue &query = {},
               const QStringList &queries = {})
{
    QJsonObject request { { QStringLiteral("callId"), callId }, { QStringLiteral("name"), name } };
    if (!query.isUndefined())
        request.insert(QStringLiteral("query"), query);
    if (!queries.isEmpty())
        request.insert(QStringLiteral("queries"), QJsonArray::fromStringList(queries));
    return Step::frame({ { QStringLiteral("toolRequest"), request } });
}

// The closing done step matters: a stream that ends without it is recorded as an interrupted
// answer, as failureMatrix shows. The meta frame goes ahead of the tokens, and without a turn id
// there is none.
DiscussAnswerScript answer(const QStringList &tokens, const QString &turnId = {})
{
    DiscussAnswerScript script;
    if (!turnId.isEmpty())
        script.append(Step::frame(metaFrame(turnId)));
    for (const QString &t : tokens)
        script.append(Step::token(t));
    script.append(Step::done());
    return script;
}

// Flattens turns to texts such as "user:Q1", so one comparison covers the order, the roles and the
// contents, and a mismatch prints readably. Ids, dates and failures are not part of it and need
// checks of their own.
QStringList rolesOf(const QList<UiTurn> &turns)
{
    QStringList roles;
    for (const UiTurn &t : turns)
        roles.append(t.role + QLatin1Char(':') + t.content);
    return roles;
}

// A missing thread gives a marker instead of an empty list, because an empty list would look the
// same as a thread without turns.
QStringList rolesOfThread(const QList<DiscussThread> &threads, const QString &id)
{
    for (const DiscussThread &t : threads) {
        if (t.id == id)
            return rolesOf(t.turns);
    }
    return { QStringLiteral("<no thread>") };
}

} // namespace

// The discussion view model against the service double on loopback: the
// question run with its request bodies, the streamed answer and its
// throttle, the failure paths, the tools, titles, feedback, drafts and the
// thread file left behind.
class TestDiscussViewModel : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    // Declared after the service it is built on, so it is also destroyed before it if cleanup did
    // not get that far.
    std::unique_ptr<DiscussViewModelFixture> m_world;

    DiscussViewModelFixture &world() { return *m_world; }
    std::shared_ptr<DiscussServiceState> state() { return m_world->state; }

    // The list is captured by value, so the caller's own list need not outlive the view model that
    // calls back.
    static DiscussViewModel::ReaderContext reflowReader(const QStringList &visible)
    {
        DiscussViewModel::ReaderContext r;
        r.visibleUids = [visible] { return visible; };
        return r;
    }

    // Without a list of pages the pdfPages callback stays unset and the model has one page to go
    // by: page 9 then gives an anchor with pdfPage 9 and pdfPages [9].
    static DiscussViewModel::ReaderContext pdfReader(std::optional<qint64> page,
                                                     std::optional<QList<qint64>> pages = {})
    {
        DiscussViewModel::ReaderContext r;
        r.visibleUids = [] { return QStringList(); };
        r.pdfPage = [page] { return page; };
        if (pages)
            r.pdfPages = [pages] { return pages; };
        return r;
    }

    // The composer draft's key in the current storage scope.
    DefaultsKey<QString> draftKey(const QString &bookId)
    {
        // Worked out anew on each call because the scope changes when account storage becomes
        // active. A key kept from before that switch would still name the device's draft.
        return { world().root().library().storage.scopedDefaultsKey(
                     QStringLiteral("folivo.discuss.draft.") + bookId),
                 {} };
    }

    // A view model of the reflowable book whose streaming answers `holder`
    // keeps alive (a window's, say).
    std::shared_ptr<DiscussViewModel> heldReflowModel(DiscussStreamingModels &holder)
    {
        // Works on a copy of the fixture's services in which the given holder takes the place of
        // the fixture's own. The copy stores a plain pointer, so the caller owns the holder and
        // decides when it goes.
        DiscussViewModel::Services services = world().services();
        services.streamingModels = &holder;
        DiscussViewModel::Setup setup;
        setup.bookId = reflowId;
        setup.renderMode = RenderMode::Reflow;
        setup.reader = reflowReader({});
        return DiscussViewModel::create(std::move(services), std::move(setup));
    }

    // Returns true once the active thread has no running task, whether the question was answered,
    // failed or was withdrawn, so callers still check the outcome. The title request may still be
    // under way at that point.
    bool ask(DiscussViewModel &vm, const QString &question)
    {
        vm.send(question);
        return world().settle([&vm] { return !vm.hasRunningTask(vm.activeThreadId()); });
    }

private Q_SLOTS:
    // One service serves the whole class. If it does not start, QTest runs none of the tests.
    void initTestCase() { QVERIFY(m_service.start()); }

    // The service is reset first because the new world is built on top of it. Both books are
    // written again for each test, so a test may store an altered copy under the same id without
    // disturbing the next one.
    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        QVERIFY(DiscussViewModelFixture::storeBooks(reflowId, pdfId));
    }

    // Runs after a failed test too. The world ends first, since it still uses the service.
    void cleanup()
    {
        DiscussViewModelFixture::end(m_world);
        m_service.end();
    }

    // ---- State and threads

    void freshViewModelShowsOneEmptyConversation()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        // The conversation on screen already has an id, a UUID's 36 characters without braces, but
        // it is not listed among the threads until a question has been asked in it.
        QVERIFY(vm->threads().isEmpty());
        QCOMPARE(vm->activeThreadId().size(), 36);
        // The result is an empty list and not an absent one: the model knows the thread although
        // nothing has been stored for it.
        QCOMPARE(vm->runtimeTurns(vm->activeThreadId()),
                 std::optional<QList<UiTurn>>(QList<UiTurn>()));
        QVERIFY(vm->choices().askExtend()); // "defaultExtendAnswer" absent reads true
        QVERIFY(!vm->choices().webSearchEnabled());
    }

    void canvasPreviewTouchesNothingStored()
    {
        auto live = world().make(reflowId, RenderMode::Reflow);
        // Leaves a stored conversation behind, so the preview made next has something that it must
        // not show.
        QVERIFY(ask(*live, QStringLiteral("Who walked along the pier?")));
        // The last argument makes the model a canvas preview; book and mode are the same as for
        // the live one.
        auto preview = world().make(reflowId, RenderMode::Reflow, {}, BookSource::User, true);
        QVERIFY(preview->threads().isEmpty());
        QVERIFY(preview->input().isEmpty());
        preview->send(QStringLiteral("A preview question"));
        QCOMPARE(rolesOf(preview->turns()),
                 QStringList { QStringLiteral("user:A preview question") });
        // The one question counted is the live model's. The preview's own shows up in its turns
        // and is not among those the service got.
        QCOMPARE(state()->questions.size(), 1);
    }

    // ---- The request

    void requestBodies_data()
    {
        // Mode and source travel as int and are cast back in the test. The anchor is compared as a
        // whole object, so a key too many fails a row as surely as a missing one.
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("source");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QJsonObject>("expectedAnchor");
        QTest::addColumn<QString>("expectedContext"); // "<absent>": no key

        // The first question on PDF page 9: that page's block; hybrid hits on
        // other pages follow, hits on page 9 are left out.
        QTest::newRow("pdf first question")
            << pdfId << int(RenderMode::Pdf) << int(BookSource::User) << QStringList()
            << QStringLiteral("lighthouse keeper")
            << QJsonObject { { "pageUids", QJsonArray() },
                             { "pdfPage", 9 },
                             { "pdfPages", QJsonArray { 9 } },
                             { "attachedPages", false } }
            << QStringLiteral("〔当前页, 第 9 页〕\nPage 9 tells of the lighthouse keeper and his "
                              "lamp.");
        // A reflow question in chapter "Whales": the chapter's text, then the
        // keyword hits outside that chapter.
        QTest::newRow("reflow question")
            << reflowId << int(RenderMode::Reflow) << int(BookSource::User)
            << QStringList { QStringLiteral("u5") } << QStringLiteral("harbour pier")
            << QJsonObject { { "pageUids", QJsonArray { "u5" } }, { "attachedPages", false } }
            << QStringLiteral("〔当前章〕\n\n[u4] The white whale rose from the sea.\n\n[u5] Ahab "
                              "watched the whale in silence.\n\n[u6] The crew feared the whale."
                              "\n\n〔全文检索命中〕\n[u1] The harbour was quiet at dawn."
                              "\n\n〔全文检索命中〕\n[u2] Ishmael walked along the pier.");
        // Asks the same as the row before it, but the book's text is not sent along: the body
        // names the book and its source "builtin" and has no key for the context.
        QTest::newRow("builtin book")
            << builtinId << int(RenderMode::Reflow) << int(BookSource::Builtin)
            << QStringList { QStringLiteral("u5") } << QStringLiteral("harbour pier")
            << QJsonObject { { "pageUids", QJsonArray { "u5" } }, { "attachedPages", false } }
            << QStringLiteral("<absent>");
    }

    void requestBodies()
    {
        QFETCH(QString, bookId);
        QFETCH(int, mode);
        QFETCH(int, source);
        QFETCH(QStringList, visible);
        QFETCH(QString, question);
        QFETCH(QJsonObject, expectedAnchor);
        QFETCH(QString, expectedContext);
        // The built-in book is the ordinary reflow book under another id and with another source.
        // It is stored here because init does not provide it.
        if (bookId == builtinId) {
            BookContentResponse c = DiscussBooks::reflowBook(bookId);
            c.book.source = BookSource::Builtin;
            QVERIFY(DiscussBooks::store(c));
        }
        const RenderMode renderMode = RenderMode(mode);
        // The PDF reader stands on page 9, the page whose words the question uses, so the search
        // hit there falls together with the page already sent.
        auto vm = world().make(bookId, renderMode,
                               renderMode == RenderMode::Pdf ? pdfReader(9) : reflowReader(visible),
                               BookSource(source));
        state()->scripts.append(answer({ QStringLiteral("An answer.") }));
        QVERIFY(ask(*vm, question));
        QCOMPARE(state()->questions.size(), 1);
        const QJsonObject body = state()->questions.first();
        QCOMPARE(body.value("bookId").toString(), bookId);
        QCOMPARE(body.value("source").toString(),
                 source == int(BookSource::User) ? QStringLiteral("user")
                                                 : QStringLiteral("builtin"));
        QCOMPARE(body.value("question").toString(), question);
        QCOMPARE(body.value("anchor").toObject(), expectedAnchor);
        QCOMPARE(body.value("sessionId").toString(), vm->activeThreadId());
        QCOMPARE(body.value("responseLanguage").toString(), QStringLiteral("en"));
        // The key is absent on a first question, not sent as an empty list.
        QVERIFY(!body.contains("history")); // the first question of the thread
        QCOMPARE(body.value("supportsToolRoundtrip").toBool(), true);
        QCOMPARE(body.value("supportsMultiQuery").toBool(), true);
        QCOMPARE(body.value("extend").toBool(), true);
        QCOMPARE(body.value("web").toBool(), false);
        QVERIFY(!body.value("bookTitle").toString().isEmpty());
        // Looked up by key, because toString gives an empty string for a missing key and could not
        // tell "absent" from "empty".
        if (expectedContext == QLatin1String("<absent>"))
            QVERIFY(!body.contains("loadedChapterText"));
        else
            QCOMPARE(body.value("loadedChapterText").toString(), expectedContext);
    }

    void followUpCarriesHistoryAndRetainedHits()
    {
        // The reader is on page 2, so the lighthouse on page 9 can reach the context only as a
        // search hit and not as the current page.
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader(2));
        // Both scripts are queued up front; the first question takes the first of them and the
        // follow-up takes the second.
        state()->scripts.append(answer({ QStringLiteral("First answer.") }));
        state()->scripts.append(answer({ QStringLiteral("Second answer.") }));
        QVERIFY(ask(*vm, QStringLiteral("lighthouse keeper")));
        QVERIFY(ask(*vm, QStringLiteral("and then?")));
        QCOMPARE(state()->questions.size(), 2);
        const QJsonObject second = state()->questions.at(1);
        const QJsonArray history = second.value("history").toArray();
        // The history holds the finished round, question and answer. The question being asked is
        // sent separately and is not counted in.
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).toObject().value("content").toString(),
                 QStringLiteral("lighthouse keeper"));
        QCOMPARE(history.at(1).toObject().value("content").toString(),
                 QStringLiteral("First answer."));
        // No new search on a PDF follow-up, but the first question's hit on
        // page 9 is sent again.
        const QString context = second.value("loadedChapterText").toString();
        QVERIFY2(context.contains(QStringLiteral("〔全文检索命中, 第9页〕")), qPrintable(context));
        QCOMPARE(state()->titleRequests.size(), 1); // titled once per thread
    }

    void attachedPagesAndScreensShapeTheAnchor()
    {
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader(3, QList<qint64> { 3, 4 }));
        // Pages locked by the user take precedence over those the reader shows: 5 and 7 are used
        // although the reader reports 3 and 4.
        vm->choices().setLockedPdfPages(QList<qint64> { 5, 7 });
        QCOMPARE(vm->pagesForNextQuestion(), (QList<qint64> { 5, 7 }));
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*vm, QStringLiteral("What do these pages say?")));
        // The lock holds for one question. Once it has been asked, the next question falls back to
        // the reader's pages 3 and 4.
        QVERIFY(!vm->choices().lockedPdfPages());
        QCOMPARE(vm->pagesForNextQuestion(), (QList<qint64> { 3, 4 }));
        const QJsonObject anchor = state()->questions.first().value("anchor").toObject();
        // The anchor's single page is the first of the locked ones, 5, and not the reader's
        // current page 3.
        QCOMPARE(anchor.value("pdfPage").toInt(), 5);
        QCOMPARE(anchor.value("pdfPages").toArray(), (QJsonArray { 5, 7 }));
        QCOMPARE(anchor.value("attachedPages").toBool(), true);
        // The library's record of visible pages follows the question too, so it names the pages
        // asked about and not those in the reader.
        QCOMPARE(world().root().library().visiblePages.visiblePages(pdfId).value_or(QList<int>()),
                 (QList<int> { 5, 7 }));
    }

    void scannedPageTextArrivesBeforeTheQuestionGoes()
    {
        // The reader's content predates the recognition of page 7.
        DiscussViewModel::ReaderContext reader = pdfReader(7);
        // The model gets this copy of the book, made before the text of page 7 exists, so the
        // recognised words can only come from the store.
        reader.bookContent
            = std::make_shared<const BookContentResponse>(DiscussBooks::pdfBook(pdfId));
        auto vm = world().make(pdfId, RenderMode::Pdf, reader);
        // The text is queued right before the question without a wait for it to be written, and
        // the request must carry it all the same. The blanks around it are stripped on the way, as
        // the expected block shows.
        LocalBookStore::enqueuePageText(pdfId, 7,
                                        QStringLiteral("  Recognised words of page seven. "));
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*vm, QStringLiteral("What is on this page?")));
        const QString context = state()->questions.first().value("loadedChapterText").toString();
        // The page's empty entry gives an empty block; the recognised text
        // follows it.
        QVERIFY2(context.contains(
                     QStringLiteral("\n\n〔当前页, 第 7 页, 本页为扫描件文字识别,可能有误〕\n"
                                    "Recognised words of page seven.")),
                 qPrintable(context));
    }

    void digestNotReadySendsNothing()
    {
        // No book was stored under this id, so there is nothing to take a context from.
        auto vm = world().make(QStringLiteral("user-undigested"), RenderMode::Reflow);
        vm->send(QStringLiteral("Anything?"));
        // Checked straight after send without turning the event loop: the refusal has to come
        // before a turn or a thread is added, or the panel would show a question that has no run.
        QCOMPARE(vm->error(), std::optional<QString>(DiscussViewModel::digestNotReadyText()));
        QVERIFY(vm->turns().isEmpty());
        QVERIFY(vm->threads().isEmpty());
        QVERIFY(!vm->hasRunningTask(vm->activeThreadId()));
    }

    void consentOffKeepsTheComposerText()
    {
        // Set before the model is made, with the key's own default of false.
        world().defaults().set(
            DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false }, false);
        auto vm = world().make(reflowId, RenderMode::Reflow);
        vm->setInput(QStringLiteral("my question"));
        // Sends what the composer holds, as the panel would. The refusal must leave the composer
        // alone, or the user would have to type the question again once consent is given.
        vm->send(vm->input());
        QCOMPARE(vm->error(), std::optional<QString>(DiscussViewModel::consentOffText()));
        QCOMPARE(vm->input(), QStringLiteral("my question"));
        QVERIFY(state()->questions.isEmpty());
    }

    // ---- Streaming

    void tokensArePublishedAtMostSixtyTimesASecond()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        // Ten tokens from "t0 " to "t9 ", then a hold that keeps the stream open, so the end of
        // the answer cannot cause a publication that spoils the count.
        DiscussAnswerScript script;
        for (int i = 0; i < 10; ++i)
            script.append(Step::token(QStringLiteral("t%1 ").arg(i)));
        script.append(Step::hold());
        state()->scripts.append(script);
        QSignalSpy published(vm.get(), &DiscussViewModel::turnsChanged);
        vm->send(QStringLiteral("Tell me"));
        // Sending changes the turns as well, so the publications caused by tokens are counted from
        // here on.
        const int afterSend = int(published.size());
        const QString thread = vm->activeThreadId();
        // Time stands still: the first token is published at once, the other
        // nine wait for one deferred publication.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return vm->runtimeTurns(thread)->last().content.endsWith(QStringLiteral("t9 "));
            },
            5000));
        // The running thread's own text has already reached "t9 " while the screen still shows "t0
        // ": tokens are collected as they arrive, and the throttle applies to publishing them.
        QCOMPARE(int(published.size()) - afterSend, 1);
        QCOMPARE(vm->turns().last().content, QStringLiteral("t0 "));
        QVERIFY(!vm->turns().last().isThinking);
        // A sixtieth of a second is about 16.7 ms, so 17 is the first whole millisecond at which
        // the deferred publication is due.
        world().clock().advance(std::chrono::milliseconds(17));
        QTRY_COMPARE_WITH_TIMEOUT(int(published.size()) - afterSend, 2, 5000);
        // Each token contains one letter t, so ten of them mean that one publication brought the
        // nine waiting tokens together.
        QCOMPARE(vm->turns().last().content.count(QLatin1Char('t')), 10);
        // The script holds the stream open, so the run has to be stopped for the test to end
        // without one in progress.
        vm->stopAnswer();
    }

    void backgroundThreadTokensStayOffScreen()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        DiscussAnswerScript script { Step::token(QStringLiteral("hidden ")), Step::hold() };
        state()->scripts.append(script);
        vm->send(QStringLiteral("First thread question"));
        const QString first = vm->activeThreadId();
        // Moves the screen to a new conversation and leaves the first run going; changing threads
        // is not a way to stop an answer.
        vm->startNewConversation();
        QVERIFY(vm->isThreadStreaming(first));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // runtimeTurns returns an optional, so it is tested before it is dereferenced
                // inside the polled condition.
                return vm->runtimeTurns(first)
                    && vm->runtimeTurns(first)->last().content == QLatin1String("hidden ");
            },
            5000));
        QVERIFY(vm->turns().isEmpty());
        // streaming() speaks of the thread on screen and isThreadStreaming() of a given one; here
        // they differ, because the answer belongs to the thread left behind.
        QVERIFY(!vm->streaming());
        // Coming back shows the text gathered in the meantime at once, with no new token needed to
        // bring it up.
        vm->selectThread(first);
        QVERIFY(vm->streaming());
        QCOMPARE(vm->turns().last().content, QStringLiteral("hidden "));
        vm->deleteThread(first); // a streaming thread cannot be deleted
        QCOMPARE(vm->threads().size(), 1);
        vm->stopAnswer();
    }

    void fiveMegabyteAnswerIsKeptWhole()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        DiscussAnswerScript script;
        // 80 pieces of 65,536 characters make 5,242,880. The letter changes from one piece to the
        // next, so pieces that were swapped would alter the text.
        for (int i = 0; i < 80; ++i)
            script.append(Step::token(QString(65536, QLatin1Char('a' + i % 26))));
        script.append(Step::done());
        state()->scripts.append(script);
        QVERIFY(ask(*vm, QStringLiteral("Say a lot")));
        QVERIFY(!vm->error());
        // The length is checked against the script and then the stored text against the one on
        // screen, so a limit in either place would show.
        QCOMPARE(vm->turns().last().content.size(), 80 * 65536);
        const QList<DiscussThread> stored = world().storedThreads(reflowId);
        QCOMPARE(stored.first().turns.last().content, vm->turns().last().content);
    }

    void stopKeepsThePartialAnswer()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        // The hold keeps the answer unfinished, so stopAnswer is what ends the run.
        state()->scripts.append({ Step::token(QStringLiteral("Half an ")), Step::hold() });
        vm->send(QStringLiteral("Long question"));
        const QString thread = vm->activeThreadId();
        QVERIFY(world().settle(
            [&] { return vm->turns().last().content == QLatin1String("Half an "); }));
        // While the answer streams, the holder has the model too, which lets a run go on after a
        // window has given up its own reference.
        QCOMPARE(world().streamingModels.model(reflowId), vm);
        vm->stopAnswer();
        QVERIFY(!vm->streaming());
        // Nothing but the stop can clear the thinking state here, because the service sends no end
        // for this answer.
        QVERIFY(!vm->turns().last().isThinking);
        QCOMPARE(vm->turns().last().content, QStringLiteral("Half an "));
        QVERIFY(QTest::qWaitFor([&] { return !world().streamingModels.model(reflowId); }, 2000));
        // The partial text is stored like a finished answer, so the thread file does not end with
        // a question that has no reply.
        QCOMPARE(rolesOfThread(world().storedThreads(reflowId), thread),
                 (QStringList { QStringLiteral("user:Long question"),
                                QStringLiteral("assistant:Half an ") }));
    }

    // A model let go when its answer stopped waits for the event loop; the
    // holder's owner (a window) may go first, and with it the services the
    // model uses: the model is torn down then, not later.
    void releasedModelGoesWithItsHolder()
    {
        auto holder = std::make_unique<DiscussStreamingModels>();
        auto vm = heldReflowModel(*holder);
        state()->scripts.append({ Step::token(QStringLiteral("Half an ")), Step::hold() });
        vm->send(QStringLiteral("Long question"));
        QVERIFY(world().settle(
            [&] { return vm->turns().last().content == QLatin1String("Half an "); }));
        // The holder took the model up when the run began; both references must be to the same
        // object.
        QCOMPARE(holder->model(reflowId), vm);
        vm->stopAnswer();
        QVERIFY(!holder->model(reflowId));
        // A weak reference observes the model's life without prolonging it, so the checks below
        // see what the holder alone does.
        const std::weak_ptr<DiscussViewModel> released = vm;
        vm.reset();
        QVERIFY(!released.expired()); // the holder's drop waits for the event loop
        holder.reset();
        QVERIFY(released.expired());
        // Lets a drop that is still posted arrive after its holder and the model are gone; it must
        // cope with finding neither.
        QCoreApplication::sendPostedEvents();
    }

    // The window that holds a model while its question runs goes: while the
    // book's files are read on the pool, or while the answer streams. The
    // model goes with it at once, and its question goes no further.
    void questionEndsWithItsHolder_data()
    {
        QTest::addColumn<bool>("streaming"); // false: gone while the book is read
        QTest::newRow("during the read") << false;
        QTest::newRow("while the answer streams") << true;
    }

    void questionEndsWithItsHolder()
    {
        QFETCH(bool, streaming);
        auto holder = std::make_unique<DiscussStreamingModels>();
        auto vm = heldReflowModel(*holder);

        // Every thread of the pool is kept busy, so the read waits its turn.
        QThreadPool *pool = QThreadPool::globalInstance();
        // Starts at zero, so each job that asks for a permit blocks its pool thread until the test
        // releases one.
        QSemaphore busy;
        // With one job per pool thread the book's read cannot start. The streaming row needs the
        // read to finish, so there the number is 0 and the releases below do nothing.
        const int threads = streaming ? 0 : pool->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool->start([&busy] { busy.acquire(); });
        // A failed check returns from the test early. This then frees the blocked jobs, which
        // refer to the local semaphore, and being declared after the semaphore it runs before that
        // is destroyed.
        auto freePool = qScopeGuard([&] { busy.release(threads); });

        state()->scripts.append({ Step::token(QStringLiteral("Half an ")), Step::hold() });
        vm->send(QStringLiteral("Long question"));
        // The task counts as running as soon as send returns, although the read it depends on has
        // not begun in the blocked row.
        QVERIFY(vm->hasRunningTask(vm->activeThreadId()));
        if (streaming)
            QVERIFY(world().settle(
                [&] { return vm->turns().last().content == QLatin1String("Half an "); }));
        QCOMPARE(holder->model(reflowId), vm);
        const std::weak_ptr<DiscussViewModel> held = vm;
        // Gives up the test's own reference first, so that the holder's is the one left to decide
        // about the model.
        vm.reset();
        holder.reset();
        // Were the unfinished run itself an owner of the model, it would still be alive here.
        QVERIFY(held.expired());

        // The read ends after the model went: nothing more is asked.
        freePool.dismiss();
        // Dismissing the guard and releasing by hand frees the pool exactly once. The wait that
        // follows also makes sure that no job is still using the semaphore when it goes out of
        // scope.
        busy.release(threads);
        QVERIFY(QTest::qWaitFor([pool] { return pool->activeThreadCount() == 0; }, 5000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Gone during the read, the question did not reach the service: 0. Gone while streaming,
        // the one question sent earlier stays the only one: 1.
        QCOMPARE(state()->questions.size(), streaming ? 1 : 0);
    }

    // The model's side requests (a rating, its withdrawal, the starter
    // questions, a tool's result) wait on the network without holding the
    // model: the window that goes while one is in flight takes the model
    // with it at once. The service takes each request and never answers.
    void sideRequestEndsWithItsHolder_data()
    {
        // The route is written the way the service double counts requests, with "{id}" as a
        // placeholder for the id in the path.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route");
        QTest::newRow("rating") << "rate" << QByteArray("POST") << "/api/feedback";
        QTest::newRow("rating withdrawn")
            << "unrate" << QByteArray("DELETE") << "/api/feedback/{id}";
        QTest::newRow("starter questions")
            << "starters" << QByteArray("POST") << "/api/discuss/starters";
        QTest::newRow("tool result") << "tool" << QByteArray("POST") << "/api/discuss/tool-result";
    }

    void sideRequestEndsWithItsHolder()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        // A chapter of at least 200 characters in view, for the starters.
        BookContentResponse c = DiscussBooks::reflowBook(reflowId);
        // 220 characters in this one unit exceed the 200 the starters ask for, whatever the other
        // units of the chapter hold.
        c.units[3].text = QString(220, QLatin1Char('w'));
        QVERIFY(DiscussBooks::store(c));
        auto holder = std::make_unique<DiscussStreamingModels>();
        auto vm = heldReflowModel(*holder);
        // A rating needs an answer to refer to, so these two rows run a complete question first,
        // with a turn id in its meta.
        if (operation == QLatin1String("rate") || operation == QLatin1String("unrate")) {
            state()->scripts.append(
                answer({ QStringLiteral("The answer") }, QStringLiteral("T-1")));
            QVERIFY(ask(*vm, QStringLiteral("Q")));
        }
        ServiceDouble &service = world().service.service();
        // The stalling reply is queued for this row's route and method alone, so the question
        // itself still runs on its script.
        service.enqueue(method, route, { ServiceReply::stall() });

        // The other two operations start without turns. Calling last() on an empty list is not
        // allowed, and they do not use the id.
        const QUuid answerId = vm->turns().isEmpty() ? QUuid() : vm->turns().last().id;
        if (operation == QLatin1String("rate")) {
            vm->feedback().rateTurn(answerId, QStringLiteral("up"));
        } else if (operation == QLatin1String("unrate")) {
            // No rating was given before; the withdrawal is sent to the service all the same.
            vm->feedback().clearRating(answerId);
        } else if (operation == QLatin1String("starters")) {
            vm->starters().loadStarterQuestionsIfNeeded();
            QVERIFY(vm->starters().starterLoading());
        } else {
            // The model answers the tool request while the script holds the stream, so the result
            // being posted and the open answer are both in flight when the holder goes.
            state()->scripts.append(
                { toolFrame(QStringLiteral("c"), QStringLiteral("read_chapter")), Step::hold() });
            vm->send(QStringLiteral("Read the chapter"));
        }
        // Waits until the service has the request in hand. Letting the model go earlier would test
        // a request that had not left yet.
        QTRY_COMPARE_WITH_TIMEOUT(service.requestCount(method, route), 1, 10000);

        const std::weak_ptr<DiscussViewModel> held = vm;
        vm.reset();
        holder.reset();
        // A request waiting on the network must not own the model, or it would live on here, since
        // the service never replies.
        QVERIFY(held.expired());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // ---- Failures

    // How each way of failing ends: what the panel shows, what the answer
    // turn records and what the thread file keeps for the next launch.
    // "refused" asks a port where nothing listens (the question is tried
    // again on the client's schedule, and the thinking line says so);
    // "stalled" is an answer that goes silent past the limit.
    void failureMatrix_data()
    {
        // A row has canned replies or a script, or neither when the port refuses the connection.
        // Besides the error shown, it names the text and failure kind the answer turn keeps,
        // whether a retry is offered and whether the discussion counts.
        QTest::addColumn<QList<ServiceReply>>("replies"); // canned replies of api/discuss
        QTest::addColumn<DiscussAnswerScript>("script"); // else this streamed answer
        QTest::addColumn<QString>("fault"); // "", "refused" or "stalled"
        QTest::addColumn<QString>("error"); // "" none
        QTest::addColumn<QString>("answer"); // the kept answer text; "<withdrawn>"
        QTest::addColumn<QString>("failure"); // the answer's failure kind; "" none
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("counted");

        const DiscussAnswerScript none;
        const QString interrupted = DiscussViewModel::interruptedText();
        const QString service = UiTurn::serviceFailure;
        QTest::newRow("refused") << QList<ServiceReply>() << none << QStringLiteral("refused")
                                 << DiscussViewModel::connectionFailedText() << QString()
                                 << UiTurn::unreachableFailure << false << false;
        // The connection closes in good order, but the end mark is missing. That makes the answer
        // interrupted, so the orderly close is not taken for the end of the text.
        QTest::newRow("stream ends without [DONE]")
            << QList<ServiceReply>()
            << DiscussAnswerScript { Step::token(QStringLiteral("Part")), Step::finish() }
            << QString() << interrupted << QStringLiteral("Part") << UiTurn::interruptedFailure
            << false << false;
        // The connection breaks instead of closing, with the same outcome as the row above: the
        // text received so far stays.
        QTest::newRow("connection cut mid-answer")
            << QList<ServiceReply>()
            << DiscussAnswerScript { Step::token(QStringLiteral("Cut ")), Step::cut(5) }
            << QString() << interrupted << QStringLiteral("Cut ") << UiTurn::interruptedFailure
            << false << false;
        QTest::newRow("stall past the limit")
            << QList<ServiceReply>()
            << DiscussAnswerScript { Step::token(QStringLiteral("Half ")), Step::hold() }
            << QStringLiteral("stalled") << interrupted << QStringLiteral("Half ")
            << UiTurn::interruptedFailure << false << false;
        // The broken frame costs nothing but itself: "A" and "B" join to "AB", no error is shown
        // and the discussion counts as a completed one.
        QTest::newRow("frame that is not JSON is skipped")
            << QList<ServiceReply>()
            << DiscussAnswerScript { Step::token(QStringLiteral("A")),
                                     Step::raw("data: {not json\n\n"),
                                     Step::token(QStringLiteral("B")), Step::done() }
            << QString() << QString() << QStringLiteral("AB") << QString() << false << true;
        // An error event does not end the stream. "first" is replaced by "second", and the tokens
        // around them still add up to "xy".
        QTest::newRow("error events: the last one wins, text keeps growing")
            << QList<ServiceReply>()
            << DiscussAnswerScript { Step::frame({ { "error", "first" } }),
                                     Step::token(QStringLiteral("x")),
                                     Step::frame({ { "error", "second" } }),
                                     Step::token(QStringLiteral("y")), Step::done() }
            << QString() << APIError::localizedServerMessage(QStringLiteral("second"), 500)
            << QStringLiteral("xy") << service << false << false;
        // No text arrived, yet an answer turn with empty content stays behind to carry the
        // failure.
        QTest::newRow("500")
            << QList<ServiceReply> { ServiceReply::error(500, "internal") } << none << QString()
            << APIError::httpError(500, QStringLiteral("internal")).errorDescription() << QString()
            << service << false << true;
        // Has the same status as the account_required row below but a different code: the code
        // decides whether the question is withdrawn or fails.
        QTest::newRow("403 other")
            << QList<ServiceReply> { ServiceReply::error(403, "forbidden") } << none << QString()
            << APIError::httpError(403, QStringLiteral("forbidden")).errorDescription() << QString()
            << service << false << true;
        // A withdrawn question shows no error and leaves no turn; its text goes back to the
        // composer.
        QTest::newRow("401 withdraws")
            << QList<ServiceReply> { ServiceReply::error(401, "unauthorized") } << none << QString()
            << QString() << QStringLiteral("<withdrawn>") << QString() << false << false;
        QTest::newRow("403 account_required withdraws")
            << QList<ServiceReply> { ServiceReply::error(403, "account_required") } << none
            << QString() << QString() << QStringLiteral("<withdrawn>") << QString() << false
            << false;
        // The service stayed unavailable: an error with a way to ask again,
        // never a lasting "Reconnecting".
        QTest::newRow("503 service unavailable")
            << QList<ServiceReply> { ServiceReply::error(503, "service_unavailable") } << none
            << QString() << DiscussViewModel::serviceUnavailableText() << QString()
            << UiTurn::unavailableFailure << true << false;
    }

    void failureMatrix()
    {
        QFETCH(QList<ServiceReply>, replies);
        QFETCH(DiscussAnswerScript, script);
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        QFETCH(bool, retry);
        QFETCH(bool, counted);
        // Canned replies take the place of a script for that request, so a row uses one or the
        // other.
        if (!replies.isEmpty())
            world().service.service().enqueue("POST", QStringLiteral("/api/discuss"), replies);
        else if (!script.isEmpty())
            state()->scripts.append(script);

        // A copy, so the refused row can swap the client without changing the services of the
        // fixture.
        DiscussViewModel::Services services = world().services();
        std::unique_ptr<ServiceTransport> refusing;
        std::unique_ptr<DiscussClient> refusingClient;
        if (fault == QLatin1String("refused")) {
            // Listening without a port number lets the system choose a free one. Closing the probe
            // leaves a port with no listener, and a connection to it is refused at once instead of
            // timing out.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            refusing = world().service.transportTo(
                QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
            refusingClient = std::make_unique<DiscussClient>(*refusing);
            // Services hold a plain pointer to the client. The client and its transport are
            // therefore declared before the model, and they are released after it at the end of
            // the test.
            services.client = refusingClient.get();
        }
        DiscussViewModel::Setup setup;
        setup.bookId = reflowId;
        setup.renderMode = RenderMode::Reflow;
        setup.reader = reflowReader({});
        auto vm = DiscussViewModel::create(services, std::move(setup));
        const QString thread = vm->activeThreadId();
        // Compared as a difference later, so the test does not depend on where the count starts.
        const qint64 countBefore = world().root().appReview().discussionCount();
        bool saidRetrying = false;
        // The progress line is gone again by the time the run ends, so its appearance is noted as
        // it changes. The connection is made before send to catch the first change.
        connect(vm.get(), &DiscussViewModel::progressChanged, this, [&] {
            saidRetrying = saidRetrying
                || (vm->progress()
                    && vm->progress()->kind == DiscussViewModel::reconnectingProgressKind);
        });
        vm->send(QStringLiteral("Where is the whale?"));
        if (fault == QLatin1String("stalled")) {
            // The text has to be on screen before the clock jumps, because the limit is about
            // silence after the answer has begun.
            QVERIFY(world().settle(
                [&] { return !vm->turns().isEmpty() && vm->turns().last().content == answer; }));
            QVERIFY(vm->streaming());
            world().clock().advance(DiscussAnswerRun::answerSilenceLimit);
        }
        // The refused question waits up to 10 s between tries.
        const qint64 jump = fault == QLatin1String("refused") ? 10000 : 5000;
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(thread); }, 20000, jump));
        // Only the refused row may have spoken of reconnecting. The 503 row ends in an error with
        // a retry instead.
        QCOMPARE(saidRetrying, fault == QLatin1String("refused"));
        QVERIFY(!vm->streaming());
        QVERIFY(!vm->isThreadStreaming(thread));
        QCOMPARE(vm->recoveryMessage(), std::optional<QString>());
        QCOMPARE(vm->retryAvailable(), retry);
        // The count rises by one for a row marked as counted that shows no error. A withdrawn
        // question shows no error either, which is why the column is needed besides the error
        // text.
        QCOMPARE(world().root().appReview().discussionCount() - countBefore,
                 counted && error.isEmpty() ? 1 : 0);
        // The question opened this thread, so its withdrawal takes the thread from the list and
        // from storage as well.
        if (answer == QLatin1String("<withdrawn>")) {
            QVERIFY(vm->turns().isEmpty());
            QCOMPARE(vm->input(), QStringLiteral("Where is the whale?"));
            QVERIFY(vm->threads().isEmpty());
            QVERIFY(world().storedThreads(reflowId).isEmpty());
            return;
        }
        QCOMPARE(vm->error().value_or(QString()), error);
        // There are two turns in each row that gets here, also where no text arrived: the failed
        // answer keeps its place with empty content.
        QCOMPARE(vm->turns().size(), 2);
        QCOMPARE(vm->turns().last().content, answer);
        QCOMPARE(vm->turns().last().failure.value_or(QString()), failure);
        QVERIFY(!vm->turns().last().isThinking);

        // What the next launch finds: the question, then its answer with the
        // failure it ended with (never two questions in a row).
        const QStringList expected { QStringLiteral("user:Where is the whale?"),
                                     QStringLiteral("assistant:") + answer };
        QCOMPARE(rolesOfThread(world().storedThreads(reflowId), thread), expected);
        // Released in the reverse order of their making: the model uses the client, and the client
        // uses the transport.
        vm.reset();
        refusingClient.reset();
        refusing.reset();
        // The view model goes from the event loop, while its root stands.
        QCoreApplication::sendPostedEvents();
        // Deferred deletions are asked for by type, since the plain call above can leave them
        // waiting for a return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Stands for the next launch: what the new model shows from here on can only come from
        // what was stored.
        m_service.restartRoot();
        auto reopened = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        reopened->selectThread(thread);
        QCOMPARE(rolesOf(reopened->turns()), expected);
        const UiTurn &stored = reopened->turns().last();
        QCOMPARE(stored.failure.value_or(QString()), failure);
        QVERIFY(!stored.isThinking);
        // For a service failure the kind alone cannot bring the message back, so its text is
        // stored beside it.
        if (failure == UiTurn::serviceFailure)
            QCOMPARE(stored.failureDetail.value_or(QString()), error);
    }

    // A failed answer is asked again in place: the retry replaces it.
    void failedAnswerIsRegeneratedInPlace()
    {
        // The cut gives a failed answer that has some text, so the retry has something to replace.
        state()->scripts.append({ Step::token(QStringLiteral("Cut ")), Step::cut(5) });
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QVERIFY(ask(*vm, QStringLiteral("Where is the whale?")));
        QVERIFY(vm->turns().last().failure);
        // Queued after the first question has ended; that question has used up the cut script, so
        // this one is next.
        state()->scripts.append(answer({ QStringLiteral("In the sea.") }));
        // The answer is named by its id, and the question is found from it. The text does not have
        // to be sent again by the caller.
        vm->askAgain().regenerateAnswer(vm->turns().last().id);
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        // There are still two turns: asking again adds neither a second question nor a second
        // answer, and "Cut " is gone.
        QCOMPARE(rolesOf(vm->turns()),
                 (QStringList { QStringLiteral("user:Where is the whale?"),
                                QStringLiteral("assistant:In the sea.") }));
        QVERIFY(!vm->turns().last().failure);
        QVERIFY(!vm->error());
    }

    void retryAfterServiceUnavailableAsksAgain()
    {
        // The canned reply is used up by the first question, so the retry gets the script queued
        // later.
        world().service.service().enqueue("POST", QStringLiteral("/api/discuss"),
                                          { ServiceReply::error(503, "service_unavailable") });
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QVERIFY(ask(*vm, QStringLiteral("Where is the whale?")));
        QVERIFY(vm->retryAvailable());
        state()->scripts.append(answer({ QStringLiteral("In the sea.") }));
        vm->askAgain().retryLastQuestion();
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        // The retry takes the place of the failed round, so the question appears once and the
        // offer to retry is withdrawn along with the error.
        QCOMPARE(rolesOf(vm->turns()),
                 (QStringList { QStringLiteral("user:Where is the whale?"),
                                QStringLiteral("assistant:In the sea.") }));
        QVERIFY(!vm->error());
        QVERIFY(!vm->retryAvailable());
    }

    // Regenerate, then the service turns the question away: the removed turns
    // come back and their deletion is not queued for sync.
    void withdrawnRegenerateRestoresRemovedTurns_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("edit");
        QTest::newRow("regenerate, 401") << QStringLiteral("unauthorized") << 401 << false;
        QTest::newRow("edit, 403 account_required")
            << QStringLiteral("account_required") << 403 << true;
    }

    void withdrawnRegenerateRestoresRemovedTurns()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(bool, edit);
        // Switched on before the model is made, because deletions are recorded for sync with
        // account storage active; with it off, the list checked below would say nothing.
        world().defaults().set(DefaultsKey<bool> { AccountSyncStorage::storageActivatedKey, false },
                               true);
        // init stored the books before the switch, in the other scope, so the book has to be
        // stored again.
        QVERIFY(DiscussBooks::store(DiscussBooks::reflowBook(reflowId))); // the account's library
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        state()->scripts.append(answer({ QStringLiteral("A1") }));
        state()->scripts.append(answer({ QStringLiteral("A2") }));
        QVERIFY(ask(*vm, QStringLiteral("Q1")));
        // Puts a second between the two rounds, so they do not share one moment.
        world().clock().advance(std::chrono::milliseconds(1000));
        QVERIFY(ask(*vm, QStringLiteral("Q2")));
        const QStringList all { QStringLiteral("user:Q1"), QStringLiteral("assistant:A1"),
                                QStringLiteral("user:Q2"), QStringLiteral("assistant:A2") };
        QCOMPARE(rolesOf(vm->turns()), all);
        // Queued after both questions have been answered, so it meets the repeated question and
        // not one of the first two.
        world().service.service().enqueue("POST", QStringLiteral("/api/discuss"),
                                          { ServiceReply::error(status, code) });
        // The edit names the question at index 2 and the regenerate the answer at index 3; both
        // take out the last round, Q2 and A2.
        if (edit)
            vm->askAgain().editAndResend(vm->turns().at(2).id, QStringLiteral("Q2 again"));
        else
            vm->askAgain().regenerateAnswer(vm->turns().at(3).id);
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        QCOMPARE(rolesOf(vm->turns()), all);
        QCOMPARE(rolesOfThread(world().storedThreads(reflowId), vm->activeThreadId()), all);
        // The deletion may be recorded only once the service has accepted the new question.
        // Recorded earlier, the next sync would delete turns that are back on screen.
        QVERIFY(world().messageDeletions.isEmpty());

        // Accepted this time: the replaced turns are recorded as deleted.
        const QList<QUuid> replaced { vm->turns().at(2).id, vm->turns().at(3).id };
        state()->scripts.append(answer({ QStringLiteral("A2 better") }));
        vm->askAgain().regenerateAnswer(vm->turns().at(3).id);
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        // One entry with two ids: the question's turn is replaced along with the answer, although
        // its text stays the same.
        QCOMPARE(world().messageDeletions, QList<QList<QUuid>> { replaced });
        QCOMPARE(vm->turns().last().content, QStringLiteral("A2 better"));
    }

    void withdrawnQuestionKeepsTheStoredDraft()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        // The delay leaves time to open another conversation and type there before the refusal
        // arrives.
        world().service.service().enqueue(
            "POST", QStringLiteral("/api/discuss"),
            { ServiceReply::error(401, "unauthorized").delayed(300) });
        vm->send(QStringLiteral("The question"));
        const QString asked = vm->activeThreadId();
        vm->startNewConversation();
        vm->setInput(QStringLiteral("my own draft"));
        // Writes the draft now instead of after the usual delay, so it is in place when the
        // question is turned away.
        vm->records().flushDraft();
        // Waits on the thread that was asked. The active one has changed and has no task, so
        // waiting on it would end at once.
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(asked); }));
        // The refused question belongs to a conversation no longer on screen, so it must overwrite
        // neither the stored draft nor the composer.
        QCOMPARE(world().defaults().get(draftKey(reflowId)), QStringLiteral("my own draft"));
        QCOMPARE(vm->input(), QStringLiteral("my own draft"));
        QVERIFY(vm->threads().isEmpty()); // the thread the question opened is gone
    }

    void withdrawnQuestionOnScreenReturnsToTheComposer()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        world().service.service().enqueue(
            "POST", QStringLiteral("/api/discuss"),
            { ServiceReply::error(401, "unauthorized").delayed(300) });
        vm->send(QStringLiteral("The question"));
        vm->setInput(QStringLiteral("typed meanwhile"));
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        // Nothing is lost: the returned question comes first, then a blank line, then what was
        // typed while it was under way.
        QCOMPARE(vm->input(), QStringLiteral("The question\n\ntyped meanwhile"));
    }

    void draftsAndStartersBelongToTheAccount()
    {
        auto first = world().make(reflowId, RenderMode::Reflow);
        first->setInput(QStringLiteral("draft of the device"));
        first->records().flushDraft();
        // The first model is released before the switch, so a write on release still goes to the
        // device's draft.
        first.reset();
        // Account storage becomes active: the account sees its own (empty)
        // draft, not the one written before.
        world().defaults().set(DefaultsKey<bool> { AccountSyncStorage::storageActivatedKey, false },
                               true);
        // Made after the switch, so it reads its draft from the account's scope.
        auto second = world().make(reflowId, RenderMode::Reflow);
        QVERIFY(second->input().isEmpty());
        second->setInput(QStringLiteral("draft of the account"));
        second->records().flushDraft();
        const DefaultsKey<QString> key = draftKey(reflowId);
        // The two scopes differ in the key's name. The plain name belongs to the device and must
        // still hold the device's text once the account's draft has been written.
        QVERIFY(key.name != QStringLiteral("folivo.discuss.draft.") + reflowId);
        QCOMPARE(world().defaults().string(QStringLiteral("folivo.discuss.draft.") + reflowId),
                 QStringLiteral("draft of the device"));
        QCOMPARE(world().defaults().get(key), QStringLiteral("draft of the account"));
    }

    // ---- Tools

    void toolRoundTrip_data()
    {
        // The expected text is compared literally, block headings and blank lines included,
        // because that text is what the service is sent.
        QTest::addColumn<int>("mode");
        QTest::addColumn<DiscussAnswerStep>("request");
        QTest::addColumn<QString>("expected"); // the posted result text (or image prefix)
        QTest::addColumn<int>("perQuery"); // -1: none
        QTest::addColumn<bool>("image");

        const int reflow = int(RenderMode::Reflow);
        const int pdf = int(RenderMode::Pdf);
        // One hit in the book: "Ahab" occurs in u5 alone.
        QTest::newRow("search_book single, reflow")
            << reflow << toolFrame("c", "search_book", QStringLiteral("Ahab"))
            << QStringLiteral("〔全文检索命中〕\n[u5] Ahab watched the whale in silence.") << -1
            << false;
        // A list of queries takes precedence over the single query, so "ignored" has no effect.
        // The hits come in the order of the book, u2 before u5, although "Ahab" was named first,
        // and perQuery has one entry for each of the two queries.
        QTest::newRow("search_book multi, reflow")
            << reflow
            << toolFrame("c", "search_book", QStringLiteral("ignored"), { "Ahab", "pier" })
            << QStringLiteral("〔全文检索命中〕\n[u2] Ishmael walked along the "
                              "pier.\n\n〔全文检索命中〕\n[u5] "
                              "Ahab watched the whale in silence.")
            << 2 << false;
        QTest::newRow("search_book single, pdf")
            << pdf << toolFrame("c", "search_book", QStringLiteral("lighthouse"))
            << QStringLiteral(
                   "〔全文检索命中, 第9页〕\nPage 9 tells of the lighthouse keeper and his lamp.")
            << -1 << false;
        // An empty result is still posted, because the service waits for an answer to its call.
        QTest::newRow("search_book without query")
            << reflow << toolFrame("c", "search_book") << QString() << -1 << false;
        // The reader is at u2, and the tool returns the whole chapter around it, u1 to u3, with
        // nothing from the next one.
        QTest::newRow("read_chapter, reflow")
            << reflow << toolFrame("c", "read_chapter")
            << QStringLiteral(
                   "〔当前章〕\n\n[u1] The harbour was quiet at dawn.\n\n[u2] Ishmael walked "
                   "along the pier.\n\n[u3] Ships rocked in the grey water.")
            << -1 << false;
        QTest::newRow("read_chapter, pdf: pages 1 to 3 around page 1")
            << pdf << toolFrame("c", "read_chapter")
            << QStringLiteral(
                   "〔第 1 页〕\nPage 1 speaks of ledgers and accounts number 1.\n\n〔第 2 "
                   "页〕\nPage "
                   "2 speaks of ledgers and accounts number 2.\n\n〔第 3 页〕\nPage 3 speaks "
                   "of ledgers and accounts number 3.")
            << -1 << false;
        QTest::newRow("get_toc, reflow")
            << reflow << toolFrame("c", "get_toc")
            << QStringLiteral("- Harbour (uid: ch-1)\n- Whales (uid: ch-2)") << -1 << false;
        // No PDF file is put in place for this row, and the tool answers with a sentence instead
        // of an empty text.
        QTest::newRow("get_toc, pdf without a file")
            << pdf << toolFrame("c", "get_toc")
            << QStringLiteral("No table of contents in this PDF, or none could be extracted") << -1
            << false;
        // An unknown name is answered with an empty result; left without a reply, the script would
        // go on waiting and the answer would not end.
        QTest::newRow("unknown tool")
            << reflow << toolFrame("c", "paint_picture") << QString() << -1 << false;
        QTest::newRow("look_at_page, pdf")
            << pdf << toolFrame("c", "look_at_page") << QStringLiteral("/9j/") << -1 << true;
        QTest::newRow("look_at_page, reflow: no page")
            << reflow << toolFrame("c", "look_at_page") << QString() << -1 << true;
    }

    void toolRoundTrip()
    {
        QFETCH(int, mode);
        QFETCH(DiscussAnswerStep, request);
        QFETCH(QString, expected);
        QFETCH(int, perQuery);
        QFETCH(bool, image);
        const RenderMode renderMode = RenderMode(mode);
        // The other rows work on the book's text and need no file. QFile::copy does not overwrite,
        // so this relies on there being no PDF for the book yet.
        if (image && renderMode == RenderMode::Pdf)
            QVERIFY(QFile::copy(QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf"),
                                LocalBookStore::pdfPath(pdfId)));
        const QString bookId = renderMode == RenderMode::Pdf ? pdfId : reflowId;
        const BookContentResponse content = renderMode == RenderMode::Pdf
            ? DiscussBooks::pdfBook(pdfId)
            : DiscussBooks::reflowBook(reflowId);
        DiscussViewModel::ReaderContext reader
            = renderMode == RenderMode::Pdf ? pdfReader(1) : reflowReader({ QStringLiteral("u2") });
        reader.bookContent = std::make_shared<const BookContentResponse>(content);
        auto vm = world().make(bookId, renderMode, reader);
        // "Done." is sent after the result for "c" has arrived, so an answer that reads "Done."
        // proves that the result was posted before the checks below look for it.
        state()->scripts.append({ request, Step::awaitToolResult(QStringLiteral("c")),
                                  Step::token(QStringLiteral("Done.")), Step::done() });
        QVERIFY(ask(*vm, QStringLiteral("Use a tool")));
        QCOMPARE(vm->turns().last().content, QStringLiteral("Done."));
        // Images and texts are recorded in separate lists, and the image row without a page also
        // posts here, with empty data.
        if (image) {
            QCOMPARE(state()->imageResults.size(), 1);
            const QJsonObject posted = state()->imageResults.first();
            QCOMPARE(posted.value("callId").toString(), QStringLiteral("c"));
            QCOMPARE(posted.value("mimeType").toString(), QStringLiteral("image/jpeg"));
            const QString base64 = posted.value("imageBase64").toString();
            if (expected.isEmpty()) {
                QVERIFY(base64.isEmpty());
            } else {
                QVERIFY(base64.startsWith(expected)); // a JPEG's first bytes
                QImage decoded
                    = QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "JPEG");
                QVERIFY(!decoded.isNull());
                // The longer side is limited, so the bound holds for upright and for wide pages.
                QVERIFY(std::max(decoded.width(), decoded.height()) <= 1024);
            }
            return;
        }
        QCOMPARE(state()->toolResults.size(), 1);
        const QJsonObject posted = state()->toolResults.first();
        QCOMPARE(posted.value("callId").toString(), QStringLiteral("c"));
        QCOMPARE(posted.value("result").toString(), expected);
        QCOMPARE(posted.value("timedOut").toBool(), false);
        // -1 stands for a missing key, which keeps it apart from an empty list, whose size would
        // be 0.
        QCOMPARE(posted.contains("perQuery") ? int(posted.value("perQuery").toArray().size()) : -1,
                 perQuery);
    }

    void pdfOutlineListsTheBookmarks()
    {
        QVERIFY(QFile::copy(QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf"),
                            LocalBookStore::pdfPath(pdfId)));
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader(1));
        // ClockDriver::run carries the asynchronous read through to its result, so the test needs
        // no waiting loop of its own.
        const std::optional<QString> text = ClockDriver::run(vm->book().pdfOutlineText());
        QVERIFY(text);
        QVERIFY2(text->startsWith(QStringLiteral("- ")), qPrintable(*text));
        // Entries end in a page number. Which page the fixture's bookmarks point to is left open,
        // so the second form accepts others than the first.
        QVERIFY2(text->contains(QStringLiteral(" (第1页)"))
                     || text->contains(QStringLiteral("页)")),
                 qPrintable(*text));
        // The lines are joined with breaks between them and none after the last.
        QVERIFY(!text->endsWith(QLatin1Char('\n')));
    }

    void pageImageOfAPageBeyondTheBookIsEmpty()
    {
        const QString path = LocalBookStore::pdfPath(pdfId);
        QVERIFY(QFile::copy(QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf"), path));
        // Pages count from 1, so 0 lies before the book, 999 lies behind it, and the last value
        // stands for no page at all.
        for (std::optional<qint64> page :
             { std::optional<qint64>(0), std::optional<qint64>(999), std::optional<qint64>() })
            QVERIFY(!ClockDriver::run(DiscussBookTools::renderPageJPEG(path, page))->has_value());
        // The same file gives an image for page 1, so the empty results above come from the page
        // numbers and not from a file that cannot be read.
        QVERIFY(ClockDriver::run(DiscussBookTools::renderPageJPEG(path, 1))->has_value());
    }

    // ---- Titles and feedback

    void titleFallsBackAfterTwoEmptyAnswers()
    {
        // Blanks and a line break alone count as no title, so the service is asked a second time
        // before the model falls back.
        state()->title = QStringLiteral("   \n ");
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QSignalSpy ended(vm.get(), &DiscussViewModel::titleRequestEnded);
        const QString question
            = QStringLiteral("What does the white whale stand for in this story?");
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*vm, question));
        // The title is waited for separately because it can arrive after the answer's run. The
        // signal comes once for both attempts.
        QVERIFY(world().settle([&] { return ended.size() == 1; }));
        QCOMPARE(state()->titleRequests.size(), 2);
        // The fallback is the first 30 characters, cut without regard to words: "What does the
        // white whale stan".
        QCOMPARE(vm->threads().first().title, question.left(30));
        QCOMPARE(world().storedThreads(reflowId).first().title, question.left(30));
    }

    void renamedThreadKeepsItsTitle()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QSignalSpy ended(vm.get(), &DiscussViewModel::titleRequestEnded);
        // The delay keeps the title request under way while the user's own name is set, which is
        // the order of events under test.
        world().service.service().enqueue(
            "POST", QStringLiteral("/api/discuss/title"),
            { ServiceReply::json({ { "title", "Service title" } }).delayed(200) });
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        vm->send(QStringLiteral("A question"));
        // Renaming needs the thread in the list, so the test waits for it but not for the answer
        // or the title.
        QVERIFY(world().settle([&] { return !vm->threads().isEmpty(); }));
        vm->records().renameThread(vm->activeThreadId(), QStringLiteral("  Mine  "));
        QVERIFY(world().settle(
            [&] { return ended.size() == 1 && !vm->hasRunningTask(vm->activeThreadId()); }));
        // The name is trimmed, and the service's title, arriving later, does not replace it.
        QCOMPARE(vm->threads().first().title, QStringLiteral("Mine"));
        QVERIFY(vm->records().isThreadRenamed(vm->activeThreadId()));
        // A name of blanks alone is ignored, so the earlier one stays.
        vm->records().renameThread(vm->activeThreadId(), QStringLiteral("   "));
        QCOMPARE(vm->threads().first().title, QStringLiteral("Mine"));
    }

    void ratingsReachTheService()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QSignalSpy ended(vm.get(), &DiscussViewModel::feedbackRequestEnded);
        state()->scripts.append(answer({ QStringLiteral("The answer") }, QStringLiteral("T-1")));
        QVERIFY(ask(*vm, QStringLiteral("Q")));
        const QUuid answerId = vm->turns().last().id;
        vm->feedback().rateTurn(answerId, QStringLiteral("up"));
        vm->feedback().rateTurn(answerId, QStringLiteral("down"),
                                QStringList { QStringLiteral("wrong") }, QStringLiteral("not so"));
        vm->feedback().clearRating(answerId);
        // Three requests end: two ratings and one withdrawal. The calls were made without waiting
        // in between, so they can overlap.
        QVERIFY(world().settle([&] { return ended.size() == 3; }));
        QCOMPARE(state()->feedback.size(), 2);
        // The two requests may reach the service in either order.
        const bool downFirst
            = state()->feedback.at(0).value("rating").toString() == QLatin1String("down");
        // The index is chosen by what arrived first, so the checks below hold for either order.
        const QJsonObject up = state()->feedback.at(downFirst ? 1 : 0);
        const QJsonObject down = state()->feedback.at(downFirst ? 0 : 1);
        QCOMPARE(up.value("rating").toString(), QStringLiteral("up"));
        // A down rating sends the answer's text along with the reasons and the comment; an up
        // rating leaves the text out.
        QVERIFY(!up.contains("answerSnapshot"));
        QCOMPARE(down.value("answerSnapshot").toString(), QStringLiteral("The answer"));
        QCOMPARE(down.value("comment").toString(), QStringLiteral("not so"));
        QCOMPARE(down.value("reasons").toArray(), QJsonArray { "wrong" });
        // The withdrawal names the turn id from the answer's meta, not the local id passed to
        // clearRating.
        QCOMPARE(state()->deletedFeedback, QStringList { QStringLiteral("T-1") });
        QVERIFY(!vm->turns().last().rating);
    }

    // ---- The whole conversation

    // Question, a streamed answer with two tool calls and citations, a
    // follow-up, a regenerate and feedback: the thread file holds exactly the
    // conversation as the user last saw it.
    void scriptedConversationLeavesTheExpectedThreadFile()
    {
        DiscussViewModel::ReaderContext reader = reflowReader({ QStringLiteral("u2") });
        reader.bookContent
            = std::make_shared<const BookContentResponse>(DiscussBooks::reflowBook(reflowId));
        auto vm = world().make(reflowId, RenderMode::Reflow, reader);
        QSignalSpy answered(vm.get(), &DiscussViewModel::toolRequestAnswered);
        QSignalSpy titled(vm.get(), &DiscussViewModel::titleRequestEnded);
        const QString cited = QStringLiteral(
            "Ishmael walks the [pier](folivo://uid/u2); see [the whale](folivo://uid/u4).");
        // The script waits for each tool result before it goes on, so both tools have answered
        // before the first word arrives. The split after 20 characters falls inside the first
        // link, at "[p", so a citation also has to survive arriving in two pieces.
        state()->scripts.append(
            { Step::frame(metaFrame(QStringLiteral("T-1"))),
              toolFrame("s1", "search_book", QStringLiteral("Ishmael")),
              Step::awaitToolResult(QStringLiteral("s1")), toolFrame("s2", "get_toc"),
              Step::awaitToolResult(QStringLiteral("s2")), Step::token(cited.left(20)),
              Step::token(cited.mid(20)), Step::done() });
        QVERIFY(ask(*vm, QStringLiteral("Who walks on the pier?")));
        QVERIFY(world().settle([&] { return answered.size() == 2; }));
        QCOMPARE(vm->turns().last().content, cited);
        // u2 is a unit of this book, so the link in the answer leads somewhere.
        QVERIFY(vm->book().isValidCitationLink(QStringLiteral("folivo://uid/u2")));
        // Time passes between the rounds, so the thread's date must move with the conversation for
        // the comparison at the end to hold.
        world().clock().advance(std::chrono::milliseconds(2000));
        state()->scripts.append(answer({ QStringLiteral("Ahab.") }, QStringLiteral("T-2")));
        QVERIFY(ask(*vm, QStringLiteral("And who watches the whale?")));
        world().clock().advance(std::chrono::milliseconds(2000));
        state()->scripts.append(answer({ QStringLiteral("Captain Ahab.") }, QStringLiteral("T-3")));
        vm->askAgain().regenerateAnswer(vm->turns().last().id);
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
        vm->feedback().rateTurn(vm->turns().last().id, QStringLiteral("up"));
        // The title and the rating arrive apart from the answer's run and both belong in the file,
        // so it is read after both.
        QVERIFY(
            world().settle([&] { return state()->feedback.size() == 1 && titled.size() == 1; }));

        const QList<UiTurn> turns = vm->turns();
        QCOMPARE(rolesOf(turns),
                 (QStringList { QStringLiteral("user:Who walks on the pier?"),
                                QStringLiteral("assistant:") + cited,
                                QStringLiteral("user:And who watches the whale?"),
                                QStringLiteral("assistant:Captain Ahab.") }));
        // The fields not set here stay at their defaults, so the file may not hold a source, an
        // unread mark or a starting page for this thread.
        DiscussThread expected;
        expected.id = vm->activeThreadId();
        expected.title = state()->title;
        expected.turns = turns;
        expected.updatedAt = world().clock().now();
        const QByteArray file = world().threadFile(reflowId);
        // Both sides are parsed first, so the order of keys and the spacing do not matter, only
        // the values.
        QCOMPARE(QJsonDocument::fromJson(file).array(),
                 QJsonDocument::fromJson(DiscussThreadStore::encode({ expected })).array());
        QCOMPARE(turns.last().rating, std::optional<QString>(QStringLiteral("up")));
        QCOMPARE(turns.last().meta->turnId, std::optional<QString>(QStringLiteral("T-3")));
        // Three questions: the first, the follow-up and the regenerate, which asks the service
        // again although the conversation does not grow.
        QCOMPARE(state()->questions.size(), 3);
        QCOMPARE(state()->titleRequests.size(), 1);
        QCOMPARE(state()->toolResults.size(), 2);
    }

    // ---- Drafts, threads, starters

    void draftIsWrittenAfterHalfASecondAndOnRelease()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        const DefaultsKey<QString> key = draftKey(reflowId);
        vm->setInput(QStringLiteral("typed"));
        // Typing alone does not write; the write waits for a pause, so a fast typist does not
        // cause one for every key.
        QVERIFY(!world().defaults().contains(key));
        // Exactly the delay: the draft is due once 500 ms have passed on the fixture's clock.
        world().clock().advance(std::chrono::milliseconds(500));
        QTRY_COMPARE_WITH_TIMEOUT(world().defaults().get(key), QStringLiteral("typed"), 2000);
        vm->setInput(QStringLiteral("typed more"));
        vm.reset(); // released before the delay: the release writes it
        QCOMPARE(world().defaults().get(key), QStringLiteral("typed more"));
        auto again = world().make(reflowId, RenderMode::Reflow);
        QCOMPARE(again->input(), QStringLiteral("typed more"));
        again->setInput(QString()); // an empty composer is stored at once
        // Checked in two steps, because reading an absent key gives the same empty text. The key
        // has to be there, holding an empty draft.
        QCOMPARE(world().defaults().get(key), QString());
        QVERIFY(world().defaults().contains(key));
    }

    void askOptionsFollowTheirThread()
    {
        // The key's own default is true, so the stored false is what turns the option off for the
        // new model.
        world().defaults().set(DefaultsKey<bool> { QStringLiteral("defaultExtendAnswer"), true },
                               false);
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QVERIFY(!vm->choices().askExtend());
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*vm, QStringLiteral("Q")));
        const QString first = vm->activeThreadId();
        // Set after the answer, while the first thread is on screen, so the choice belongs to that
        // thread.
        vm->choices().setWebSearchEnabled(true);
        vm->startNewConversation();
        // A new conversation starts from the defaults and does not take over the choice made in
        // the thread before it.
        QVERIFY(!vm->choices().webSearchEnabled());
        vm->selectThread(first);
        QVERIFY(vm->choices().webSearchEnabled());
        QCOMPARE(vm->turns().size(), 2);
        vm->deleteThread(first);
        // Deleting the thread on screen leaves a fresh, empty conversation in its place, so there
        // is still an active thread.
        QVERIFY(vm->activeThreadId() != first);
        QVERIFY(vm->turns().isEmpty());
        QVERIFY(world().storedThreads(reflowId).isEmpty());
        QVERIFY(world().threadDeletions.isEmpty()); // account storage is not active
    }

    void refreshFromSyncReloadsTheThreads()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        QSignalSpy titled(vm.get(), &DiscussViewModel::titleRequestEnded);
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*vm, QStringLiteral("Q")));
        // The title arrives after the run and is stored with the thread; the
        // change from elsewhere comes after it, as a sync pull would.
        QVERIFY(!titled.isEmpty() || titled.wait(10000));
        // Finishes the model's own writes before the file is read and changed; a late one would
        // overwrite the change made below.
        world().root().library().threads.waitForWrites();
        QList<DiscussThread> stored = world().storedThreads(reflowId);
        stored.first().turns.last().content = QStringLiteral("changed elsewhere");
        // Stores the change without reporting it for sync, the way a change that came from sync
        // would be stored.
        world().root().library().threads.saveWithoutSync(reflowId, stored);
        // The notification names the book it concerns. The model does not watch the file, so this
        // is what makes it read the threads again.
        world().root().notifications().post(DiscussViewModel::threadsRefreshNotification, {},
                                            { { QStringLiteral("bookId"), reflowId } });
        QTRY_COMPARE_WITH_TIMEOUT(vm->turns().last().content, QStringLiteral("changed elsewhere"),
                                  2000);
    }

    void startersAreFetchedOnceAndCached()
    {
        // A chapter of at least 200 characters in view.
        BookContentResponse c = DiscussBooks::reflowBook(reflowId);
        // This unit is u4, the one in view, and its 220 characters take the chapter past the
        // minimum of 200.
        c.units[3].text = QString(220, QLatin1Char('w'));
        QVERIFY(DiscussBooks::store(c));
        auto vm
            = world().make(reflowId, RenderMode::Reflow, reflowReader({ QStringLiteral("u4") }));
        QSignalSpy ended(&vm->starters(), &DiscussStarters::starterFetchEnded);
        vm->starters().loadStarterQuestionsIfNeeded();
        // The loading state is set before the call returns, so a panel can show it without waiting
        // for the event loop.
        QVERIFY(vm->starters().starterLoading());
        QVERIFY(world().settle([&] { return ended.size() == 1; }));
        QCOMPARE(vm->starters().starterQuestions(), state()->starters);
        // The title is that of the chapter holding u4, not of the book's first chapter.
        QCOMPARE(state()->starterRequests.first().value("chapterTitle").toString(),
                 QStringLiteral("Whales"));
        auto again
            = world().make(reflowId, RenderMode::Reflow, reflowReader({ QStringLiteral("u4") }));
        again->starters().loadStarterQuestionsIfNeeded();
        // Read straight after the call, with no waiting: the questions come from the cache, and
        // the request count stays at 1.
        QCOMPARE(again->starters().starterQuestions(), state()->starters); // from the cache
        QCOMPARE(state()->starterRequests.size(), 1);
        state()->scripts.append(answer({ QStringLiteral("ok") }));
        QVERIFY(ask(*again, again->starters().starterQuestions().first()));
        // The starters are meant for an empty conversation and go once a question has been asked.
        QVERIFY(again->starters().starterQuestions().isEmpty());
        auto third
            = world().make(reflowId, RenderMode::Reflow, reflowReader({ QStringLiteral("u4") }));
        third->starters().loadStarterQuestionsIfNeeded();
        // A new model gets none either, although they were cached a moment ago: by now a question
        // has been asked about this book.
        QVERIFY(third->starters().starterQuestions().isEmpty());
    }

    void shortExcerptGetsNoStarters()
    {
        auto vm
            = world().make(reflowId, RenderMode::Reflow, reflowReader({ QStringLiteral("u4") }));
        vm->starters().loadStarterQuestionsIfNeeded(); // the chapter has fewer than 200 characters
        // Refused at once: loading does not begin, and no request goes out that would have to be
        // discarded.
        QVERIFY(!vm->starters().starterLoading());
        QVERIFY(state()->starterRequests.isEmpty());
    }

    void lockPdfPageRangeIsBoundedByTheBook()
    {
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader(1));
        // The stored book has 12 pages, the upper bound for the first range.
        QCOMPARE(vm->book().pdfPageCount(), 12);
        // 11 to 30 is cut at the last page and leaves 11 and 12.
        vm->lockPdfPageRange(11, 30);
        QCOMPARE(vm->choices().lockedPdfPages(),
                 std::optional<QList<qint64>>(QList<qint64> { 11, 12 }));
        // A larger page count takes the book's end out of play, so the next range meets the other
        // limits.
        world().root().library().visiblePages.setPageCount(pdfId, 300);
        // 0 to 50 is moved up to start at page 1 and then limited to ten pages, which gives 1 to
        // 10.
        vm->lockPdfPageRange(0, 50);
        QCOMPARE(vm->choices().lockedPdfPages()->size(), 10);
        QCOMPARE(vm->choices().lockedPdfPages()->first(), 1);
    }

    void reflowScreensComeFromTheRegistry()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow, reflowReader({}));
        // Nothing is registered for the book yet, so there is no screen to attach, and asking for
        // a snapshot gives an empty result instead of waiting.
        QVERIFY(!vm->book().canAttachReflowScreens());
        QVERIFY(!ClockDriver::run(vm->book().reflowScreensSnapshot())->has_value());
        ReflowScreenRegistry::Source source;
        source.isPaged = [] { return true; };
        source.snapshot = [](int count) -> QCoro::Task<std::optional<ReflowScreensSnapshot>> {
            ReflowScreensSnapshot s;
            s.screens.append(
                ReflowScreen { count, { QStringLiteral("u1") }, QStringLiteral("The harbour") });
            s.currentID = count;
            co_return s;
        };
        world().screens.setSource(reflowId, source);
        QVERIFY(vm->book().canAttachReflowScreens());
        const auto snapshot = ClockDriver::run(vm->book().reflowScreensSnapshot());
        // Two layers are checked: the outer value is what run returned, the inner one the model's
        // snapshot. The next line dereferences both.
        QVERIFY(snapshot && *snapshot);
        QCOMPARE((*snapshot)->screens.first().id, DiscussBookContext::reflowSnapshotRadius);
        // The same source is registered under the PDF's id and still offers nothing, so the render
        // mode decides and not the registry alone.
        auto pdf = world().make(pdfId, RenderMode::Pdf, pdfReader(1));
        world().screens.setSource(pdfId, source);
        QVERIFY(!pdf->book().canAttachReflowScreens());
    }
};

QTEST_GUILESS_MAIN(TestDiscussViewModel)
#include "tst_DiscussViewModel.moc"
