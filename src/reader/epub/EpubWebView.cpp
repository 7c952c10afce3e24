/*
 * Shows one reflowable book in a web view and owns what that takes: the scheme handler, the page,
 * the pool of counting pages and the coordinator. The constructor wires these together, hands over
 * the current settings and posts the document's preparation to a queue; `load` then continues on
 * the main thread, gives the text to the handler and starts the page. Loading ends either with the
 * coordinator's `ready` or with the failure page, and `m_readyOnce`, `m_failed` and the load
 * timer's token keep the two apart. View commands and page messages go through the coordinator,
 * which calls back into this class to run scripts and place the selection pill. Teardown follows a
 * fixed order, since the pages depend on the handler.
 */
#include "reader/epub/EpubWebView.h"

#include "design/ThemeManager.h"
#include "design/widgets/SelectionPillView.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/ReflowScreenRegistry.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/SerialExecutor.h"
#include "reader/epub/EpubPageCountPool.h"
#include "reader/epub/EpubPageCountShare.h"
#include "reader/epub/EpubRuntimeScripts.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/EpubWebCoordinator.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderLayoutPreferences.h"
#include "reader/layout/ReaderPrefs.h"

#include <QApplication>
#include <QChildEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace folivo {

namespace {

// Also compared with the page's address when a load fails, to tell the book's document from
// another page.
const QUrl readerUrl(QStringLiteral("folivo-epub://book/__reader__"));

// A free function rather than a coroutine lambda: the parameters are copied into the coroutine's
// frame, while a lambda's captures would go with the lambda.
QCoro::Task<std::optional<ReflowScreensSnapshot>>
screensOf(QPointer<EpubWebCoordinator> coordinator, int radius)
{
    if (!coordinator)
        co_return std::nullopt;
    co_return co_await coordinator->screensAround(radius);
}

QCoro::Task<void> failIfNotReady(Clock *clock, CancellationToken token, std::function<void()> fire)
{
    // The token is checked again after the sleep, as a cancellation may come between the end of
    // the wait and this line.
    const bool passed = co_await clock->sleepFor(
        std::chrono::duration_cast<std::chrono::milliseconds>(EpubWebView::loadTimeout), token);
    if (passed && !token.isCancelled())
        fire();
}

QString escapedDetail(QString text)
{
    // The ampersand goes first, or it would escape the entities made for "<" as well: "a<b & c"
    // becomes "a&lt;b &amp; c".
    return text.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
}

} // namespace

