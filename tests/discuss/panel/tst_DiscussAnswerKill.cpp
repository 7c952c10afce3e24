// A question whose answer was cut by the end of the process: a second
// process of this program asks it through the real panel (typed keys,
// Return) against the service double and is killed with SIGKILL while the
// answer streams; the next launch opens the thread from the history and
// shows the question with the failed answer's row and its Try Again, which
// asks again and brings the answer. Renders that panel light and dark under
// ui-renders/.

#include "DiscussViewModelFixture.h"
#include "EventLoopWait.h"
#include "PanelScripts.h"
#include "WidgetRender.h"

#include "account/KeychainMemoryBackend.h"
#include "design/AppAppearance.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelHeader.h"
#include "discuss/panel/HistoryPopoverView.h"
#include "discuss/panel/MessageListView.h"
#include "discuss/panel/MessageRow.h"
#include "discuss/panel/MessageRowState.h"
#include "platform/SystemClock.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace folivo;
using namespace folivo::PanelScripts;

namespace {

const QString bookId = QStringLiteral("user-harbour");
const QString question = QStringLiteral("Where does the whale rise?");
const QString childArgument = QStringLiteral("--ask-and-wait");

// The discussion panel of the book over `root`, in a window of its own.
struct OpenPanel
{
    std::shared_ptr<DiscussViewModel> model;
    std::unique_ptr<QuoteHolder> quotes;
    std::unique_ptr<QWidget> window;
    DiscussPanel *panel = nullptr;
};

OpenPanel openPanel(AppServices &root, DiscussViewModel::Services services, bool dark)
{
    OpenPanel open;
    open.quotes = std::make_unique<QuoteHolder>();
    DiscussViewModel::ReaderContext reader;
    reader.visibleUids = [] { return QStringList { QStringLiteral("u4") }; };
    reader.bookContent
        = std::make_shared<const BookContentResponse>(DiscussBooks::reflowBook(bookId));
    reader.quoteHolder = open.quotes.get();
    DiscussViewModel::Setup setup;
    setup.bookId = bookId;
    setup.source = BookSource::User;
    setup.renderMode = RenderMode::Reflow;
    setup.reader = std::move(reader);
    open.model = DiscussViewModel::create(std::move(services), std::move(setup));

    open.window = std::make_unique<QWidget>();
    WidgetAppearance::pin(open.window.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
    open.window->setAutoFillBackground(true);
    QPalette palette = open.window->palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x1b, 0x1b, 0x1d) : QColor(0xfa, 0xf8, 0xf4));
    open.window->setPalette(palette);
    auto *layout = new QVBoxLayout(open.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    DiscussPanel::Services panelServices { root.design(),         root.clock(),
                                           &root.notifications(), &root.defaults(),
                                           open.quotes.get(),     nullptr,
                                           [] { return false; },  [] { return false; },
                                           [](const QUrl &) {} };
    DiscussPanelHeader::Actions actions;
    actions.onClose = [] {};
    actions.onExpandFullScreen = [] {};
    actions.onExitFullScreen = [] {};
    open.panel = new DiscussPanel(open.model, std::move(panelServices), std::move(actions),
                                  open.window.get());
    layout->addWidget(open.panel);
    open.window->resize(420, 640);
    open.window->show();
    open.window->activateWindow();
    return open;
}

// The second process: the application's root over the FOLIVO_HOME it was
// given, the panel of the book, the question typed and sent. Once the
// question is on disk and the answer's first words are on screen it says
// so and waits to be killed.
int askAndWaitToBeKilled(const QUrl &service)
{
    AppServices::Setup setup;
    setup.keychainBackend = std::make_shared<KeychainMemoryBackend>();
    setup.clock = std::make_shared<SystemClock>();
    setup.serviceAddress = service;
    setup.watchDesktopSettings = false;
    AppServices root(std::move(setup));
    OpenPanel open = openPanel(root, DiscussViewModelFixture::servicesOf(root), false);
    if (!QTest::qWaitForWindowExposed(open.window.get()))
        return 3;
    Composer *input = open.panel->composerCard()->input();
    QTest::mouseClick(input->viewport(), Qt::LeftButton);
    QTest::keyClicks(input, question);
    QTest::keyClick(input, Qt::Key_Return);
    const bool streaming = waitInEventLoop(
        [&] {
            const QList<UiTurn> turns = open.model->turns();
            return open.model->streaming() && turns.size() == 2
                && turns.last().content.startsWith(QLatin1String("The whale"));
        },
        20000);
    if (!streaming)
        return 4;
    root.library().threads.waitForWrites();
    std::cout << "streaming" << std::endl;
    for (;;)
        ::pause();
}

} // namespace

