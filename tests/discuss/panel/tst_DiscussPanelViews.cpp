// The discussion panel driven as a person would, under Xvfb, against the
// service double: a question typed with real keys and sent with Return, the
// answer streaming in with its progress line while the list follows it, the
// finished answer with its sources, references and actions, a citation click,
// the feedback form, the More menu and the history popover. Renders each
// state light and dark under ui-renders/.

#include "DiscussViewModelFixture.h"
#include "EventLoopWait.h"
#include "PanelScripts.h"
#include "WidgetRender.h"

#include "app/InterfaceTranslations.h"
#include "design/AppAppearance.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskPlusMenu.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/composer/ComposerModel.h"
#include "discuss/composer/MarkdownTextView.h"
#include "discuss/composer/ReferencesBlock.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelHeader.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/HistoryListModel.h"
#include "discuss/panel/HistoryPopoverView.h"
#include "discuss/panel/MessageListView.h"
#include "discuss/panel/MessageRow.h"
#include "discuss/panel/MessageRowStack.h"
#include "library/store/LocalBookStore.h"
#include "library/view/LibraryTopBar.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderScreenServices.h"
#include "reader/layout/ReaderKeys.h"
#include "search/views/SearchHitRow.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace folivo;
using namespace folivo::PanelScripts;

namespace {

// init() stores both books anew before each test under these two ids. The panel tests open
// reflowId, which askStreamAndFollow also builds into a defaults key, so the id has to stay the
// same in the store, the view model and that key.
const QString reflowId = QStringLiteral("user-harbour");
const QString pdfId = QStringLiteral("user-ledger");

// A long answer in many tokens: citations, a list, and a reference section.
// It comes a token every few milliseconds and waits for the test's release
// after its progress notice (gate "thinking") and after each list point named
// in `stops` (gate "point N"), so the test sees it mid-stream for as long as
// it needs, however busy the machine.
DiscussAnswerScript longAnswer(const QList<int> &stops)
{
    // Each token and the closing step carry this delay. Three opening tokens, fourteen points, the
    // reference section and the end make nineteen delayed steps, about 190 ms in all, far too
    // short to inspect the stream mid-way without the gates.
    constexpr int tokenDelayMs = 10;
    DiscussAnswerScript script { meta(QStringLiteral("T-1"), QStringLiteral("book"), 4),
                                 progress(QStringLiteral("searching_book"),
                                          QStringLiteral("whale")),
                                 Step::awaitRelease(QStringLiteral("thinking")) };
    // The opening holds two citation forms, a Markdown link to u4 and a bare [u5], spread over
    // separate tokens so that the text has to be read as it accumulates. The blank line at its end
    // closes the paragraph before the list starts; tests click "Whales" in the answer's first
    // block.
    const QStringList intro { QStringLiteral("The whale first rises in the second chapter "),
                              QStringLiteral("([Whales](folivo://uid/u4)), where Ahab watches it "),
                              QStringLiteral("in silence [u5].\n\n") };
    for (const QString &t : intro)
        script.append(Step::token(t, tokenDelayMs));
    for (int i = 1; i <= 14; ++i) {
        script.append(Step::token(QStringLiteral("- Point %1: the grey water of the harbour "
                                                 "stands for the long wait before the voyage.\n")
                                      .arg(i),
                                  tokenDelayMs));
        // The gate comes after the token of its point. With stops {8, 12} the stream rests with
        // point 8 delivered and point 9 still to come, so a test that releases "point 8" and then
        // sees "Point 9" knows that fresh text arrived after whatever it did during the pause.
        if (stops.contains(i))
            script.append(Step::awaitRelease(QStringLiteral("point %1").arg(i)));
    }
    // One link under the heading gives the references block exactly one item, which
    // askStreamAndFollow counts. A second link here would change that count.
    script.append(Step::token(QStringLiteral("\nReferences\n1. [Whaling in the nineteenth century]"
                                             "(https://example.org/whaling)\n"),
                              tokenDelayMs));
    script.append(Step::done(tokenDelayMs));
    return script;
}

// Renders once the layouts asked for have run, as the screen shows it.
QImage renderSettled(QWidget *widget, const QString &name, bool dark)
{
    // One layout pass can post further layout requests, for example when a wrapped label learns
    // its width and then asks for another height. Three rounds let such follow-up requests run
    // before the picture is taken.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    return renderWidget(widget, name, dark);
}

// Whether a row shows inside the list's viewport.
bool inView(MessageListView *list, QWidget *row)
{
    // The list returns null for a row it has not built, so null is an ordinary input here and
    // counts as out of view. That lets a waiting predicate pass list->row(i) straight in.
    if (!row || !row->isVisible())
        return false;
    // The row is mapped into viewport coordinates, which takes the scroll position into account.
    // Any overlap is enough: a row of which one pixel line shows counts as in view.
    const QRect r(row->mapTo(list->viewport(), QPoint(0, 0)), row->size());
    return r.intersects(list->viewport()->rect());
}

// A row's top in the list's viewport.
int topInView(MessageListView *list, QWidget *row)
{
    // Negative when the row begins above the visible part. The row is dereferenced without a
    // check, so callers make sure it is built first.
    return row->mapTo(list->viewport(), QPoint(0, 0)).y();
}

QString answerTextOf(MessageRow *row)
{
    // A missing row, or a first block that is not rich text, gives an empty string instead of a
    // crash, so the function can be called repeatedly while a row is still being built. Text of
    // later blocks is not included.
    auto *first = row ? qobject_cast<RichMessageText *>(row->answerView()->blockView(0)) : nullptr;
    return first ? first->toPlainText() : QString();
}

QPoint pointOf(RichMessageText *view, const QString &text)
{
    QTextDocument *doc = view->document();
    const int at = doc->toPlainText().indexOf(text);
    // Text that does not occur gives a null point, which is the viewport's top left corner; a
    // click there would miss the link and the test's check on the jump target would then fail.
    if (at < 0)
        return {};
    QTextCursor c(doc);
    // The cursor goes one character into the match, so the point lies between its first and second
    // letters. At the match's start the point would sit on the border with the text before it,
    // where a click may fall outside the link.
    c.setPosition(at + 1);
    return view->cursorRect(c).center();
}

} // namespace