EpubWebView::EpubWebView(EpubReaderEnvironment environment, const BookContentResponse &content,
                         const std::optional<QString> &readerHtml,
                         std::shared_ptr<VisibleTracker> tracker, QuoteHolder *quoteHolder,
                         ReaderAppearance appearance, qint64 fontSizeIndex, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
    , m_content(content)
    , m_tracker(std::move(tracker))
    , m_appearance(appearance)
    , m_fontSizeIndex(fontSizeIndex)
{
    setAccessibleName(tr("Book text"));
    const QString bookId = m_content.book.id;
    m_handler
        = new EpubSchemeHandler(bookId, QString(), m_env.epubFile, m_env.readerFileDirs, this);
    const auto openOutside = [this](const QUrl &url) { this->openOutside(url); };
    m_page = new EpubWebPage(m_env.profile, bookId, openOutside, this);
    // The page's requests carry this key, and the profile finds the handler by it, so the two are
    // joined before anything is loaded.
    m_env.profile.attach(m_page->pageKey(), m_handler);
    m_pageCounts = new EpubPageCountPool(m_env.profile, m_handler, bookId, m_page,
                                         m_env.pageCountSplit, this);
    // Connected before the coordinator, so the counting pool sees a message of the page before the
    // coordinator acts on it.
    connect(m_page, &EpubWebPage::messagePosted, m_pageCounts,
            &EpubPageCountPool::handleReaderMessage);
    m_web = new QWebEngineView(this);
    m_web->setPage(m_page);
    m_web->setAccessibleName(tr("Book text"));
    m_web->setContextMenuPolicy(Qt::NoContextMenu);
    // Noted before the engine creates its drawing widget, because `keepWindowActive` must know
    // whether the application had the keyboard beforehand.
    m_hadKeyboard = QGuiApplication::focusWindow() != nullptr;
    m_web->installEventFilter(this);

    EpubWebCoordinator::Services services {
        m_env.notifications,
        m_env.clock,
        openOutside,
        [this] {
            return WidgetAppearance::resolve(m_env.design.themes.accent(), this,
                                             m_env.design.appearance);
        },
    };
    m_coordinator = new EpubWebCoordinator(std::move(services), m_tracker, quoteHolder, this);
    m_coordinator->setPage(this, m_page);
    connect(m_page, &EpubWebPage::messagePosted, m_coordinator, &EpubWebCoordinator::handleMessage);
    connect(m_coordinator, &EpubWebCoordinator::ready, this, [this] {
        m_readyOnce = true;
        if (m_loadTimer) {
            m_loadTimer->cancel();
            m_loadTimer.reset();
        }
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A failed load counts only while the book's own document is at stake: not after the
        // page's engine has reported in, not for another address, and not once the failure page is
        // up, which would otherwise be shown again.
        if (!ok && !m_failed && !m_coordinator->isLoaded() && m_page->url() == readerUrl)
            showFailurePage(std::nullopt);
    });

    // The composer's view of this book's pages.
    Defaults *defaults = &m_env.defaults;
    QPointer<EpubWebCoordinator> weakCoordinator(m_coordinator);
    // Both functions read the state when they are called, so a switch between pages and scrolling
    // needs no new registration. The weak pointer makes a request after the view has closed answer
    // with nothing.
    m_env.screens.setSource(
        bookId,
        { [defaults] { return !defaults->get(ReaderKeys::epubScroll); },
          [weakCoordinator](int radius) { return screensOf(weakCoordinator, radius); } });

    // Queued, so the settings are read after the code that changed them has returned. The prefix
    // covers more keys than `readerVars` reads.
    connect(
        &m_env.defaults, &Defaults::changed, this,
        [this](const QString &key) {
            if (key.startsWith(QStringLiteral("folivo.reader.")))
                refreshSettings();
        },
        Qt::QueuedConnection);

    setUnderPageColor(m_appearance.background());
    // The page is not loaded yet, so the coordinator keeps these settings until it is ready.
    // `prepare` writes the same values into the document, and a change made in between still
    // arrives through the coordinator.
    applySettings();
    prepare(readerHtml);
}

EpubWebView::~EpubWebView()
{
    // Waiting work is cancelled and the coordinator is cut off from the page before anything is
    // deleted, so no late answer or timer reaches a half-destroyed view. The handler and
    // coordinator are children and go last, with the `QObject` base.
    m_alive.cancel();
    if (m_loadTimer)
        m_loadTimer->cancel();
    m_coordinator->setPage(nullptr, nullptr);
    // The hidden counting pages go first, as their requests go to the same
    // handler.
    delete m_pageCounts;
    m_pageCounts = nullptr;
    // The view lets go of its page before the page goes, and the page before
    // the handler its requests were routed to.
    delete m_web;
    m_web = nullptr;
    delete m_page;
    m_page = nullptr;
}

// Handles a link the page has refused to follow itself. The consent object may settle it at once;
// otherwise a question is opened and the method returns, leaving the answer to the `finished`
// handler.
void EpubWebView::openOutside(const QUrl &url)
{
    if (!m_env.openExternal)
        return;
    ExternalLinkConsent &consent = *m_env.linkConsent;
    const QString bookId = m_content.book.id;
    switch (consent.decide(bookId, url)) {
    case ExternalLinkConsent::Decision::Open:
        m_env.openExternal(url);
        return;
    case ExternalLinkConsent::Decision::Refuse:
        return;
    case ExternalLinkConsent::Decision::Ask:
        break;
    }
    // One question at a time: clicks while it shows ask nothing more.
    if (m_linkQuestion)
        return;
    const QString target = ExternalLinkConsent::target(url);
    auto *box = new QMessageBox(this);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(tr("Open a Link Outside the Book"));
    // The target comes from the book, so it is shown as plain text and markup in it is not
    // rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(url.scheme().compare(u"mailto", Qt::CaseInsensitive) == 0
                     ? tr("This book wants to write an email to:\n\n%1\n\nOpen your mail program?")
                           .arg(target)
                     : tr("This book wants to open an address on:\n\n%1\n\nOpen it in your "
                          "browser?")
                           .arg(target));
    box->setAccessibleName(tr("Open a link outside the book"));
    box->setAccessibleDescription(target);
    QPushButton *open = box->addButton(tr("Open"), QMessageBox::AcceptRole);
    QPushButton *stay = box->addButton(tr("Don't Open"), QMessageBox::RejectRole);
    open->setAccessibleName(tr("Open"));
    stay->setAccessibleName(tr("Don't Open"));
    // Return and Escape both lead to "Don't Open", so leaving the book takes a deliberate choice.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const std::shared_ptr<ExternalLinkConsent> answers = m_env.linkConsent;
    const auto opener = m_env.openExternal;
    // Any way of closing the box other than "Open" counts as no, and that answer is remembered
    // too. The handler holds its own copies of the book id, address and opener, and with the view
    // as context it does not run after the view is gone.
    connect(box, &QMessageBox::finished, this, [box, open, answers, bookId, url, opener] {
        const bool yes = box->clickedButton() == open;
        answers->remember(bookId, url, yes);
        if (yes)
            opener(url);
    });
    m_linkQuestion = box;
    // `open` returns at once, where `exec` would run a nested event loop inside the engine's
    // navigation callback.
    box->open();
}