class tst_DiscussAnswerKill : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    std::unique_ptr<DiscussViewModelFixture> m_world;

    DiscussServiceState &state() { return *m_world->state; }

    // Runs the second process on this test's home and kills it once its
    // answer streams.
    void askInAProcessAndKillIt()
    {
        // The consent and the books it reads are on disk before it starts.
        QVERIFY(m_world->defaults().synchronize());
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ childArgument, m_service.service().baseUrl().toString() });
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running,
                                       30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("streaming"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(state().questions.size(), 1);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        QVERIFY(DiscussViewModelFixture::storeBooks(bookId, QStringLiteral("user-ledger")));
    }

    void cleanup()
    {
        DiscussViewModelFixture::end(m_world);
        m_service.end();
    }

    void cutAnswerShowsItsRetryAfterTheNextLaunch_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void cutAnswerShowsItsRetryAfterTheNextLaunch()
    {
        QFETCH(bool, dark);
        // The first answer streams its first words and then never ends.
        state().scripts.append({ Step::token(QStringLiteral("The whale ")),
                                 Step::awaitRelease(QStringLiteral("never")) });
        askInAProcessAndKillIt();
        if (QTest::currentTestFailed())
            return;

        // The next launch, as a person sees it.
        m_service.restartRoot();
        // The new root's session starts signed out, which takes the consent
        // back; the person of this test consented.
        m_world->defaults().set(
            DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false }, true);
        OpenPanel open = openPanel(m_world->root(), m_world->services(), dark);
        QVERIFY(QTest::qWaitForWindowExposed(open.window.get()));
        open.panel->showHistory();
        HistoryPopoverView *history = nullptr;
        FOLIVO_TRY_VERIFY((history = open.panel->historyPopover()) && history->isVisible());
        QCOMPARE(history->rows().size(), 1);
        QTest::mouseClick(history->rows().first(), Qt::LeftButton);
        MessageListView *list = open.panel->list();
        FOLIVO_TRY_VERIFY(list->row(1) != nullptr);
        MessageRow *asked = list->row(0);
        MessageRow *answer = list->row(1);
        QVERIFY(asked && asked->state().isUser());
        QCOMPARE(asked->state().turn.content, question);
        FOLIVO_TRY_VERIFY(answer->failureNote()->isVisible());
        QCOMPARE(answer->failureNote()->text(), DiscussViewModel::interruptedText());
        QVERIFY(answer->retryButton()->isVisible());
        QCOMPARE(answer->retryButton()->accessibleName(), MessageRow::tr("Try Again"));
        QVERIFY(!answer->actionRow()->isVisible());
        QVERIFY(!open.model->streaming());
        renderWidget(open.window.get(), QStringLiteral("discuss-answer-cut-by-a-kill"), dark);

        // Try Again asks the same question again, and its answer comes.
        state().scripts.append(
            { Step::token(QStringLiteral("It rises in chapter two.")), Step::done() });
        QTest::mouseClick(answer->retryButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!open.model->streaming() && open.model->turns().size() == 2
                                           && open.model->turns().last().content
                                               == QLatin1String("It rises in chapter two."),
                                       20000);
        QCOMPARE(state().questions.size(), 2);
        QCOMPARE(state().questions.last().value(QStringLiteral("question")).toString(), question);
        FOLIVO_TRY_VERIFY(list->row(1) && list->row(1)->actionRow()->isVisible()
                          && !list->row(1)->failureNote()->isVisible());
        // And the answer is what is stored now, without the failure.
        const QList<DiscussThread> stored = m_world->storedThreads(bookId);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().turns.size(), 2);
        QCOMPARE(stored.first().turns.last().content, QStringLiteral("It rises in chapter two."));
        QVERIFY(!stored.first().turns.last().failure);
        open.window.reset();
        open.model.reset();
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == childArgument)
        return askAndWaitToBeKilled(QUrl(QString::fromLocal8Bit(argv[2])));
    tst_DiscussAnswerKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DiscussAnswerKill.moc"