// One service double runs for the whole class, while the fixture, the view model and the quote
// holder are made anew for each test and each data row. Panel tests first call makePanel(), which
// fills m_vm and m_quotes, then script the service's answers, act on the widgets and wait with
// settle(). Windows are locals of the test, so they are gone before cleanup() takes the objects
// under them apart.
class TestDiscussPanelViews : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    std::unique_ptr<DiscussViewModelFixture> m_world;
    // Set by makePanel(). Tests that build a whole reader screen or a bare widget leave it null,
    // so openLongThread() and askShort(), which use it, need a panel made beforehand.
    std::shared_ptr<DiscussViewModel> m_vm;
    // Handed out as a raw pointer to both the view model's reader context and the panel's
    // services, so it has to live as long as either. Setting a quote on it is how a test makes the
    // quote chip appear.
    std::unique_ptr<QuoteHolder> m_quotes;
    // The panel's callback for opening a URL appends here, so a link pressed in a test starts no
    // browser.
    QList<QUrl> m_opened;

    DiscussViewModelFixture &world() { return *m_world; }
    DiscussServiceState &state() { return *world().state; }
    // Lets the scripted answer go on past `gate`.
    void release(const QString &gate) { DiscussRoutes::release(world().state, gate); }

    // The panel in a window of its own, pinned to a scheme.
    std::unique_ptr<QWidget> makePanel(bool dark, DiscussPanel **out, bool fullScreen = false)
    {
        // The context stands in for an open reader: the paragraph u4 is reported as visible and
        // the book's content comes from the same builder that makes the test books. The quote
        // holder has to be created before the view model that receives its pointer.
        DiscussViewModel::ReaderContext reader;
        reader.visibleUids = [] { return QStringList { QStringLiteral("u4") }; };
        reader.bookContent
            = std::make_shared<const BookContentResponse>(DiscussBooks::reflowBook(reflowId));
        m_quotes = std::make_unique<QuoteHolder>();
        reader.quoteHolder = m_quotes.get();
        m_vm = world().make(reflowId, RenderMode::Reflow, reader);
        auto holder = std::make_unique<QWidget>();
        // The pin fixes this window's scheme whatever the application uses, so light and dark data
        // rows can run in one process. The palette is set beside it because the holder itself is a
        // plain widget that paints its ground from the Window colour.
        WidgetAppearance::pin(holder.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
        holder->setAutoFillBackground(true);
        QPalette pal = holder->palette();
        pal.setColor(QPalette::Window, dark ? QColor(0x1b, 0x1b, 0x1d) : QColor(0xfa, 0xf8, 0xf4));
        holder->setPalette(pal);
        auto *layout = new QVBoxLayout(holder.get());
        layout->setContentsMargins(0, 0, 0, 0);
        AppServices &root = world().root();
        // The fields are filled by position, so their order must match the declaration; swapping
        // the two predicates, for instance, would compile without a word. The last callback
        // captures this and writes to m_opened.
        DiscussPanel::Services services { root.design(),
                                          world().clock(),
                                          &root.notifications(),
                                          &root.defaults(),
                                          m_quotes.get(),
                                          nullptr,
                                          [] { return false; },
                                          [] { return false; },
                                          [this](const QUrl &u) { m_opened.append(u); } };
        DiscussPanelHeader::Actions actions;
        // Closing and full-screen changes belong to whatever surrounds the panel. Here nothing
        // does, so the three actions do nothing; the real wiring is exercised in
        // readerScreenHoldsThePanel().
        actions.onClose = [] {};
        actions.onExpandFullScreen = [] {};
        actions.onExitFullScreen = [] {};
        // The holder owns the panel. The pointer given back through `out` is therefore valid only
        // while the caller keeps the returned window alive.
        auto *panel = new DiscussPanel(m_vm, std::move(services), std::move(actions), holder.get());
        panel->setFullScreen(fullScreen);
        layout->addWidget(panel);
        // The narrow size is that of a side column. The full-screen size has to exceed the
        // conversation's maximum width, or fullScreenCentresTheColumn() could not see the column
        // reach it.
        holder->resize(fullScreen ? 1200 : 420, 760);
        holder->show();
        // This merely asks for activation, which arrives later through the window system. Tests
        // that depend on keyboard focus wait with qWaitForWindowActive() before they look at it.
        holder->activateWindow();
        *out = panel;
        return holder;
    }

    // The same in an interface language (cleanup() puts English back).
    std::unique_ptr<QWidget> makePanelIn(const QString &language, bool dark, DiscussPanel **out)
    {
        // The language goes in before the panel is built, so texts fetched during construction are
        // already in it.
        InterfaceTranslations::install(*QCoreApplication::instance(), { language });
        return makePanel(dark, out);
    }

    // Runs the event loop until the predicate holds and returns false if it gives up, so the
    // result belongs inside QVERIFY. The predicate is called many times and may keep counters
    // between calls, as settleScroll() does.
    bool settle(const std::function<bool()> &done) { return world().settleBusy(done); }

    // The desktop's pointer moves over `widget` (its centre unless `at` is
    // given); true once the widget knows it is under the pointer. The pointer
    // follows the widget while it waits: a row still settling after its
    // answer can move the widget from under the place first aimed at.
    static bool hover(QWidget *widget, std::optional<QPoint> at = std::nullopt)
    {
        // The target is worked out again on each poll, and the pointer is set only when it is not
        // already there, so a widget at rest receives no stream of needless moves. qWaitFor
        // returns false when its time runs out.
        return QTest::qWaitFor([widget, at] {
            const QPoint target = widget->mapToGlobal(at.value_or(widget->rect().center()));
            if (QCursor::pos() != target)
                QCursor::setPos(target);
            return widget->underMouse();
        });
    }

    // The reader screens of the fixture's root, with the discussion column,
    // their web profile in `profilePath`.
    std::unique_ptr<ReaderScreenServices> readerScreens(const QString &profilePath)
    {
        AppServices &root = world().root();
        // The base is filled by position from the fixture's root and holds references and pointers
        // into it. The screens' services must therefore be destroyed before m_world, which they
        // are, being locals of the test.
        ReaderScreenServices::Base base { root.defaults(), root.notifications(),
                                          root.clock(),    root.library().storage,
                                          root.design(),   &root.analytics() };
        auto readers = std::make_unique<ReaderScreenServices>(base, profilePath);
        // The discussion's services are fetched through a call at the time they are needed. The
        // lambda holds the root by reference, so it too depends on the fixture still being there.
        readers->setDiscussion([&root] { return DiscussViewModelFixture::servicesOf(root); });
        return readers;
    }

    // The active thread holds `pairs` stored questions and answers of
    // differing lengths, opened as from the history.
    void openLongThread(int pairs)
    {
        // Turns alternate, so question i sits at row 2i and its answer at row 2i + 1. With 100
        // pairs there are 200 rows and the last one, row 199, is "Answer 99."; several tests
        // compute their expected texts from this.
        QList<UiTurn> turns;
        for (int i = 0; i < pairs; ++i) {
            turns.append(
                UiTurn::make(QStringLiteral("user"), QStringLiteral("Question %1?").arg(i)));
            QString text = QStringLiteral("Answer %1. The harbour was quiet at dawn ([Whales]"
                                          "(folivo://uid/u4)); Ishmael walked along the pier.")
                               .arg(i);
            // The remainder gives answers 0, 1, 2 and 3 that many extra paragraphs and then starts
            // again. The rows thus differ in height, and a list that estimates the height of rows
            // it has not built cannot be right for all of them by luck.
            for (int p = 0; p < i % 4; ++p)
                text += QStringLiteral("\n\n- The **whale** rose from the grey sea while Ahab "
                                       "watched in silence from the deck.");
            turns.append(UiTurn::make(QStringLiteral("assistant"), text));
        }
        // The id is read before the detour. Committing the turns changes the records alone; going
        // to an empty conversation and back makes selectThread() a real change of thread, which
        // loads the stored turns as a choice in the history would.
        const QString threadId = m_vm->activeThreadId();
        m_vm->records().commitThreadTurns(threadId, turns, std::nullopt);
        m_vm->startNewConversation();
        m_vm->selectThread(threadId);
        QCOMPARE(m_vm->turns().size(), pairs * 2);
    }

    // Asks "Short?" and waits for its one-line answer, scripted as `turnId`.
    void askShort(const QString &turnId)
    {
        // The script is queued before the question is sent, because the request it answers starts
        // with send(). The turn id lets a caller give the answer an id of its own.
        state().scripts.append(answer({ QStringLiteral("A short answer.") }, turnId));
        m_vm->send(QStringLiteral("Short?"));
        QVERIFY(settle([&] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
    }

    // Waits until the list's position has stayed put for a few frames.
    bool settleScroll(MessageListView *list)
    {
        // The position must repeat on eight polls in a row. Starting from -1, which a scroll bar
        // beginning at 0 cannot hold, the first poll never counts: a bar resting at 120 gives 0,
        // 1, 2 and so on, and is accepted on the ninth poll. Any movement sets the count back to
        // zero.
        QScrollBar *bar = list->verticalScrollBar();
        int still = 0;
        int last = -1;
        return settle([&] {
            still = bar->value() == last ? still + 1 : 0;
            last = bar->value();
            return still >= 8;
        });
    }

private Q_SLOTS:
    // Qt Test skips the test functions when initTestCase() fails, so a service that does not start
    // gives one clear failure instead of one for each test.
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        // The service forgets the previous test's scripts and requests before a new fixture
        // connects to it. init() runs before each data row as well, so the light and dark rows of
        // a test share nothing through it.
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        // The books are written again each time because tests may change them:
        // discussOnASelectionOpensTheClosedColumn() saves the reflow book with another format.
        QVERIFY(DiscussViewModelFixture::storeBooks(reflowId, pdfId));
        m_opened.clear();
    }

    void cleanup()
    {
        // cleanup() also runs after a test that stopped at a failed check, so a Chinese row cannot
        // leave its language to the next test.
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("en") });
        // The order follows who holds whom: the view model uses the fixture's services and goes
        // first, then the fixture. The quote holder follows, since the view model's context
        // pointed to it, and the service that the fixture talks to ends last.
        m_vm.reset();
        DiscussViewModelFixture::end(m_world);
        m_quotes.reset();
        m_service.end();
    }

    // Text from a book, the service or the user reaches labels and
    // tooltips, which Qt takes for markup when it looks like it: a chapter
    // heading "<img ...>" must show as its characters, not as a local picture
    // 600 pixels tall.
    void bookAndServiceTextShowsAsText_data()
    {
        QTest::addColumn<QString>("sink");
        // Each name serves both as the row's title and as the value that selects a branch in the
        // test. A new sink needs its name here and a branch there; without the branch the row
        // fails with "no label shows the text".
        for (const char *sink :
             { "bookmark row", "reader title", "quote chip", "quote chip tooltip",
               "search hit tooltip", "turn source", "discussion error", "discussion recovery",
               "panel toast", "collection name" })
            QTest::newRow(sink) << QString::fromLatin1(sink);
    }
    void bookAndServiceTextShowsAsText()
    {
        QFETCH(QString, sink);
        // The text opens with a tag that Qt recognises, so automatic detection takes it for
        // markup. Read that way, the tag vanishes and "Chapter One" is what is left to read; the
        // height attribute is there to blow up the label's size hint.
        const QString hostile = QStringLiteral("<img src=/usr/share/pixmaps/debian-logo.png "
                                               "height=600>Chapter One");
        AppServices &root = world().root();
        // Each branch leaves its finding in one of these two: a label, or a tooltip's text. The
        // check at the end goes by whether a tooltip was set and otherwise insists on a label.
        QLabel *label = nullptr;
        std::optional<QString> toolTip;
        QString expected = hostile; // what a person should read there
        // The reader's services outlive the screen they make.
        QTemporaryDir profile;
        // Locals are destroyed in reverse order, so the order of these declarations matters: the
        // window in `owner` goes first, then the services that made it, then the profile
        // directory.
        std::unique_ptr<ReaderScreenServices> readers;
        std::unique_ptr<QWidget> owner;
        DiscussPanel *panel = nullptr;
        // The full-screen panel is wide enough for the quote chip to hold
        // all of the text.
        const auto panelFor = [&] {
            // Called only by the branches that need a panel. It assigns both `owner` and `panel`,
            // and the result of the wait goes to the caller, because a QVERIFY inside the lambda
            // would leave just the lambda.
            owner = makePanel(false, &panel, true);
            return QTest::qWaitForWindowExposed(owner.get());
        };
        if (sink == u"bookmark row") {
            auto *list = new BookmarkListView;
            owner.reset(list);
            list->setBookmarks({ BookmarkEntry { QStringLiteral("u4"), hostile,
                                                 QDateTime::currentDateTimeUtc() } });
            QCOMPARE(list->list()->count(), 1);
            QWidget *row = list->list()->itemWidget(list->list()->item(0));
            // A row holds more than one label, so the one wanted is found by the raw "<img" in its
            // text. A label that held the text in escaped form would not be found this way.
            for (QLabel *l : row->findChildren<QLabel *>()) {
                if (l->text().contains(u"<img"))
                    label = l;
            }
        } else if (sink == u"reader title") {
            // The book gets an id of its own, so the odd title does not touch the books of init().
            // It is stored and then opened like any other, which takes the title along the real
            // path from the store to the top bar.
            const QString id = QStringLiteral("user-hostiletitle");
            BookContentResponse book = DiscussBooks::reflowBook(id);
            book.book.title = hostile;
            QVERIFY(DiscussBooks::store(book));
            readers = readerScreens(profile.path());
            owner.reset(readers->makeScreen(id, [] {}));
            owner->resize(1000, 700);
            owner->show();
            QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
            // `owner` keeps the screen as a plain QWidget. The cast is sound because makeScreen()
            // returns a ReaderAreaView, as the later tests that store it in that type show.
            static_cast<ReaderAreaView *>(owner.get())->controller().openBook();
            label = owner->findChild<QLabel *>(QStringLiteral("reader-title"));
            QVERIFY(label);
            QVERIFY(settle([&] { return label->text() == hostile; }));
        } else if (sink.startsWith(u"quote chip")) {
            QVERIFY(panelFor());
            // The quote is set on the holder and not on the panel. The panel was given the same
            // holder by makePanel() and must show the chip of its own accord, hence the wait that
            // follows.
            m_quotes->setQuote(DiscussSelection { { QStringLiteral("u4") }, hostile });
            label = panel->findChild<QLabel *>(QStringLiteral("quote-chip-text"));
            QVERIFY(label);
            QVERIFY(settle([&] { return label->isVisible() && !label->toolTip().isEmpty(); }));
            if (sink.endsWith(u"tooltip")) {
                toolTip = label->toolTip();
                label = nullptr;
            } else {
                QVERIFY(settle([&] { return label->text() == hostile; }));
            }
        } else if (sink == u"search hit tooltip") {
            SearchHit hit;
            hit.before = QStringLiteral("…the heading ");
            hit.match = hostile;
            hit.after = QStringLiteral(" begins…");
            SearchHitRow row(root.design(), hit, std::nullopt);
            toolTip = row.toolTip();
            // The tooltip joins the words before the match, the match and the words after it, so
            // the expectation is all three together and not the odd text alone.
            expected = hit.before + hit.match + hit.after;
        } else if (sink == u"turn source") {
            QVERIFY(panelFor());
            UiTurn question = UiTurn::make(QStringLiteral("user"), QStringLiteral("And this?"));
            question.source = hostile;
            const QString threadId = m_vm->activeThreadId();
            m_vm->records().commitThreadTurns(
                threadId,
                { question, UiTurn::make(QStringLiteral("assistant"), QStringLiteral("It is.")) },
                std::nullopt);
            // The same detour as in openLongThread(): leaving the thread and selecting it again
            // shows the stored turns, including the source set on the question.
            m_vm->startNewConversation();
            m_vm->selectThread(threadId);
            QVERIFY(settle([&] {
                for (QLabel *l : panel->findChildren<QLabel *>(QStringLiteral("turn-source"))) {
                    if (l->isVisible() && l->text().contains(u"<img"))
                        label = l;
                }
                return label != nullptr;
            }));
            // The label may put words of its own around the source, so its raw text becomes the
            // expectation. Were the label to read it as markup, shown() would drop the tag and the
            // two would differ; the next check makes sure the source is really in there.
            expected = label->text();
            QVERIFY(expected.contains(hostile));
        } else if (sink == u"discussion error" || sink == u"discussion recovery") {
            // The service's own words reach these two.
            QVERIFY(panelFor());
            // Both labels are found by object name and filled directly. What is tested here is the
            // label's own text format, without having to make the service produce such a message.
            label = panel->list()->findChild<QLabel *>(sink == u"discussion error"
                                                           ? QStringLiteral("error_message")
                                                           : QStringLiteral("recovery_message"));
            QVERIFY(label);
            label->setText(hostile);
            label->show();
        } else if (sink == u"panel toast") {
            QVERIFY(panelFor());
            panel->panelModel().showToast(hostile);
            label = panel->toast();
            QVERIFY(settle([&] { return label->isVisible(); }));
        } else if (sink == u"collection name") {
            auto *bar = new LibraryTopBar(root.design());
            owner.reset(bar);
            bar->setTitle(hostile, true);
            for (QLabel *l : bar->findChildren<QLabel *>()) {
                if (l->text() == hostile)
                    label = l;
            }
        }

        // What Qt lays out of a text in a format: markup made into text.
        const auto shown = [](const QString &text, Qt::TextFormat format) {
            // Plain text, and automatic text that does not look like markup, comes back untouched;
            // the rest goes through a QTextDocument. A sink can pass in two ways: by a plain
            // format, or by escaping, since "&lt;img" is turned back into "<img" here. Unescaped
            // markup loses its tag and fails.
            if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
                return text;
            QTextDocument document;
            document.setHtml(text);
            return document.toPlainText();
        };
        if (toolTip) {
            // Tooltips take markup whenever it looks like it.
            QCOMPARE(shown(*toolTip, Qt::AutoText), expected);
        } else {
            QVERIFY2(label, "no label shows the text");
            QCOMPARE(shown(label->text(), label->textFormat()), expected);
            // A second, independent check on the layout: a label that reserved room for the 600
            // pixel picture would be far above this limit, while a few lines of text stay below
            // it.
            QVERIFY2(label->sizeHint().height() < 200,
                     qPrintable(QString::number(label->sizeHint().height())));
        }
    }

    void askStreamAndFollow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void askStreamAndFollow()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        // The stored starter questions are emptied before the panel exists and filled afterwards
        // under the key the view model itself names. The load that follows then has exactly the
        // two questions of this test to show, whatever the panel did while it was being built.
        world().defaults().set(
            DefaultsKey<QStringList> { world().root().library().storage.scopedDefaultsKey(
                                           QStringLiteral("starterQuestions.") + reflowId),
                                       {} },
            QStringList {});
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        world().defaults().set(
            DefaultsKey<QStringList> { world().root().library().storage.scopedDefaultsKey(
                                           m_vm->starters().starterCacheKey()),
                                       {} },
            QStringList { QStringLiteral("Who is the narrator?"),
                          QStringLiteral("Why does the harbour matter so much to the opening "
                                         "chapter, and what does it set up?") });
        m_vm->starters().loadStarterQuestionsIfNeeded();
        MessageListView *list = panel->list();
        FOLIVO_TRY_COMPARE(list->emptyState()->starterButtons().size(), 2);
        QVERIFY(list->emptyState()->isVisible());
        QCOMPARE(panel->header()->titleLabel()->text(), QStringLiteral("Discussion"));
        // An empty conversation offers no new one. The same button is checked again at the end of
        // the test, when it has to be enabled.
        QVERIFY(!panel->header()->newConversationButton()->isEnabled());
        renderSettled(window.get(), QStringLiteral("discuss-panel-empty"), dark);

        // Type the question with real keys and send it with Return.
        Composer *input = panel->composerCard()->input();
        // Nothing is typed yet, so there is nothing to send. The click goes to the viewport
        // because a scrolling editor receives its mouse events there, and it gives the editor the
        // focus that the keys need.
        QVERIFY(!panel->sendButton()->canSend());
        QTest::mouseClick(input->viewport(), Qt::LeftButton);
        QTest::keyClicks(input, QStringLiteral("Where does the whale rise?"));
        // The view model has the typed text at once, without waiting, while the send button is
        // given time to follow.
        QCOMPARE(m_vm->input(), QStringLiteral("Where does the whale rise?"));
        FOLIVO_TRY_VERIFY(panel->sendButton()->canSend());
        state().scripts.append(longAnswer({ 8, 12 }));
        QTest::keyClick(input, Qt::Key_Return);
        // Both turns exist as soon as Return is handled: the question and a still empty answer
        // that the stream will fill. Rows 0 and 1 stand for them from here on.
        QCOMPARE(m_vm->turns().size(), 2);
        QVERIFY(m_vm->input().isEmpty());
        QVERIFY(!list->emptyState()->isVisible());
        QVERIFY(panel->sendButton()->isStop());

        // The thinking line tells what the service does.
        QVERIFY(settle([&] {
            // The service stands at the gate "thinking" with its progress sent and no text yet, so
            // this state cannot slip by between two polls. The line has to name the word the
            // service reported.
            MessageRow *row = list->row(1);
            return row && row->thinkingLine()->isVisible()
                && row->thinkingText()->text().contains(QStringLiteral("whale"));
        }));

        QCOMPARE(list->row(1)->thinkingText()->text(),
                 QStringLiteral("Searching the full text for “whale”…"));
        renderSettled(window.get(), QStringLiteral("discuss-panel-thinking"), dark);
        release(QStringLiteral("thinking"));

        // The answer grows; the list follows it, also after the user scrolls up.
        MessageRow *answer = list->row(1);
        // The stream runs on to point 8 and stops there, so waiting for point 4 is bound to be met
        // in time. A maximum above zero shows that the conversation is taller than the view;
        // otherwise being at the bottom would prove nothing.
        QVERIFY(settle([&] {
            return m_vm->turns().last().content.contains(QStringLiteral("Point 4"))
                && list->verticalScrollBar()->maximum() > 0 && list->isAtBottom();
        }));
        QVERIFY(m_vm->streaming());
        QVERIFY(answer->answerView()->isVisible());
        QVERIFY(!answer->actionRow()->isVisible());
        QVERIFY(!answer->references()->isVisible());
        // The question's count is taken in mid-stream and compared after more tokens have come. If
        // each token laid out the whole list again, the count would have risen.
        const int rendersOfQuestion = list->row(0)->renderCount();
        // The scroll to the top happens while the stream is held at point 8. Nothing can pull the
        // list down until the release, so the return to the bottom is due to the new tokens.
        list->verticalScrollBar()->setValue(0);
        QVERIFY(!list->isAtBottom());
        release(QStringLiteral("point 8"));
        QVERIFY(settle([&] {
            return m_vm->turns().last().content.contains(QStringLiteral("Point 9"))
                && list->isAtBottom();
        }));
        QVERIFY(m_vm->streaming());
        renderSettled(window.get(), QStringLiteral("discuss-panel-streaming"), dark);
        // Streamed tokens lay out the answer's row alone.
        QCOMPARE(list->row(0)->renderCount(), rendersOfQuestion);
        release(QStringLiteral("point 12"));

        QVERIFY(settle([&] { return !m_vm->streaming(); }));
        // The actions appear after the stream has ended, possibly a moment later, so they get a
        // wait of their own. The references are checked after that without waiting.
        QVERIFY(settle([&] { return answer->actionRow()->isVisible(); }));
        QVERIFY(!panel->sendButton()->isStop());
        QVERIFY(answer->references()->isVisible());
        QCOMPARE(answer->references()->items().size(), 1);
        QVERIFY(settle([&] { return list->isAtBottom(); }));
        renderSettled(window.get(), QStringLiteral("discuss-panel-finished"), dark);

        // Once the stream ended, a scroll up stays where the user leaves it.
        world().clock().advance(std::chrono::milliseconds(500));
        spinEventLoop(200); // the settling scrolls run out
        // Ten is neither the top nor the bottom, so a list that jumped to either end would be
        // noticed. The fixture's clock was moved on first and the event loop then ran in real
        // time, which covers waits measured by the one and by the other.
        list->verticalScrollBar()->setValue(10);
        spinEventLoop(200);
        QCOMPARE(list->verticalScrollBar()->value(), 10);

        // A citation moves the reader (through the view model's jump target).
        auto *first = qobject_cast<RichMessageText *>(answer->answerView()->blockView(0));
        QVERIFY(first);
        // The list still rests near its top, where the first block may be partly hidden. It is
        // brought into view because the click is aimed at a point inside it.
        list->ensureWidgetVisible(first);
        QTest::mouseClick(first->viewport(), Qt::LeftButton, {},
                          pointOf(first, QStringLiteral("Whales")));
        // With no reader attached, nobody takes the target and it stays pending, so it can be read
        // here. readerScreenHoldsThePanel() checks the opposite, that a reader takes it.
        FOLIVO_TRY_COMPARE(m_vm->pendingJumpTarget(),
                           std::optional<QString>(QStringLiteral("folivo://uid/u4")));

        // The header took the thread's title and offers a new conversation.
        QVERIFY(settle([&] { return panel->header()->titleLabel()->text() == state().title; }));
        QVERIFY(panel->header()->newConversationButton()->isEnabled());
    }

    // An answer cut off mid-stream shows what happened and a retry, never the
    // actions of a whole answer; the retry asks again in place. Then every
    // kind of failure as a thread stored by an earlier launch shows it,
    // rendered in English and Chinese.
    void failedAnswersShowTheirRetry_data()
    {
        // The language is passed on to makePanelIn() and also ends the names of the rendered
        // pictures, so the English and Chinese rows do not overwrite each other. Two further tests
        // borrow this table.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light en") << false << QStringLiteral("en");
        QTest::newRow("dark en") << true << QStringLiteral("en");
        QTest::newRow("light zh") << false << QStringLiteral("zh_CN");
        QTest::newRow("dark zh") << true << QStringLiteral("zh_CN");
    }

    void failedAnswersShowTheirRetry()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        DiscussPanel *panel = nullptr;
        auto window = makePanelIn(language, dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        MessageListView *list = panel->list();

        // The script stops after half a sentence without a done step, so the answer has text but
        // no proper end.
        state().scripts.append(
            { Step::token(QStringLiteral("The whale rises in the second ")), Step::cut(5) });
        Composer *input = panel->composerCard()->input();
        QTest::mouseClick(input->viewport(), Qt::LeftButton);
        QTest::keyClicks(input, QStringLiteral("Where does the whale rise?"));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(settle([&] { return !m_vm->streaming(); }));
        MessageRow *answer = list->row(1);
        QVERIFY(answer);
        QVERIFY(settle([&] { return answer->failureNote()->isVisible(); }));
        // The expected words come from the view model's own function, so the comparison holds in
        // whichever language the row installed.
        QCOMPARE(answer->failureNote()->text(), DiscussViewModel::interruptedText());
        // The text that did arrive stays readable beside the note. The actions belong to a whole
        // answer and stay hidden; the retry takes their place.
        QVERIFY(answer->answerView()->isVisible());
        QVERIFY(!answer->actionRow()->isVisible());
        QVERIFY(answer->retryButton()->isVisible());
        QVERIFY(!answer->retryButton()->accessibleName().isEmpty());
        // The failure shows once, in its row.
        QVERIFY(!list->findChild<QLabel *>(QStringLiteral("error_message"))->isVisible());
        renderSettled(window.get(), QStringLiteral("discuss-failure-interrupted-") + language,
                      dark);

        state().scripts.append(
            { Step::token(QStringLiteral("It rises in chapter two.")), Step::done() });
        QTest::mouseClick(answer->retryButton(), Qt::LeftButton);
        // The predicate can run while the retry is changing the turns, hence the test for an empty
        // list before last(), which must not be called on one.
        QVERIFY(settle([&] {
            return !m_vm->streaming() && !m_vm->turns().isEmpty()
                && m_vm->turns().last().content == QLatin1String("It rises in chapter two.");
        }));
        // Still one question and one answer: the retry replaced the failed answer and did not add
        // another pair.
        QCOMPARE(m_vm->turns().size(), 2);
        // The row is fetched again on each poll and the earlier `answer` pointer is left alone,
        // because the retry may have given the turn a new row.
        QVERIFY(settle([&] {
            MessageRow *row = list->row(1);
            return row && row->actionRow()->isVisible() && !row->failureNote()->isVisible();
        }));

        // Each kind of failure as an earlier launch left it.
        QList<UiTurn> turns;
        // Each call adds a question and a failed answer, so four calls make eight turns with the
        // failures at the odd indices 1, 3, 5 and 7. The lambda holds `turns` by reference and has
        // to run before the list is committed.
        const auto failed = [&turns](const QString &question, const QString &text,
                                     const QString &kind, const std::optional<QString> &detail) {
            turns.append(UiTurn::make(QStringLiteral("user"), question));
            UiTurn a = UiTurn::make(QStringLiteral("assistant"), text);
            a.failure = kind;
            a.failureDetail = detail;
            turns.append(a);
        };
        failed(QStringLiteral("Who is Ishmael?"), QString(), UiTurn::unreachableFailure,
               std::nullopt);
        failed(QStringLiteral("Why the harbour?"), QString(), UiTurn::unavailableFailure,
               std::nullopt);
        failed(QStringLiteral("What does Ahab want?"), QString(), UiTurn::serviceFailure,
               APIError::httpError(500, QStringLiteral("internal")).errorDescription());
        failed(QStringLiteral("How does it end?"),
               QStringLiteral("The voyage ends when the whale turns on the"),
               UiTurn::interruptedFailure, std::nullopt);
        const QString threadId = m_vm->activeThreadId();
        m_vm->records().commitThreadTurns(threadId, turns, std::nullopt);
        m_vm->startNewConversation();
        m_vm->selectThread(threadId);
        // The stored thread opens at its end, so the last row is the one to wait for; its presence
        // shows that the new conversation has taken the place of the old rows.
        QVERIFY(settle([&] { return list->row(7) != nullptr; }));
        for (int i = 1; i < 8; i += 2) {
            MessageRow *row = list->row(i);
            list->ensureWidgetVisible(row);
            QVERIFY(settle([&] { return row->failureNote()->isVisible(); }));
            QCOMPARE(row->failureNote()->text(), row->state().failureText().value_or(QString()));
            QVERIFY(row->retryButton()->isVisible());
            QVERIFY(!row->actionRow()->isVisible());
            // The first three failures have no text and so show no answer body, while the
            // interrupted one keeps its half sentence. The turn's own content decides what is
            // expected.
            QCOMPARE(row->answerView()->isVisible(), !turns[i].content.isEmpty());
            // The note wraps inside the row, never past its edge.
            QVERIFY(row->failureNote()->width() <= row->width());
            // heightForWidth() tells how tall the wrapped text is at the label's actual width. A
            // label lower than that would cut off its last line.
            QVERIFY(row->failureNote()->height()
                    >= row->failureNote()->heightForWidth(row->failureNote()->width()));
        }
        list->verticalScrollBar()->setValue(0);
        renderSettled(window.get(), QStringLiteral("discuss-failure-kinds-") + language, dark);
    }

    // Every text of the panel fits: a long thread title is cut with an
    // ellipsis, a long error wraps, the history's empty text wraps; in
    // English and Chinese.
    void longTextsFit_data() { failedAnswersShowTheirRetry_data(); }

    void longTextsFit()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        DiscussPanel *panel = nullptr;
        auto window = makePanelIn(language, dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The service hands out this title for the next thread it is asked to name. It is far too
        // long for the header of a 420 pixel window.
        state().title = QStringLiteral("What the harbour master wrote in the ledger of ships "
                                       "before the whale came");
        state().scripts.append(
            answer({ QStringLiteral("He wrote their names.") }, QStringLiteral("T-1")));
        m_vm->send(QStringLiteral("What did he write?"));
        // The answer and the title arrive separately, so both are awaited; with the answer alone
        // the header might still show its former text.
        QVERIFY(settle([&] {
            return !m_vm->hasRunningTask(m_vm->activeThreadId())
                && m_vm->records().isTitled(m_vm->activeThreadId());
        }));
        QLabel *title = panel->header()->titleLabel();
        QVERIFY(settle([&] { return title->text().endsWith(QStringLiteral("…")); }));
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
        // Without the ellipsis and any space before it, the rest must be the beginning of the full
        // title. "What the harbour…", for instance, is reduced to "What the harbour". This rules
        // out a cut at the front or in the middle.
        QVERIFY(state().title.startsWith(title->text().chopped(1).trimmed()));
        // The cut is for the eye: assistive technology still gets the whole title.
        QCOMPARE(title->accessibleName(), state().title);

        // An error under the rows wraps at the panel's width.
        world().defaults().set(
            DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false }, false);
        // With the consent withdrawn the question is answered by an error of the panel itself.
        // That is why no script is queued for it.
        m_vm->send(QStringLiteral("And then?"));
        auto *error = panel->list()->findChild<QLabel *>(QStringLiteral("error_message"));
        QVERIFY(settle([&] { return error->isVisible(); }));
        QCOMPARE(error->text(), DiscussViewModel::consentOffText());
        QVERIFY(settle([&] { return error->height() >= error->heightForWidth(error->width()); }));
        QVERIFY(error->width() <= panel->list()->viewport()->width());
        renderSettled(window.get(), QStringLiteral("discuss-long-texts-") + language, dark);

        // The history's empty text for a search that finds nothing.
        panel->showHistory();
        // The popover exists as soon as showHistory() returns, so it is fetched once and only its
        // becoming visible is waited for.
        HistoryPopoverView *history = panel->historyPopover();
        FOLIVO_TRY_VERIFY(history && history->isVisible());
        // The clear action shows only while there is text; the placeholder
        // is shown whole in either language (the English one a little
        // smaller than what is typed), and typed text is 13 points.
        QLineEdit *search = history->searchField();
        QAction *clear = nullptr;
        // The action is recognised by its text in the installed language; comparing with the
        // English word would fail in the Chinese rows.
        for (QAction *a : search->actions()) {
            if (a->text() == HistoryPopoverView::tr("Clear"))
                clear = a;
        }
        QVERIFY(clear);
        QVERIFY(!clear->isVisible());
        // The free room runs from where the text begins to where it must end. In an empty field
        // the input cursor stands at the beginning, and the right text margin ends it. With a
        // width of 300, a margin of 24 and the cursor at 30, the text ends at 274 and 244 pixels
        // are left for the placeholder.
        const int textRight = search->width() - search->textMargins().right() - 2;
        const int needed = search->fontMetrics().horizontalAdvance(search->placeholderText());
        const int room
            = textRight - search->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        QVERIFY2(needed <= room,
                 qPrintable(QStringLiteral("%1: %2 > %3")
                                .arg(search->placeholderText())
                                .arg(needed)
                                .arg(room)));
        renderWidget(history, QStringLiteral("discuss-history-placeholder-") + language, dark);
        // No stored conversation contains this, so the list runs empty and the label for a search
        // without results comes up. Typing is also what makes the clear action visible.
        QTest::keyClicks(history->searchField(), QStringLiteral("zzzz"));
        QVERIFY(clear->isVisible());
        QCOMPARE(search->font().pointSizeF(), 13.0);
        QLabel *empty = history->emptyLabel();
        FOLIVO_TRY_VERIFY(empty->isVisible());
        QVERIFY(settle([&] {
            return empty->height() >= empty->heightForWidth(empty->width())
                && empty->width() <= history->width();
        }));
        QVERIFY(empty->wordWrap());
        renderWidget(history, QStringLiteral("discuss-history-empty-") + language, dark);
        history->close();
    }

    // The header's buttons draw their glyphs straight on the header's
    // ground in both appearances: none paints a face of its own (a style
    // sheet once gave the More button a light square that hid its glyph in
    // the dark). Rendered with a thread's title, in English and Chinese.
    void headerButtonsShowTheirGlyphs_data() { failedAnswersShowTheirRetry_data(); }

    void headerButtonsShowTheirGlyphs()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        // The whole design in the appearance, as the application sets it.
        AppServices &root = world().root();
        // makePanel() pins a single window. Here the design itself is switched through its
        // default, and the test waits until it has followed before building the panel, so icons
        // made during construction get the right colours.
        root.defaults().setValue(DesignKeys::appearance.name,
                                 dark ? QStringLiteral("dark") : QStringLiteral("light"));
        FOLIVO_TRY_COMPARE(root.design().appearance.isDark(), dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanelIn(language, dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        state().title = QStringLiteral("The harbour master's ledger");
        state().scripts.append(
            answer({ QStringLiteral("He kept a ledger.") }, QStringLiteral("T-1")));
        m_vm->send(QStringLiteral("What did he keep?"));
        DiscussPanelHeader *header = panel->header();
        QVERIFY(settle([&] {
            return !m_vm->hasRunningTask(m_vm->activeThreadId())
                && header->titleLabel()->text() == state().title;
        }));
        // The pointer rests near the window's lower edge. Over a header button it would bring up
        // the hover look, which would count as a painted face below.
        QCursor::setPos(window->mapToGlobal(QPoint(window->width() / 2, window->height() - 4)));
        const QList<QToolButton *> buttons { header->backButton(), header->newConversationButton(),
                                             header->moreButton(), header->closeButton() };
        // Perceived brightness from 0 to 255; the weights add up to one. Comparing brightness and
        // not colour lets the same limits serve for dark glyphs on light and light glyphs on dark.
        const auto luma
            = [](QColor c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); };
        QImage image;
        QVERIFY(settle([&] {
            image = window->grab(QRect(header->mapTo(window.get(), QPoint()), header->size()))
                        .toImage();
            return !image.isNull();
        }));
        // grab() delivers device pixels while widget geometry is in logical ones, so positions are
        // multiplied by this ratio before any pixel is read.
        const qreal dpr = image.devicePixelRatio();
        // The header's corner is taken as its bare ground, and the next line makes sure it is dark
        // or light as asked. All later differences are measured from this one pixel.
        const QColor ground = image.pixelColor(int(2 * dpr), int(2 * dpr));
        QCOMPARE(luma(ground) < 128, dark);
        renderWidget(header, QStringLiteral("discuss-header-") + language, dark);
        int shown = 0;
        for (QToolButton *button : buttons) {
            // The header hides the buttons that do not apply, such as the back button outside full
            // screen. They are passed over here, and the count after the loop keeps the test from
            // succeeding with hardly any button looked at.
            if (!button->isVisible())
                continue;
            ++shown;
            const QRect r(button->mapTo(header, QPoint()) * dpr, button->size() * dpr);
            double strongest = 0;
            int face = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    // Two measures are gathered: the strongest difference from the ground, which
                    // shows that a glyph is there, and the number of pixels that differ at all. In
                    // a button of 28 by 28 pixels, 784 in all, fewer than 196 may differ; a
                    // painted face would fill most of them.
                    const double d = std::abs(luma(image.pixelColor(x, y)) - luma(ground));
                    strongest = std::max(strongest, d);
                    face += d > 12 ? 1 : 0;
                }
            }
            const int area = r.width() * r.height();
            // A glyph: it stands out from the ground, which fills most of
            // the button.
            QVERIFY2(strongest > 60 && face < area / 4,
                     qPrintable(QStringLiteral("%1: %2 at most off the ground, %3 of %4 off it")
                                    .arg(button->accessibleName())
                                    .arg(strongest)
                                    .arg(face)
                                    .arg(area)));
        }
        QVERIFY(shown >= 3);
        root.defaults().setValue(DesignKeys::appearance.name, QStringLiteral("light"));
    }

    static QString describe(const QList<QWidget *> &widgets)
    {
        // Each widget is written as its class and its accessible name, or its object name when it
        // has no accessible one. The text goes into failure messages, where it shows the order in
        // which the focus went round.
        QStringList names;
        for (const QWidget *w : widgets)
            names.append(QString::fromLatin1(w->metaObject()->className()) + u':'
                         + (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()));
        return names.join(QStringLiteral(", "));
    }

    // Tab alone goes round every control of the panel once a round: the
    // header's buttons, the rows' controls in the order of the conversation
    // (a long answer's retry included, out of view or not), then the
    // composer's; the scroll a focused row brings never reorders them.
    void tabGoesRoundEveryControlOnce()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Forty sentences make an answer taller than the panel, so the retry under it can lie
        // outside the view. The cut in the script is what brings up a retry in the first place.
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("The harbour lights burn all night by the pier. ");
        state().scripts.append({ Step::token(text), Step::cut(5) });
        Composer *input = panel->composerCard()->input();
        QTest::mouseClick(input->viewport(), Qt::LeftButton);
        QTest::keyClicks(input, QStringLiteral("Where are the lights?"));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(settle([&] { return !m_vm->streaming(); }));
        MessageRow *answer = nullptr;
        QVERIFY(settle([&] {
            answer = panel->list()->row(1);
            return answer && answer->retryButton()->isVisible();
        }));
        // The round starts and ends at the composer. The click puts the focus there whatever the
        // streaming and the new row did to it.
        QTest::mouseClick(input->viewport(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(input->hasFocus());

        DiscussPanelHeader *header = panel->header();
        const QList<QWidget *> wanted { header->moreButton(), header->newConversationButton(),
                                        header->closeButton(), answer->retryButton(),
                                        panel->composerCard()->plusButton() };
        QList<QWidget *> round;
        // The limit keeps a focus loop that misses the composer from running for ever. Each key
        // goes to the widget that has the focus at that moment; reaching the composer's input, or
        // something inside it, ends the round, and meeting any other control twice fails at once.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus && panel->isAncestorOf(focus));
            if (focus == input || input->isAncestorOf(focus))
                break;
            QVERIFY2(!round.contains(focus),
                     qPrintable(QStringLiteral("reached twice: ") + focus->accessibleName() + u' '
                                + QString::fromLatin1(focus->metaObject()->className())));
            round.append(focus);
        }
        // The loop can also end by using up its forty steps. This tells a completed round from one
        // that was given up.
        QVERIFY(QApplication::focusWidget() == input
                || input->isAncestorOf(QApplication::focusWidget()));
        // Where a wanted control stands in the round (a control may take the
        // focus through a button inside it).
        const auto at = [&round](const QWidget *w) {
            // Gives the place in the round, or -1 when the control was not reached. The
            // comparisons of order further down rely on the check before them that no wanted
            // control gives -1.
            for (qsizetype i = 0; i < round.size(); ++i) {
                if (round[i] == w || w->isAncestorOf(round[i]))
                    return i;
            }
            return qsizetype(-1);
        };
        for (QWidget *w : wanted)
            QVERIFY2(at(w) >= 0,
                     qPrintable(QStringLiteral("never reached: %1 (%2) in %3")
                                    .arg(w->accessibleName(), w->objectName(), describe(round))));
        // From the composer on: its own buttons, the header, the rows.
        QVERIFY2(at(panel->composerCard()->plusButton()) < at(header->moreButton())
                     && at(header->closeButton()) < at(answer->retryButton()),
                 qPrintable(describe(round)));
        // Shift+Tab goes the same way back.
        QList<QWidget *> back;
        // One step more than the round is long, so that the walk ends on the composer again. For a
        // round A, B, C the way back is C, B, A, composer; dropping the last and reversing gives
        // A, B, C, to be compared with the way forward.
        for (int i = 0; i < round.size() + 1; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCoreApplication::processEvents();
            back.append(QApplication::focusWidget());
        }
        back.removeLast();
        std::reverse(back.begin(), back.end());
        QCOMPARE(back, round);
    }

    // The discussion's text size reaches the questions as well as the answers.
    void textSizeScalesQuestionsAndAnswers()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        state().scripts.append(answer({ QStringLiteral("It rises.") }, QStringLiteral("T-1")));
        m_vm->send(QStringLiteral("Where is the whale?"));
        QVERIFY(settle([&] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        MessageRow *question = nullptr;
        MessageRow *reply = nullptr;
        QVERIFY(settle([&] {
            question = panel->list()->row(0);
            reply = panel->list()->row(1);
            return question && reply && answerTextOf(reply) == QLatin1String("It rises.");
        }));
        // The font is read from the first character's format in the document, since the rendered
        // text carries its own sizes. The block view is looked up on each call because a new text
        // size may rebuild the answer's blocks.
        const auto replyFont = [&] {
            auto *text = qobject_cast<RichMessageText *>(reply->answerView()->blockView(0));
            QTextCursor c(text->document());
            c.setPosition(1);
            return QFontInfo(c.charFormat().font()).pixelSize();
        };
        const auto questionFont = [&] { return QFontInfo(question->bubble()->font()).pixelSize(); };
        // The sizes are recorded before the setting changes and are merely expected to grow, so
        // the test does not depend on the default size or the machine's fonts.
        const int questionBefore = questionFont();
        const int bubbleBefore = question->bubble()->height();
        const int replyBefore = replyFont();
        world().defaults().set(ReaderKeys::discussFontSize, 20.0);
        QVERIFY(settle([&] { return questionFont() > questionBefore; }));
        // The bubble must grow as well as its font, which shows that the row was laid out again
        // for the larger text.
        QVERIFY(settle([&] { return question->bubble()->height() > bubbleBefore; }));
        QVERIFY2(settle([&] { return replyFont() > replyBefore; }),
                 qPrintable(QStringLiteral("%1 → %2").arg(replyBefore).arg(replyFont())));
    }

    // Under the pointer an action button's tooltip hangs below it at once,
    // as a dark bubble with white text in either appearance, the whole text
    // on one line centred under the button; it takes neither the pointer
    // nor the focus and goes when the pointer leaves.
    void actionTooltipsShowAtOnceAsDarkBubbles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void actionTooltipsShowAtOnceAsDarkBubbles()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        // An active window is required here and not just an exposed one: without it the
        // application has no focus widget, and the comparison that the tooltip leaves the focus
        // alone would be empty.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        askShort(QStringLiteral("T-8"));
        MessageRow *row = panel->list()->row(1);
        FOLIVO_TRY_VERIFY(row && row->actionRow()->isVisible());
        MessageActionRow *actions = row->actionRow();
        // The pointer starts away from the buttons.
        QVERIFY(hover(panel->header(), QPoint(10, 10)));
        QWidget *focused = QApplication::focusWidget();
        const struct
        {
            ActionButtonMac *button;
            QString text;
        } buttons[] = { { actions->copyButton(), QStringLiteral("Copy") },
                        { actions->likeButton(), QStringLiteral("Like") },
                        { actions->dislikeButton(), QStringLiteral("Dislike") },
                        { actions->regenerateButton(), QStringLiteral("Regenerate") } };
        for (const auto &[button, text] : buttons) {
            QVERIFY(button->toolTip().isEmpty()); // not the desktop's delayed one
            QVERIFY(hover(button));
            // At once: as soon as the pointer is over the button.
            ActionTipBubble *bubble = button->tipBubble();
            QVERIFY2(bubble, qPrintable(text));
            QCOMPARE(bubble->text(), text);
            // The bubble is a child inside the panel's window and not a window of its own, so it
            // can neither be placed by the window manager nor take activation.
            QCOMPARE(bubble->window(), window.get());
            QVERIFY(!bubble->isWindow());
            QVERIFY(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
            QCOMPARE(QApplication::focusWidget(), focused);
            // Centred under the button, its lower edge 28 below the button's,
            // its text whole on one line.
            const QRect frame(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            const QRect tip = bubble->geometry();
            QVERIFY(std::abs(tip.center().x() - frame.center().x()) <= 1);
            // For a button whose lower edge is at 100 and a drop of 28, the bubble's lower edge
            // must be at 128. Measuring between lower edges keeps the rule independent of the
            // bubble's height.
            QCOMPARE(tip.bottom(), frame.bottom() + ActionButtonMac::tipDrop);
            QVERIFY(window->rect().contains(tip));
            QFont font = bubble->font();
            // The width must hold the whole text on one line with 16 pixels to spare for the
            // padding on both sides.
            QVERIFY(tip.width() >= QFontMetrics(font).horizontalAdvance(text) + 16);
            // Dark, whatever the appearance, with white text.
            const QImage shot = renderWidget(
                window.get(), QStringLiteral("discuss-action-tooltip-") + text, dark);
            // The picture has two pixels for each logical one, so the bubble's rectangle is
            // doubled: a bubble at (50, 40) begins at pixel (100, 80). The sample below is taken
            // just inside the edge, above where the text starts.
            const QRect px(tip.topLeft() * 2, tip.size() * 2);
            const QColor ground = shot.pixelColor(px.left() + 6, px.top() + 3);
            QVERIFY2(ground.red() < 50 && ground.green() < 50 && ground.blue() < 50,
                     qPrintable(ground.name()));
            // Pixels at the rim of a letter are blended with the dark ground and fall below the
            // limit, so ten clearly white ones are enough to show that the text is painted white.
            int white = 0;
            for (int y = px.top(); y <= px.bottom(); ++y)
                for (int x = px.left(); x <= px.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    white += c.red() > 220 && c.green() > 220 && c.blue() > 220 ? 1 : 0;
                }
            QVERIFY(white >= 10);
        }
        // Leaving the button takes the bubble away.
        QVERIFY(hover(panel->header(), QPoint(10, 10)));
        QVERIFY(!actions->regenerateButton()->underMouse());
        for (const auto &[button, text] : buttons)
            QVERIFY2(!button->tipBubble(), qPrintable(text));
    }

    // The bubble stays inside its window: flipped over a button at the
    // window's bottom edge, moved in from a side edge.
    void actionTipBubbleStaysInsideTheWindow_data()
    {
        // The window is 200 by 120. A button at y = 94 has its lower edge at 94 or beyond, so a
        // bubble 28 below would end at 122 or more, past the last line at 119, and has to flip
        // above. At y = 40 there is room below.
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("above");
        QTest::newRow("top left corner") << QPoint(0, 0) << false;
        QTest::newRow("right edge") << QPoint(174, 40) << false;
        QTest::newRow("bottom edge") << QPoint(80, 94) << true;
        QTest::newRow("bottom right corner") << QPoint(174, 94) << true;
    }
    void actionTipBubbleStaysInsideTheWindow()
    {
        QFETCH(QPoint, at);
        QFETCH(bool, above);
        QWidget window;
        window.resize(200, 120);
        // The button sits in a holder that stands for the scrolled content. Moving the holder
        // shifts the button in the window without changing the button's own position, which is how
        // a scrolling list moves its rows.
        auto *holder = new QWidget(&window);
        holder->setGeometry(window.rect());
        auto *button = new ActionButtonMac(world().root().design(), QStringLiteral("lucide_copy"),
                                           QStringLiteral("Delete this conversation"), holder);
        button->move(at);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The pointer is parked first, away from all four button positions, so that the next hover
        // is a fresh entry even if the pointer was already over the place where the window
        // appeared.
        QVERIFY(hover(&window, QPoint(100, 2)));
        QVERIFY(hover(button));
        ActionTipBubble *bubble = button->tipBubble();
        QVERIFY(bubble);
        const QRect tip = bubble->geometry();
        QVERIFY2(window.rect().contains(tip),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(tip.x())
                                .arg(tip.y())
                                .arg(tip.width())
                                .arg(tip.height())));
        const QRect frame = button->geometry();
        // Above, the upper edges are 28 apart, and below, the lower edges are. The rule is the
        // same one mirrored.
        if (above)
            QCOMPARE(tip.top(), frame.top() - ActionButtonMac::tipDrop);
        else
            QCOMPARE(tip.bottom(), frame.bottom() + ActionButtonMac::tipDrop);
        // It follows the button when the list under it moves.
        holder->move(0, -10);
        // The bubble goes up by the same 10 pixels as the holder: from 66 to 56 for the button at
        // the bottom edge. One that already touches the window's top stays at 0, because it may
        // not leave the window.
        QCOMPARE(bubble->geometry().top(), tip.top() - (tip.top() > 0 ? 10 : 0));
        renderWidget(&window,
                     QStringLiteral("discuss-action-tooltip-edge-") + QString::number(at.x())
                         + QLatin1Char('-') + QString::number(at.y()),
                     false);
    }

    void feedbackSheetSubmitsThroughTheService_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void feedbackSheetSubmitsThroughTheService()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        askShort(QStringLiteral("T-7"));
        MessageRow *row = panel->list()->row(1);
        FOLIVO_TRY_VERIFY(row && row->actionRow()->isVisible());

        // Copy shows the toast.
        QTest::mouseClick(row->actionRow()->copyButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(panel->toast()->isVisible());
        QCOMPARE(panel->toast()->text(), QStringLiteral("Copied"));

        // The spy is attached before the dislike is pressed, because two requests are expected to
        // end by the time the form has been sent, and the first can finish while the form is still
        // being filled in.
        QSignalSpy ended(m_vm.get(), &DiscussViewModel::feedbackRequestEnded);
        QTest::mouseClick(row->actionRow()->dislikeButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(panel->feedbackSheet() && panel->feedbackSheet()->isVisible());
        FeedbackSheet *sheet = panel->feedbackSheet();
        // The form cannot be sent without a reason. Pressing one chip further down is enough to
        // enable the button.
        QVERIFY(!sheet->submitButton()->isEnabled());
        QVERIFY(!row->actionRow()->likeButton()->isVisible());
        QVERIFY(row->actionRow()->dislikeButton()->isSelected());
        QTest::mouseClick(sheet->chip(QStringLiteral("too_deep")), Qt::LeftButton);
        // The second press takes the first one back. The request must then list "too_deep" alone,
        // so this pair also tests that a reason can be withdrawn.
        QTest::mouseClick(sheet->chip(QStringLiteral("other")), Qt::LeftButton);
        QTest::mouseClick(sheet->chip(QStringLiteral("other")), Qt::LeftButton);
        QVERIFY(sheet->submitButton()->isEnabled());
        QTest::mouseClick(sheet->commentEditor()->viewport(), Qt::LeftButton);
        QTest::keyClicks(sheet->commentEditor(), QStringLiteral("Too much detail"));
        renderWidget(sheet, QStringLiteral("discuss-feedback-sheet"), dark);
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        // The sheet is gone after this, and the `sheet` pointer must not be used any more.
        FOLIVO_TRY_VERIFY(!panel->feedbackSheet());
        QVERIFY(settle([&] { return ended.size() == 2; }));
        bool found = false;
        // More than one feedback request may have been recorded, so the one from the form is
        // picked by its reasons. The comparison is with the whole array, so a leftover "other"
        // would keep it from matching.
        for (const QJsonObject &body : state().feedback) {
            if (body.value("reasons").toArray() == QJsonArray { QStringLiteral("too_deep") }) {
                found = true;
                QCOMPARE(body.value("comment").toString(), QStringLiteral("Too much detail"));
                QCOMPARE(body.value("rating").toString(), QStringLiteral("down"));
            }
        }
        QVERIFY(found);
    }

    // Regenerate, pressed on a finished answer: the new answer shows the same
    // thinking line as a first answer until its text comes.
    void regenerateShowsItsProgress_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void regenerateShowsItsProgress()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        openLongThread(12);
        MessageListView *list = panel->list();
        // Twelve pairs make 24 rows, so this is row 23. Regenerating replaces the answer in place,
        // which is why the same index serves before and after.
        const int last = list->rowCount() - 1;
        QVERIFY(settle([&] {
            MessageRow *row = list->row(last);
            return row && inView(list, row) && row->actionRow()->isVisible()
                && row->actionRow()->regenerateButton()->isVisible();
        }));
        // A list still on its way to the bottom could move the button from under the click.
        QVERIFY(settleScroll(list));

        // The service reports its progress and then waits without sending any text, so the new
        // answer stays in its thinking state until the test releases it.
        DiscussAnswerScript held { meta(QStringLiteral("T-2")),
                                   progress(QStringLiteral("searching_book"),
                                            QStringLiteral("harbour")),
                                   Step::awaitRelease(QStringLiteral("regenerated")),
                                   Step::token(QStringLiteral("Second answer.")), Step::done() };
        state().scripts.append(held);
        QTest::mouseClick(list->row(last)->actionRow()->regenerateButton(), Qt::LeftButton);
        // It is not enough for the row to touch the view: the thinking line itself has to be
        // visible, or the person who pressed the button would see nothing happen. The row is
        // looked up on each poll because it may be replaced.
        QVERIFY(settle([&] {
            MessageRow *row = list->row(last);
            return row && inView(list, row) && row->thinkingLine()->isVisible()
                && inView(list, row->thinkingLine())
                && row->thinkingText()->text().contains(QStringLiteral("harbour"));
        }));
        QVERIFY(panel->sendButton()->isStop());
        renderSettled(window.get(), QStringLiteral("discuss-regenerate-thinking"), dark);
        release(QStringLiteral("regenerated"));
        QVERIFY(settle([&] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        FOLIVO_TRY_VERIFY(list->row(last) && !list->row(last)->thinkingLine()->isVisible());
        QCOMPARE(m_vm->turns().last().content, QStringLiteral("Second answer."));
    }

    // The reader pins its discussion column dark under a black page while
    // the application stays light: the header's title and icons turn light.
    void aDarkColumnRecoloursTheHeader()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel *title = panel->header()->titleLabel();
        QVERIFY(title->palette().color(QPalette::WindowText).lightnessF() < 0.5);
        // Takes the lightest pixel that is more than half opaque; transparent pixels have a colour
        // too, but not one that anybody sees. A dark icon stays below 0.6 throughout, while a
        // light one has at least some pixels above it.
        const auto iconLightness = [&] {
            QToolButton *more = panel->header()->moreButton();
            const QImage icon = more->icon().pixmap(more->iconSize()).toImage();
            float lightest = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                    if (icon.pixelColor(x, y).alphaF() > 0.5f)
                        lightest = std::max(lightest, icon.pixelColor(x, y).lightnessF());
            return lightest;
        };
        QVERIFY(iconLightness() < 0.6f);

        // The pin changes on a window that is already showing, so the header has to recolour what
        // it has built. The way back to light is tested too, since icons could be renewed in one
        // direction and kept in the other.
        WidgetAppearance::pin(window.get(), ColorScheme::Dark);
        QPalette pal = window->palette();
        pal.setColor(QPalette::Window, Qt::black);
        window->setPalette(pal);
        FOLIVO_TRY_VERIFY(title->palette().color(QPalette::WindowText).lightnessF() > 0.5);
        QVERIFY(iconLightness() > 0.6f);
        renderWidget(window.get(), QStringLiteral("discuss-pinned-column"), true);
        WidgetAppearance::pin(window.get(), ColorScheme::Light);
        pal.setColor(QPalette::Window, Qt::white);
        window->setPalette(pal);
        FOLIVO_TRY_VERIFY(title->palette().color(QPalette::WindowText).lightnessF() < 0.5);
        QVERIFY(iconLightness() < 0.6f);
        renderWidget(window.get(), QStringLiteral("discuss-pinned-column"), false);
    }

    // In a window barely taller than the history, the history opens over the
    // window instead of running past its bottom edge.
    void historyStaysOverAShortWindow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void historyStaysOverAShortWindow()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        panel->showHistory();
        FOLIVO_TRY_VERIFY(panel->historyPopover() && panel->historyPopover()->isVisible());
        // The popover's own height is measured in a window with enough room, and the short window
        // is then made 30 pixels taller than it. The test therefore stays meaningful when the
        // popover's design changes height.
        const int tall = panel->historyPopover()->frameGeometry().height();
        panel->historyPopover()->close();
        // The panel lets go of the closed popover a little later. Waiting for that makes sure that
        // the one examined below was opened in the short window.
        FOLIVO_TRY_VERIFY(!panel->historyPopover());
        window->resize(420, tall + 30);
        FOLIVO_TRY_COMPARE(window->height(), tall + 30);

        QTest::mouseClick(panel->header()->moreButton(), Qt::LeftButton);
        QMenu *menu = panel->header()->moreMenu();
        FOLIVO_TRY_VERIFY(menu->isVisible());
        // Down moves to the menu's first entry, the conversation history, and Return chooses it.
        // The popover is thus opened by the keyboard path and not by calling showHistory().
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        HistoryPopoverView *history = nullptr;
        // The assignment is part of the condition, so each poll asks the panel again; the popover
        // does not have to exist when the waiting starts.
        FOLIVO_TRY_VERIFY((history = panel->historyPopover()) && history->isVisible());
        // The popover is a window of its own with a position on the screen, so the panel's window
        // is expressed in global coordinates before the two are compared.
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        QVERIFY2(frame.contains(history->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5,%6 %7x%8")
                                .arg(history->x())
                                .arg(history->y())
                                .arg(history->width())
                                .arg(history->height())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        renderWidget(window.get(), QStringLiteral("discuss-history-short-window"), dark);
        history->close();
    }

    void moreMenuAndHistory_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void moreMenuAndHistory()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        state().title = QStringLiteral("The harbour at dawn");
        state().scripts.append(answer({ QStringLiteral("Quiet.") }, QStringLiteral("T-1")));
        m_vm->send(QStringLiteral("How is the harbour?"));
        // The first thread must have its title before the service is given another one, or both
        // conversations could end up with the second.
        QVERIFY(settle([&] {
            return !m_vm->hasRunningTask(m_vm->activeThreadId())
                && m_vm->records().isTitled(m_vm->activeThreadId());
        }));
        const QString first = m_vm->activeThreadId();
        QTest::mouseClick(panel->header()->newConversationButton(), Qt::LeftButton);
        QVERIFY(m_vm->turns().isEmpty());
        FOLIVO_TRY_VERIFY(panel->composerCard()->input()->hasFocus());
        state().title = QStringLiteral("The white whale");
        state().scripts.append(answer({ QStringLiteral("It rises.") }, QStringLiteral("T-2")));
        m_vm->send(QStringLiteral("Where is the whale?"));
        QVERIFY(settle([&] {
            return !m_vm->hasRunningTask(m_vm->activeThreadId())
                && m_vm->records().isTitled(m_vm->activeThreadId());
        }));

        // The More menu: history, share (an answer exists), full screen.
        QMenu *menu = panel->header()->moreMenu();
        // popup() returns at once and leaves the event loop to the test, whereas exec() would
        // block until the menu closed.
        menu->popup(panel->header()->moreButton()->mapToGlobal(QPoint(0, 28)));
        FOLIVO_TRY_VERIFY(menu->isVisible());
        QStringList items;
        // Disabled entries are marked in the collected text, so a single comparison covers the
        // entries, their order and whether each can be chosen.
        for (QAction *a : menu->actions())
            items.append(a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
        QCOMPARE(items,
                 (QStringList { QStringLiteral("Conversation History"), QStringLiteral("Share"),
                                QStringLiteral("Full Screen") }));
        renderWidget(menu, QStringLiteral("discuss-more-menu"), dark);
        menu->actions().first()->trigger();
        menu->hide();

        HistoryPopoverView *history = panel->historyPopover();
        FOLIVO_TRY_VERIFY(history && history->isVisible());
        QCOMPARE(history->rows().size(), 2);
        renderWidget(history, QStringLiteral("discuss-history"), dark);
        // This word occurs in the first conversation and not in the second, so one row is left.
        // The next keys are added to it, and no conversation matches "harbour zebra". Clearing the
        // field brings both rows back.
        QTest::keyClicks(history->searchField(), QStringLiteral("harbour"));
        FOLIVO_TRY_COMPARE(history->rows().size(), 1);
        QTest::keyClicks(history->searchField(), QStringLiteral(" zebra"));
        FOLIVO_TRY_VERIFY(history->emptyLabel()->isVisible());
        QCOMPARE(history->emptyLabel()->text(), QStringLiteral("No matching conversations found"));
        history->searchField()->clear();
        FOLIVO_TRY_COMPARE(history->rows().size(), 2);
        HistoryRow *target = nullptr;
        // The conversation is found by its id, so the test does not depend on the order in which
        // the history lists them.
        for (HistoryRow *row : history->rows()) {
            if (row->thread().id == first)
                target = row;
        }
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, target->height() / 2));
        FOLIVO_TRY_VERIFY(!panel->historyPopover());
        QCOMPARE(m_vm->activeThreadId(), first);
        FOLIVO_TRY_COMPARE(panel->header()->titleLabel()->text(),
                           QStringLiteral("The harbour at dawn"));
        QCOMPARE(panel->list()->rowCount(), 2);
    }

    // A long conversation opens at its newest answer with only the rows near
    // the view built; the user's scrolls build the rows they reach and show
    // their text, without moving what is already in view.
    void longThreadBuildsRowsAsTheyComeIntoView_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void longThreadBuildsRowsAsTheyComeIntoView()
    {
        QFETCH(bool, dark);
        DiscussPanel *panel = nullptr;
        auto window = makePanel(dark, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        openLongThread(100);
        MessageListView *list = panel->list();
        QScrollBar *bar = list->verticalScrollBar();
        QCOMPARE(list->rowCount(), 200);
        QVERIFY(settle([&] { return inView(list, list->row(199)) && list->isAtBottom(); }));
        QVERIFY(settleScroll(list));
        QVERIFY(list->isAtBottom());
        // With 200 turns in the thread, fewer than 30 built rows show that the list builds what it
        // needs near the view. The exact number depends on heights and margins, hence an upper
        // limit.
        QVERIFY2(list->builtRowCount() < 30, qPrintable(QString::number(list->builtRowCount())));
        QVERIFY(!list->row(0));
        QVERIFY(answerTextOf(list->row(199)).startsWith(QStringLiteral("Answer 99.")));

        // The user drags the scroll bar to the top: the first rows are built
        // and shown, and the list stays at the top while they take their
        // heights.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(settle([&] { return inView(list, list->row(0)); }));
        QVERIFY(settleScroll(list));
        // Rows built at the top get their true heights in place of estimates. A list that
        // corrected its position for each of them would drift away from 0, so the value must be
        // exactly that.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(list->row(0)->bubble()->text(), QStringLiteral("Question 0?"));
        QVERIFY(inView(list, list->row(1)));
        QVERIFY(answerTextOf(list->row(1)).startsWith(QStringLiteral("Answer 0.")));
        QVERIFY(!list->row(100)); // the rows passed over were not built

        // Then to the middle; small upward scrolls build the rows above, and
        // the rows in view move by exactly what the user scrolled.
        bar->setValue(bar->maximum() / 2);
        QVERIFY(settleScroll(list));
        // The row is looked up by its position in the stack and not by a calculated index, because
        // the rows differ in height and many of those above are still estimated.
        const int middle = list->rowStack()->rowBelow(bar->value() - 20);
        QVERIFY(inView(list, list->row(middle)));
        renderSettled(window.get(), QStringLiteral("discuss-panel-long-thread-middle"), dark);
        const int builtBefore = list->builtRowCount();
        for (int step = 0; step < 8; ++step) {
            // A row in view serves as the mark for each step. It is chosen anew every time, since
            // after eight steps the first mark could be far below the view.
            MessageRow *shown = list->row(list->rowStack()->rowBelow(bar->value() - 20));
            QVERIFY(shown);
            const int top = topInView(list, shown);
            const int from = bar->value();
            bar->setValue(from - 120);
            QVERIFY(settleScroll(list));
            // Scrolling up by 120 moves the mark down by 120, and nearer the top by what is left:
            // from 50 the bar stops at 0 and the mark moves by 50. If rows built above the view
            // changed its position through their new heights, the mark would land elsewhere.
            QCOMPARE(topInView(list, shown), top + (from - std::max(0, from - 120)));
        }
        // Without newly built rows the loop above would have tested plain scrolling, and its
        // result would say nothing about replaced heights.
        QVERIFY(list->builtRowCount() > builtBefore);
    }

    // A citation and a selection in a row built only once the user scrolled
    // to it work as in any other row.
    void farRowCitationAndCopy()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        openLongThread(100);
        MessageListView *list = panel->list();
        QVERIFY(settle([&] { return inView(list, list->row(199)); }));
        // Row 3 holds the answer of pair 1. That it is not built at first is the point of the
        // test: all that follows uses a row made by scrolling.
        QVERIFY(!list->row(3));
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(settle([&] { return inView(list, list->row(3)); }));
        QVERIFY(settleScroll(list));
        auto *text = qobject_cast<RichMessageText *>(list->row(3)->answerView()->blockView(0));
        QVERIFY(text);
        QVERIFY(inView(list, text));

        // Select "Answer 1. The harbour" with the mouse and copy it with the keys.
        const QString plain = text->toPlainText();
        QVERIFY(plain.startsWith(QStringLiteral("Answer 1. The harbour")));
        QTextCursor c(text->document());
        c.setPosition(0);
        // Start and end are taken from the document's cursor positions 0 and 21, the latter being
        // the length of the wanted text. The start is moved one pixel to the right, off the left
        // edge of the first letter.
        const QPoint from = text->cursorRect(c).center() + QPoint(1, 0);
        c.setPosition(int(QStringLiteral("Answer 1. The harbour").size()));
        const QPoint to = text->cursorRect(c).center();
        // The drag goes by way of a point half-way, so the text view sees a pointer that moves
        // with the button down, as from a hand, and not one that jumps straight to the end.
        QTest::mousePress(text->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(text->viewport(), (from + to) / 2);
        QTest::mouseMove(text->viewport(), to);
        QTest::mouseRelease(text->viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(text->textCursor().selectedText(), QStringLiteral("Answer 1. The harbour"));
        // The clipboard is emptied first, so the comparison cannot succeed with something copied
        // earlier.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        FOLIVO_TRY_COMPARE(QGuiApplication::clipboard()->text(),
                           QStringLiteral("Answer 1. The harbour"));

        // The citation moves the reader.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {},
                          pointOf(text, QStringLiteral("Whales")));
        FOLIVO_TRY_COMPARE(m_vm->pendingJumpTarget(),
                           std::optional<QString>(QStringLiteral("folivo://uid/u4")));
    }

    // A turn far from the view that the engine asks to show is built and
    // centred.
    void scrollRequestToAFarTurn()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        openLongThread(100);
        MessageListView *list = panel->list();
        QVERIFY(settle([&] { return inView(list, list->row(199)); }));
        QVERIFY(settleScroll(list));
        QVERIFY(!list->row(40));
        // The request names the turn by its id. Turn 40 is the question of pair 20, which is why
        // the row is expected to show "Question 20?".
        m_vm->setScrollRequestTurnId(m_vm->turns().at(40).id);
        QVERIFY(settle([&] { return inView(list, list->row(40)); }));
        QVERIFY(settleScroll(list));
        MessageRow *row = list->row(40);
        // The centre is measured on the widget around the row, which is what the list places. In a
        // viewport 600 pixels high it has to lie between 298 and 302; the two pixels leave room
        // for rounding.
        const int centre = topInView(list, row->parentWidget()) + row->parentWidget()->height() / 2;
        QVERIFY2(std::abs(centre - list->viewport()->height() / 2) <= 2,
                 qPrintable(QString::number(centre)));
        QCOMPARE(row->bubble()->text(), QStringLiteral("Question 20?"));
        // A request that has been carried out is cleared. Left in place, it could pull the list
        // back to that turn later.
        QVERIFY(!m_vm->scrollRequestTurnId());
    }

    // Under a long conversation whose far rows hold estimated heights, a
    // streaming answer keeps the list at its bottom, also after the user
    // scrolls up; once it ended, the place the user scrolled to holds.
    void followsAStreamUnderALongThread()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        openLongThread(100);
        MessageListView *list = panel->list();
        QScrollBar *bar = list->verticalScrollBar();
        QVERIFY(settle([&] { return inView(list, list->row(199)); }));
        QVERIFY(settleScroll(list));
        state().scripts.append(longAnswer({ 3, 8 }));
        // The gate is opened before the question is even sent, so the answer does not stop there
        // and runs straight on to point 3.
        release(QStringLiteral("thinking"));
        m_vm->send(QStringLiteral("And the whale?"));
        QCOMPARE(list->rowCount(), 202);
        QVERIFY(settle([&] {
            return m_vm->turns().last().content.contains(QStringLiteral("Point 3"))
                && list->isAtBottom();
        }));
        QVERIFY(m_vm->streaming());
        // Half-way up a thread of 202 rows is far from the end, and the rows on the way there have
        // partly estimated heights. The release that follows must still bring the list to its true
        // bottom.
        bar->setValue(bar->maximum() / 2);
        QVERIFY(!list->isAtBottom());
        release(QStringLiteral("point 3"));
        QVERIFY(settle([&] {
            return m_vm->turns().last().content.contains(QStringLiteral("Point 8"))
                && list->isAtBottom();
        }));
        QVERIFY(m_vm->streaming());
        QVERIFY(inView(list, list->row(201)));
        release(QStringLiteral("point 8"));
        QVERIFY(settle([&] { return !m_vm->streaming(); }));
        QVERIFY(settle([&] { return list->row(201)->actionRow()->isVisible(); }));
        QVERIFY(settle([&] { return list->isAtBottom(); }));
        // The jump to the middle and back has built rows in two places, so the limit is higher
        // than for a freshly opened thread, but still far below the 202 rows there are.
        QVERIFY2(list->builtRowCount() < 60, qPrintable(QString::number(list->builtRowCount())));

        // Following has a short tail after the stream ends. The fixture's clock is moved past it
        // before the user's scroll, so that the scroll is not taken back.
        world().clock().advance(std::chrono::milliseconds(500));
        QVERIFY(settleScroll(list));
        bar->setValue(bar->maximum() / 3);
        QVERIFY(settleScroll(list));
        const int shownIndex = list->rowStack()->rowBelow(bar->value() - 20);
        // A row's place on the screen is compared and not the scroll bar's value, since that value
        // may change when estimated heights above are replaced although nothing moves for the eye.
        // A further second passes on the clock in between.
        const int top = topInView(list, list->row(shownIndex)->parentWidget());
        world().clock().advance(std::chrono::seconds(1));
        QVERIFY(settleScroll(list));
        QVERIFY(!list->isAtBottom());
        QCOMPARE(topInView(list, list->row(shownIndex)->parentWidget()), top);
    }

    void fullScreenCentresTheColumn()
    {
        DiscussPanel *panel = nullptr;
        auto window = makePanel(false, &panel, true);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // No answer is scripted, because what the service says does not matter here; the
        // conversation just needs rows to lay out.
        m_vm->send(QStringLiteral("Anything"));
        QVERIFY(settle([&] { return !m_vm->hasRunningTask(m_vm->activeThreadId()); }));
        QWidget *column = panel->list()->column();
        FOLIVO_TRY_VERIFY(column->width() <= MessageListView::fullScreenWidth - 40);
        // As wide as it may be: the window has room for all of it.
        FOLIVO_TRY_COMPARE(column->width(), MessageListView::fullScreenWidth - 40);
        // The free space on both sides is compared in the panel's coordinates. The scroll bar
        // takes its width from one side only, which is what the tolerance allows for.
        const int left = column->mapTo(panel, QPoint(0, 0)).x();
        const int right = panel->width() - (left + column->width());
        QVERIFY(std::abs(left - right) <= 20); // centred, beside the scroll bar
        QVERIFY(panel->composerCard()->width() <= MessageListView::fullScreenWidth);
        // The composer is as wide as the conversation, and centred under it.
        FOLIVO_TRY_VERIFY(panel->composerCard()->width() >= column->width() - 20);
        const int composerLeft = panel->composerCard()->mapTo(panel, QPoint(0, 0)).x();
        const int composerRight = panel->width() - composerLeft - panel->composerCard()->width();
        QVERIFY(std::abs(composerLeft - composerRight) <= 20);
        renderSettled(window.get(), QStringLiteral("discuss-full-screen"), false);
        QVERIFY(panel->header()->backButton()->isVisible());
        QVERIFY(!panel->header()->closeButton()->isVisible());
    }

    // The reader screen of an open book holds the panel; an answer's citation
    // moves the reader.
    void readerScreenHoldsThePanel()
    {
        QTemporaryDir profile;
        // Declared before the screen it makes and so destroyed after it, with the profile
        // directory last of all.
        const auto readers = readerScreens(profile.path());
        std::unique_ptr<ReaderAreaView> screen(readers->makeScreen(reflowId, [] {}));
        screen->controller().setDiscussPanelOpen(true);
        screen->resize(1200, 760);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->controller().openBook();
        // The panel is not there from the start: it comes after openBook(), although the column
        // was asked for earlier.
        QVERIFY(settle([&] { return screen->discussPanel() != nullptr; }));
        DiscussPanel *panel = screen->discussPanel();
        FOLIVO_TRY_VERIFY(panel->isVisible());
        QVERIFY(DiscussPanelTag::isInsideDiscussPanel(panel->composerCard()->input()));
        QVERIFY(!DiscussPanelTag::isInsideDiscussPanel(screen->backButton()));

        state().scripts.append(answer(
            { QStringLiteral("Ishmael walks the pier "), QStringLiteral("[u2](folivo://uid/u2).") },
            QStringLiteral("T-1")));
        Composer *input = panel->composerCard()->input();
        QTest::mouseClick(input->viewport(), Qt::LeftButton);
        QTest::keyClicks(input, QStringLiteral("Who walks the pier?"));
        QTest::keyClick(input, Qt::Key_Return);
        // The screen made its own view model, and m_vm is null in this test. Everything about the
        // conversation is therefore asked of the panel's model.
        DiscussViewModel &vm = panel->panelModel().model();
        QVERIFY(settle([&] { return !vm.hasRunningTask(vm.activeThreadId()); }));
        MessageRow *row = panel->list()->row(1);
        FOLIVO_TRY_VERIFY(row && row->actionRow()->isVisible());
        auto *text = qobject_cast<RichMessageText *>(row->answerView()->blockView(0));
        QVERIFY(text);
        QStringList moved;
        connect(&screen->controller(), &ReaderAreaController::scrollRequested, this,
                [&moved](const ReflowScrollTarget &target) { moved.append(target.targetId); });
        // The citation's link, wherever the rewriting put it.
        int at = -1;
        for (QTextBlock b = text->document()->begin(); b.isValid() && at < 0; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().anchorHref().startsWith(
                        QLatin1String("folivo://"))) {
                    at = it.fragment().position();
                    break;
                }
            }
        }
        QVERIFY2(at >= 0, qPrintable(text->toPlainText()));
        // Click once the list has stopped scrolling to the new answer.
        QScrollBar *bar = panel->list()->verticalScrollBar();
        // The position has to repeat three times, looked at every 40 ms. The first look never
        // counts because of the -1, so a list at rest is accepted after four rounds, about 160 ms.
        for (int still = 0, last = -1; still < 3; spinEventLoop(40)) {
            still = bar->value() == last ? still + 1 : 0;
            last = bar->value();
        }
        QTextCursor c(text->document());
        c.setPosition(at + 1);
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(c).center());
        FOLIVO_TRY_VERIFY2(moved.contains(QStringLiteral("u2")), qPrintable(moved.join(u',')));
        // The reader has taken the target, so nothing is left pending that could cause a second
        // jump.
        QVERIFY(!vm.pendingJumpTarget());

        // "Back to Reader" in the full-screen discussion brings the reader
        // back beside the conversation, which stays open.
        screen->controller().setDiscussFullScreen(true);
        FOLIVO_TRY_VERIFY(panel->header()->backButton()->isVisible());
        QTest::mouseClick(panel->header()->backButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!screen->controller().isDiscussFullScreen());
        QVERIFY(screen->controller().isDiscussPanelOpen());
        // The same panel object is expected back and not a new one, so the conversation and its
        // scroll position need not be built again.
        FOLIVO_TRY_VERIFY(screen->discussPanel() == panel && panel->isVisible());

        // The header's close button closes the column.
        QTest::mouseClick(panel->header()->closeButton(), Qt::LeftButton);
        QVERIFY(!screen->controller().isDiscussPanelOpen());
        screen->controller().leave();
    }

    // "Discuss" on a selection while the discussion column is closed (the
    // selection's quote is held, then the composer is asked for the keys):
    // the column opens and its composer takes the keys.
    void discussOnASelectionOpensTheClosedColumn()
    {
        AppServices &root = world().root();
        // Stored as a text book is: it reads from its units.
        std::optional<BookContentResponse> book = LocalBookStore::loadContent(reflowId);
        QVERIFY(book);
        book->book.format = QStringLiteral("txt");
        QVERIFY(LocalBookStore::saveContent(*book));
        QTemporaryDir profile;
        const auto readers = readerScreens(profile.path());
        std::unique_ptr<ReaderAreaView> screen(readers->makeScreen(reflowId, [] {}));
        // The column is closed before the book opens, so the panel has to be created while hidden.
        // The checks that follow tell the two apart: the panel exists and its column does not
        // show.
        screen->controller().setDiscussPanelOpen(false);
        screen->resize(1200, 760);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->controller().openBook();
        QVERIFY(settle([&] { return screen->discussPanel() != nullptr; }));
        QVERIFY(!screen->discussColumn()->isVisible());

        // This is the notification that a selection's "Discuss" ends with. The controller answers
        // it on the spot, and the column's appearance and the focus follow with the event loop.
        root.notifications().post(Composer::focusRequestNotification);
        QVERIFY(screen->controller().isDiscussPanelOpen());
        FOLIVO_TRY_VERIFY(screen->discussColumn()->isVisible());
        Composer *input = screen->discussPanel()->composerCard()->input();
        // The screen's own focusWidget() names the child that would have the keys even when the
        // window is not active, so the check does not depend on the window manager.
        QVERIFY(settle([&] { return screen->focusWidget() == input; }));
        const int column = int(screen->controller().discussWidth());
        // The column has arrived when its left edge is its own width away from the screen's right
        // edge: a width of 360 in a screen of 1200 puts it at 840.
        FOLIVO_TRY_COMPARE(screen->discussColumn()->x(), screen->width() - column);
        QVERIFY(settle([&] { return screen->controller().isReaderReady(); }));
        for (const bool dark : { false, true }) {
            root.defaults().setValue(DesignKeys::appearance.name,
                                     dark ? QStringLiteral("dark") : QStringLiteral("light"));
            FOLIVO_TRY_COMPARE(root.design().appearance.isDark(), dark);
            renderSettled(screen.get(), QStringLiteral("reader-discussion-opened-by-discuss"),
                          dark);
        }
        root.defaults().setValue(DesignKeys::appearance.name, QStringLiteral("light"));
        screen->controller().leave();
    }

    void splitterWidths_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("translation");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("width");
        // The column lies to the right of the splitter, so the movement is subtracted: 360 - (-50)
        // = 410. A move of -300 gives 660, cut to 600, and one of +100 gives 260, raised to 300.
        // With bounds 500 and 400 the width is raised to 500 first and then cut to 400.
        QTest::newRow("50 left widens") << 360.0 << -50.0 << 300.0 << 600.0 << 410.0;
        QTest::newRow("300 left stops at the maximum")
            << 360.0 << -300.0 << 300.0 << 600.0 << 600.0;
        QTest::newRow("100 right stops at the minimum")
            << 360.0 << 100.0 << 300.0 << 600.0 << 300.0;
        QTest::newRow("crossed bounds: the maximum wins")
            << 360.0 << 0.0 << 500.0 << 400.0 << 400.0;
    }

    void splitterWidths()
    {
        QFETCH(double, start);
        QFETCH(double, translation);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, width);
        QCOMPARE(DiscussSplitterView::dragWidth(start, translation, min, max), width);
    }

    void splitterDragCommitsRounded()
    {
        DiscussSplitterView splitter(world().root().design(), 300, 600);
        splitter.setCurrentWidth(360);
        splitter.resize(20, 400);
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter));
        QSignalSpy committed(&splitter, &DiscussSplitterView::committed);
        QSignalSpy reset(&splitter, &DiscussSplitterView::resetToDefault);
        // The press at x = 10 and the move to x = -40 make a movement of -50, so a width of 360
        // becomes 410. The pointer leaves the 20 pixel wide splitter on the way, as it does in any
        // real drag.
        QTest::mousePress(&splitter, Qt::LeftButton, {}, QPoint(10, 200));
        QTest::mouseMove(&splitter, QPoint(-40, 200));
        QVERIFY(splitter.isDragging());
        QTest::mouseRelease(&splitter, Qt::LeftButton, {}, QPoint(-40, 200));
        // One drag gives one commit, at the release; the moves before it do not report a final
        // width.
        QCOMPARE(committed.size(), 1);
        QCOMPARE(committed.first().at(0).toDouble(), 410.0);
        // Committed widths are whole numbers, and a half is rounded up: 410.5 gives 411 and 410.4
        // gives 410.
        QCOMPARE(DiscussSplitterView::committedWidth(410.5), 411.0);
        QCOMPARE(DiscussSplitterView::committedWidth(410.4), 410.0);
        QTest::mouseDClick(&splitter, Qt::LeftButton, {}, QPoint(10, 200));
        QCOMPARE(reset.size(), 1);
        // A double click just announces the wish for the default width. The splitter keeps the
        // width it has, and whoever owns it decides on the new one.
        QCOMPARE(splitter.currentWidth(), 410.0);
    }
};

// Supplies main() with a QApplication, which the widgets need. The class is declared in this
// source file, so its generated meta-object code has to be included here, after the class.
QTEST_MAIN(TestDiscussPanelViews)
#include "tst_DiscussPanelViews.moc"