bool EpubWebView::eventFilter(QObject *watched, QEvent *event)
{
    // The child may still be under construction when this event arrives, so only `isWidgetType` is
    // asked of it. The event is passed on, not consumed.
    if (watched == m_web && event->type() == QEvent::ChildAdded
        && static_cast<QChildEvent *>(event)->child()->isWidgetType())
        keepWindowActive();
    return QWidget::eventFilter(watched, event);
}

void EpubWebView::keepWindowActive()
{
    // The engine makes the widget it draws into as a window of its own and
    // then moves it into the view; taking that window apart leaves the
    // application without the keyboard, so no field could take the focus
    // until the person switched windows. When the application had the
    // keyboard as the book began to open, this window takes it back.
    if (!m_hadKeyboard)
        return;
    // Run from the event loop, after the engine has finished moving its widget. If another window
    // of the application has the focus, or this one is hidden, nothing happens and the flag stays
    // set, so a later child can try again. A successful attempt clears it, so the window is
    // activated once at most.
    QTimer::singleShot(0, this, [this] {
        QWidget *shown = window();
        if (!m_hadKeyboard || QGuiApplication::focusWindow() || QApplication::activeWindow()
            || !shown->isVisible())
            return;
        m_hadKeyboard = false;
        shown->activateWindow();
    });
}

// ---- Settings ------------------------------------------------------------------

ReaderVarsState EpubWebView::readerVars() const
{
    const bool chinese = ReaderPrefs::isChineseBook(m_content.book);
    const ReaderLayoutPreferences layout(m_env.defaults);
    return ReaderVarsState::make(
        m_appearance, m_fontSizeIndex, m_env.defaults.get(ReaderKeys::fontFamily),
        layout.resolvedLayout(chinese), m_env.defaults.get(ReaderKeys::textAlign), chinese,
        m_env.defaults.get(ReaderKeys::epubScroll));
}

void EpubWebView::applySettings() { m_coordinator->setDesiredVars(readerVars()); }

void EpubWebView::setAppearance(ReaderAppearance appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    applySettings();
}

void EpubWebView::setFontSizeIndex(qint64 index)
{
    if (index == m_fontSizeIndex)
        return;
    m_fontSizeIndex = index;
    applySettings();
}

void EpubWebView::refreshSettings() { applySettings(); }

void EpubWebView::setSearchQuery(const QString &query) { m_coordinator->setSearchQuery(query); }

void EpubWebView::setSearchFocus(const std::optional<SearchStepFocus> &focus)
{
    m_coordinator->setSearchFocus(focus);
}

void EpubWebView::scrollTo(const ReflowScrollTarget &target)
{
    m_coordinator->requestScroll(target.targetId, target.readingPosition, target.offset);
}

// ---- Preparation and loading -----------------------------------------------------

void EpubWebView::prepare(const std::optional<QString> &readerHtml)
{
    const QString bookId = m_content.book.id;
    const QString fileName = m_content.book.fileName.value_or(bookId + QStringLiteral(".epub"));
    const BookContentResponse content = m_content;
    const UserVars vars = UserVars::from(readerVars());
    const ReaderDocumentSource documents = m_env.documents;
    QPointer<EpubWebView> self(this);
    // The job works on copies, as it may outlive the view; `self` is only passed along here and is
    // tested back on the main thread.
    m_env.prepareQueue.post([self, readerHtml, bookId, fileName, content, vars, documents] {
        std::optional<QString> text = readerHtml;
        if (!text && documents.ensure)
            text = documents.ensure(bookId, fileName, content);
        std::optional<QString> failure;
        QString hash;
        QList<qint64> chapterSizes;
        if (text && !text->isEmpty()) {
            // The hash is taken before the settings are written in, so the same book text gives
            // the same hash whatever the font or colours. The chapter sizes are measured
            // afterwards, on the text that is actually served, to match the total length that
            // `load` passes with them.
            hash = EpubRuntimeScripts::documentHash(*text);
            text = EpubReaderVars::injectInitialVars(*text, vars);
            chapterSizes = EpubPageCountShare::chapterSizes(*text);
        } else if (documents.lastFailure) {
            failure = documents.lastFailure();
        }
        // Posted to the application object rather than the view, which may have been destroyed
        // while the document was prepared.
        QMetaObject::invokeMethod(
            qApp,
            [self, text, hash, failure, chapterSizes, rootStyle = vars.rootStyle()] {
                if (self)
                    self->load(text, hash, failure, chapterSizes, rootStyle);
            },
            Qt::QueuedConnection);
    });
}

void EpubWebView::load(const std::optional<QString> &text, const QString &hash,
                       const std::optional<QString> &failure, const QList<qint64> &chapterSizes,
                       const QString &rootStyle)
{
    if (!m_page || !m_coordinator->hasPage())
        return;
    if (!text || text->isEmpty()) {
        showFailurePage(failure);
        return;
    }
    // The handler's text and the hash script must be in place before `load`, because the request
    // and the scripts that run at document creation use them. The counting pool likewise gets its
    // sizes before `startAhead`.
    m_handler->setReaderHtml(*text);
    m_page->setDocumentHash(hash);
    m_pageCounts->prepare(text->size(), chapterSizes, hash, rootStyle);
    m_page->load(readerUrl);
    m_pageCounts->startAhead();
    startLoadTimer();
}

void EpubWebView::startLoadTimer()
{
    if (m_loadTimer)
        m_loadTimer->cancel();
    CancellationToken token;
    // Both copies are relied on to share one state: cancelling through `m_loadTimer` ends the wait
    // that was given `token`.
    m_loadTimer = token;
    QPointer<EpubWebView> self(this);
    auto fire = [self] {
        if (self && !self->m_readyOnce && !self->m_failed) {
            self->m_loadTimer.reset();
            self->showFailurePage(std::nullopt);
        }
    };
    // The task object is dropped here, but a QCoro coroutine runs on without it; the token and the
    // weak `self` are what stop it from acting too late.
    auto task = failIfNotReady(&m_env.clock, token, std::move(fire));
}

QString EpubWebView::failureHtml(const std::optional<QString> &detail) const
{
    QString detailHtml;
    if (detail && !detail->isEmpty())
        detailHtml = QStringLiteral("<p style=\"color:gray;font-size:12px\">")
            + escapedDetail(*detail) + QStringLiteral("</p>");
    // Drawn in the reading appearance's colours, so that the message reads on
    // a black page too.
    const QString html = QStringLiteral("<html><body style=\"color:")
        + m_appearance.textColor().name() + QStringLiteral(";background:")
        + m_appearance.background().name() + QStringLiteral("\"><p>")
        + tr("Cannot prepare this book while preserving its saved reading positions. Please try "
             "reopening it.")
        + QStringLiteral("</p>") + detailHtml + QStringLiteral("</body></html>");
    return html;
}

void EpubWebView::showFailurePage(const std::optional<QString> &detail)
{
    // Set before the new page loads, so that neither the load handler nor the timer shows the
    // failure page a second time.
    m_failed = true;
    if (m_loadTimer) {
        m_loadTimer->cancel();
        m_loadTimer.reset();
    }
    // Must come before `setHtml`; without the announcement the page would refuse the `data:`
    // address that `setHtml` loads.
    m_page->expectFailurePage();
    m_page->setHtml(failureHtml(detail));
    Q_EMIT failurePageShown();
}

// ---- Page host -------------------------------------------------------------

void EpubWebView::evaluate(const QString &script, std::function<void(const QVariant &)> done)
{
    // Without a page the script is dropped and `done` is not called.
    if (!m_page)
        return;
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, std::move(done));
    else
        m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

void EpubWebView::setUnderPageColor(const QColor &color)
{
    if (m_page)
        m_page->setBackgroundColor(color);
}

QSizeF EpubWebView::viewSize() const { return QSizeF(m_web->size()); }

double EpubWebView::selectionPillWidth() const
{
    if (m_pill)
        return m_pill->pillRect().width();
    // The pill is created with the first selection, yet its width may be asked for earlier, so an
    // unshown one is measured instead.
    const SelectionPillView probe(m_env.design, nullptr, true);
    return probe.pillRect().width();
}

void EpubWebView::showSelectionPill(const QRectF &frame, bool arrowAtBottom)
{
    if (!m_pill) {
        QPointer<EpubWebCoordinator> coordinator(m_coordinator);
        m_pill = new SelectionPillView(
            m_env.design,
            [coordinator] {
                if (coordinator)
                    coordinator->quoteSelection();
            },
            arrowAtBottom, this);
        m_pill->setAccessibleName(tr("Discuss the selection"));
    }
    m_pill->setArrowAtBottom(arrowAtBottom);
    m_pill->resize(m_pill->sizeHint());
    const QRectF capsule = m_pill->pillRect();
    // Places the drawn capsule, not the widget's corner, at the frame's left edge and vertical
    // middle. With a frame at (100, 50) and height 40, and a capsule at (8, 6) with height 28, the
    // widget goes to (92, 50) and the capsule appears at (100, 56), with 6 free above and below.
    // The web view's position turns page coordinates into this widget's.
    const QPointF origin = frame.topLeft() + QPointF(0, (frame.height() - capsule.height()) / 2)
        - capsule.topLeft() + QPointF(m_web->pos());
    m_pill->move(origin.toPoint());
    m_pill->show();
    // The web view is a sibling widget and would cover the pill if it stood higher in the stack.
    m_pill->raise();
}

void EpubWebView::hideSelectionPill()
{
    if (m_pill)
        m_pill->hide();
}

void EpubWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the web view, so its size is kept equal to this widget's by hand.
    m_web->setGeometry(rect());
}

} // namespace folivo
