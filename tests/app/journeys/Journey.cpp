/*
 * Runs the real application inside the test process and drives it end to end, with synthesized
 * clicks and keys going in and widget texts, model rows and web page text coming out. start()
 * signs a user in on the service double and calls build(), which makes the root and then the
 * window; closeWindow() takes both down, while home, keychain, account and token stay behind for
 * the next start(). Helpers that use the window or the root directly need a start() that got as
 * far as build() and no closeWindow() since. Waits spin the event loop up to a limit and report
 * failure through false, null or an empty value, not by asserting. While the loop spins, a
 * repeating timer may click import questions away by itself.
 */
#include "Journey.h"

#include "EventLoopWait.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"

#include "DiscussBooks.h"
#include "DoubleAccounts.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "discuss/engine/DiscussKeys.h"
#include "library/store/LocalBookStore.h"

#include "app/AppMenuBar.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryItemModel.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfView.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsStoragePage.h"
#include "settings/SettingsStoragePageModel.h"
#include "settings/SettingsWindow.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>

namespace folivo {

namespace {

// The text of the page as the eye meets it: every word of the reflowed
// document whose box lies inside the view, in document order.
const QString visibleTextScript = QStringLiteral(R"JS(
(function () {
  var w = window.innerWidth, h = window.innerHeight, out = [];
  function inside(r) {
    return r.width > 0 && r.height > 0 && r.right > 0 && r.left < w && r.bottom > 0 && r.top < h;
  }
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var text = n.textContent;
    if (!text.trim()) continue;
    var style = n.parentElement ? getComputedStyle(n.parentElement) : null;
    if (style && (style.visibility === 'hidden' || style.opacity === '0')) continue;
    range.selectNodeContents(n);
    var rects = range.getClientRects(), any = false, all = rects.length > 0;
    for (var i = 0; i < rects.length; ++i) {
      if (inside(rects[i])) any = true; else all = false;
    }
    if (!any) continue;
    if (all) { out.push(text); continue; }
    var word = /\S+/g, m;
    while ((m = word.exec(text)) !== null) {
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      var r = range.getClientRects();
      if (r.length && inside(r[0])) out.push(m[0]);
    }
  }
  return out.join(' ').replace(/\s+/g, ' ').trim();
})()
)JS");

// Drops each ampersand, so a text with a mnemonic such as "&Quit" compares equal to "Quit". A
// doubled ampersand, which Qt shows as a literal one, goes too; a caller comparing against an
// unstripped name must therefore pass it without ampersands.
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// Both sides go through plain(), and the first match wins. Hidden or disabled actions are returned
// as well, so callers that click check the state themselves.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    // Lets callers pass the result of openMenu() or a menu lookup without checking it first.
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && plain(action->text()) == plain(text))
            return action;
    }
    return nullptr;
}

// The mean lightness of an image, sampled.
double lightness(const QImage &image)
{
    double sum = 0;
    int count = 0;
    // Steps of 7 both ways read about one pixel in 49. A strip of 1200 by 40 pixels gives 172
    // columns by 6 rows, 1032 samples.
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            sum += image.pixelColor(x, y).lightnessF();
            ++count;
        }
    }
    // An empty image yields no samples and counts as 0, which is black, instead of dividing by
    // zero.
    return count ? sum / count : 0;
}

} // namespace

// When the service double cannot start, m_discussion stays null and start() returns false, so
// discussion() may be used only after a successful start.
Journey::Journey(QString name)
    : m_name(std::move(name))
{
    // The journeys close and reopen the window; the test program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    if (m_service.start()) {
        m_service.installDefaultRoutes();
        // The same discussion endpoints again, with their state in reach.
        m_discussion = DiscussRoutes::install(m_service);
    }
}

Journey::~Journey() { letGo(); }

// Reached from closeWindow() and again from the destructor; a second pass finds empty pointers and
// does nothing more. The timer goes first because its callback uses m_window.
void Journey::letGo()
{
    m_answerer.reset();
    // What the window let go of from the event loop (a reader screen, a
    // discussion's view model) goes before the root whose services it uses.
    QCoreApplication::sendPostedEvents();
    // Objects handed to deleteLater() normally wait until control returns to an event loop; asking
    // for DeferredDelete by name destroys them here, while the root still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window.reset();
    // Destroying the window can post further events and deletions, so the queue is drained once
    // more before the root goes.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_services.reset();
}

// Returns false at the first step that fails. If that happens after build(), the window and root
// stay up until closeWindow() or the destructor lets them go.
bool Journey::start()
{
    if (!m_service.isListening())
        return false;
    // A returning user: signed in to an account of the service, with the
    // terms and AI data sharing agreed to, as after the sign-in screens.
    if (m_token.isEmpty()) {
        // Runs once per Journey: a later start() finds m_token filled and reuses user, device and
        // token, so a relaunch continues the same session and does not look like a new sign-in.
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
        m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_token = accounts.signIn(m_userId, m_deviceId);
    }
    build();
    m_window->show();
    m_window->activateWindow();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    (void)QTest::qWaitForWindowActive(m_window.get());
    // The launch cover stands for about a second, then fades.
    if (!folivo::waitInEventLoop([this] { return !m_window->launchCover(); }, 15000))
        return false;
    // Once per home, a user who agreed to sharing is told that new books are
    // read in the cloud; the notice holds the window until acknowledged.
    if (!m_leaveQuestions
        && !root().defaults().boolean(WindowPromptOwnership::cloudNoticeShownKey, false)) {
        // In the interface's language.
        const QString okText = QCoreApplication::translate("folivo::WindowPromptOwnership", "OK");
        // Assigned inside the wait's condition, so it holds the button as soon as the wait
        // succeeds.
        QAbstractButton *ok = nullptr;
        if (!folivo::waitInEventLoop([&] { return (ok = button(okText)); }, 10000))
            return false;
        click(ok);
        // Searches afresh instead of asking the old pointer, since the button may be destroyed
        // together with its notice.
        if (!folivo::waitInEventLoop([&] { return !button(okText); }, 5000))
            return false;
    }
    return true;
}

// The previous window must be gone already: m_services is replaced before m_window, and a window
// must not outlive the root whose services it uses. The user, token and device must be set, as
// they are copied into the options.
void Journey::build()
{
    TestServices::Options options;
    options.serviceAddress = m_service.baseUrl();
    // Made for the first launch only; later launches share the same backend, so credentials the
    // application saved are found again after restart().
    if (!m_keychain)
        m_keychain = std::make_shared<KeychainMemoryBackend>();
    options.keychainBackend = m_keychain;
    options.signedIn = true;
    options.userId = m_userId;
    options.token = m_token;
    options.deviceId = m_deviceId;
    options.notificationBusAddress = m_notificationBus;
    m_services = std::make_unique<TestServices>(m_home, options);
    m_window = std::make_unique<MainWindow>(m_services->root());
    // Signed in without automatic digesting, each import asks whether to
    // digest the new files; the user of the journeys reads them on this
    // device and answers "Not Now" whenever the question is shown, and to
    // the offer of notifications while a book is processed. Only those two:
    // other windows say "Not Now" too (the update window), and a journey
    // presses them itself.
    m_answerer = std::make_unique<QTimer>();
    m_answerer->setInterval(50);
    // The callback captures this and lives as long as the timer's connection, so resetting
    // m_answerer is what keeps it from touching a window that is gone. It fires only while an
    // event loop runs, which in a journey means during waits.
    QObject::connect(m_answerer.get(), &QTimer::timeout, [this] {
        if (m_leaveQuestions)
            return;
        // Looks by object name through the visible top-level windows. findChild() gives one match
        // per window; if that one is hidden, the search moves on to the next window.
        auto shownChild = [](const QString &name) -> QWidget * {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (!top->isVisible())
                    continue;
                if (auto *child = top->findChild<QWidget *>(name); child && child->isVisible())
                    return child;
            }
            return nullptr;
        };
        QAbstractButton *answer = nullptr;
        // Read on each tick, so answerDigestQuestion() takes effect in the middle of a session. In
        // this mode the notification offer is not answered, only the import question.
        if (m_digestNewFiles) {
            answer = qobject_cast<QAbstractButton *>(
                shownChild(QStringLiteral("importReviewConfirm")));
        } else {
            // The import question comes before the notification offer: the offer is considered
            // only when no decline button is shown, and one tick clicks at most one button.
            answer = qobject_cast<QAbstractButton *>(
                shownChild(QStringLiteral("importReviewDecline")));
            if (QWidget *primer = shownChild(QStringLiteral("notificationPrimer"));
                !answer && primer)
                answer = button(QStringLiteral("Not Now"), primer);
        }
        // A button still disabled is passed over and tried again 50 ms later.
        if (answer && answer->isVisible() && answer->isEnabled()) {
            click(answer);
            // Remembers that a click from here may have closed a window. A later tick that finds
            // no active window then activates the main window once and clears the flag, so a loss
            // of activation with no answer before it is left alone.
            m_answered = true;
        } else if (m_answered && !QApplication::activeWindow()) {
            // A desktop's window manager gives the keyboard back to the main
            // window once the question's window closed; under the test none
            // does.
            m_window->activateWindow();
            m_answered = false;
        }
    });
    m_answerer->start();
    // Every launch at the same size, so a page holds the same text in each.
    m_window->resize(1200, 760);
}

void Journey::closeWindow()
{
    // Stopped before the close, so that no tick can click into a window that is closing. With no
    // window left, the rest of the call does nothing harmful.
    m_answerer.reset();
    if (m_window)
        m_window->close();
    letGo();
}

// The result of the menu choice is not reported, and the teardown follows either way; a journey
// that tests the Quit item itself has to check it separately.
void Journey::quit()
{
    chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Quit"));
    closeWindow();
}

// Home and keychain carry over, so the cloud notice is waited for again only if the defaults in
// the home do not record it as shown.
bool Journey::restart()
{
    closeWindow();
    return start();
}

void Journey::launchWith(const QStringList &files)
{
    m_window->routeLaunch(files, QDir::currentPath());
}

void Journey::signOut() { m_services->root().sessionToken().setToken(std::nullopt); }

// Builds the index by hand for the first listed book of the format: one chunk per PDF page or per
// unit of text, a vector for each, and a sidecar that declares the work complete.
bool Journey::digest(const QString &format)
{
    // With no such book the index is invalid and its data empty, so id is empty and the check
    // below returns false.
    const QString id = shelfRow(QString(), format).data(LibraryItemModel::IdRole).toString();
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(id);
    if (id.isEmpty() || !content)
        return false;
    // The model the library chose for the book names the index's files.
    const QString model = LocalBookStore::resolveModelId(id);
    QList<BookChunk> chunks;
    // Paged content is keyed by page number, other content by unit. Page 3 of a book with id "b1"
    // becomes chunk "b1-p3"; a unit with uid "u7" becomes "b1-u7" and also keeps its chapter and
    // uid.
    if (content->pages) {
        for (const BookPageText &p : *content->pages)
            chunks.append(BookChunk { id + QStringLiteral("-p%1").arg(p.page), p.page, p.text,
                                      std::nullopt, std::nullopt, std::nullopt });
    } else {
        for (const Unit &u : content->units)
            chunks.append(
                BookChunk { id + u'-' + u.uid, u.order, u.text, std::nullopt, u.chapterId, u.uid });
    }
    // One flat array with DiscussBooks::dim floats for each chunk, in chunk order. The zeros give
    // the file its proper size but carry no similarity, so a journey cannot expect a meaningful
    // ranking from them.
    const std::vector<float> vectors(size_t(chunks.size()) * DiscussBooks::dim, 0.0f);
    LocalBookStore::VectorProgressSidecar sidecar;
    // Both counts equal the number of chunks, in agreement with the completed flag and with the
    // chunks and vectors written below.
    sidecar.completedChunks = chunks.size();
    sidecar.totalChunks = chunks.size();
    sidecar.chunkerVersion = QString::fromUtf16(LocalBookStore::CurrentChunkerVersion);
    sidecar.completed = true;
    // The chain stops at the first write that fails. The sidecar comes last, so it never declares
    // complete an index whose files were not written, and the store itself then confirms that it
    // accepts the result.
    return DiscussBooks::writeFile(LocalBookStore::chunksPath(id, model),
                                   BookChunk::listToJson(chunks))
        && DiscussBooks::writeFile(LocalBookStore::vectorsPath(id, model),
                                   BookIOActor::vectorBytes(vectors))
        && DiscussBooks::writeFile(LocalBookStore::vectorProgressPath(id, model),
                                   Json::toBytes(sidecar))
        && LocalBookStore::hasCurrentVectorIndex(id);
}

// ---- The library ------------------------------------------------------------------------

QModelIndex Journey::shelfRow(const QString &title, const QString &format) const
{
    const QAbstractItemModel *model = m_window->libraryView()->shelf()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // The shelf's model can hold rows that are not books; they must not match, nor be counted
        // by shelfCount().
        if (!LibraryShelfView::isBook(index))
            continue;
        // Titles must match exactly, including case, while the format below ignores case:
        // compare() returns 0 for equal texts, so a nonzero result skips the row.
        if (!title.isEmpty() && index.data(LibraryItemModel::TitleRole).toString() != title)
            continue;
        if (!format.isEmpty()
            && index.data(LibraryItemModel::FormatRole)
                   .toString()
                   .compare(format, Qt::CaseInsensitive))
            continue;
        // The first match wins, so two copies of a title cannot be told apart here. The index is
        // good only until the model changes: use it at once and look it up again after a wait.
        return index;
    }
    return {};
}

bool Journey::waitForBook(const QString &title, const QString &format, int timeoutMs) const
{
    // Looks the row up anew on each poll, because an import changes the model while the loop
    // spins.
    return folivo::waitInEventLoop([&] { return shelfRow(title, format).isValid(); }, timeoutMs);
}

int Journey::shelfCount() const
{
    const QAbstractItemModel *model = m_window->libraryView()->shelf()->model();
    int count = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        count += LibraryShelfView::isBook(model->index(row, 0)) ? 1 : 0;
    return count;
}

// Success means that a reader screen exists, not that the book is drawn; follow it with
// waitForReader(). With a reader already open, the final wait ends at once.
bool Journey::openFromShelf(const QString &title, const QString &format)
{
    const QModelIndex index = shelfRow(title, format);
    if (!index.isValid())
        return false;
    LibraryShelfView *shelf = m_window->libraryView()->shelf();
    shelf->scrollTo(index);
    // Taken after scrolling, because visualRect() is relative to the viewport and moves with the
    // scroll position.
    const QRect cell = shelf->visualRect(index);
    if (!shelf->viewport()->rect().intersects(cell))
        return false;
    // Item views receive the mouse on their viewport, and the cell's coordinates are the
    // viewport's too.
    click(shelf->viewport(), cell.center());
    return folivo::waitInEventLoop([this] { return reader() != nullptr; }, 5000);
}

QMenu *Journey::contextMenuOf(const QString &title, const QString &format)
{
    const QModelIndex index = shelfRow(title, format);
    if (!index.isValid())
        return nullptr;
    LibraryShelfView *shelf = m_window->libraryView()->shelf();
    shelf->scrollTo(index);
    const QPoint at = shelf->visualRect(index).center();
    // Sent directly, since a synthesized right press does not by itself bring the context menu
    // event that the platform would add. It carries the point twice, in viewport and in screen
    // coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, shelf->viewport()->mapToGlobal(at));
    QApplication::sendEvent(shelf->viewport(), &event);
    (void)folivo::waitInEventLoop([] { return openMenu() && openMenu()->isVisible(); }, 5000);
    // Null when no menu came up in time; the wait's own result is not needed.
    return openMenu();
}

// ---- The reader -------------------------------------------------------------------------

ReaderAreaView *Journey::reader() const { return m_window ? m_window->readerScreen() : nullptr; }

AccountSyncSettingsView *Journey::openStorageSettings(SettingsWindow **sheet)
{
    if (!chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")))
        return nullptr;
    SettingsWindow *shown = nullptr;
    if (!waitInEventLoop([&] { return (shown = window().settingsWindow()) && shown->isVisible(); }))
        return nullptr;
    // Set as soon as the window shows, so a caller can hold the settings window even when the
    // status check times out and the function returns null.
    if (sheet)
        *sheet = shown;
    click(shown->view()->sidebar()->row(SettingsPage::storage));
    AccountSyncSettingsView *view = nullptr;
    // Fetches the page on each poll: until the sidebar click has taken effect, another page may
    // stand there and the cast gives null.
    const auto ready = [&] {
        auto *page = qobject_cast<SettingsStoragePage *>(shown->view()->pageWidget());
        view = page ? page->view() : nullptr;
        return view && !view->model().isCheckingStatus();
    };
    // After a timeout view may be non-null with its check still running, so the wait's result
    // decides, not the pointer.
    return waitInEventLoop(ready, slowMs) ? view : nullptr;
}

bool Journey::waitForReader(int timeoutMs) const
{
    // For a reflowed book it is enough that the reader is ready and its cover gone; a PDF has to
    // pass the further conditions below.
    const auto shown = [this] {
        ReaderAreaView *view = reader();
        if (!view || !view->controller().isReaderReady() || view->cover()->isVisible())
            return false;
        if (!view->controller().isPdfBook())
            return true;
        // A PDF: its pages drawn, the toolbar naming the page, and the
        // search done reading the file (just after the first page).
        FitAwarePdfView *pdf = view->pdfReader() ? view->pdfReader()->pdfView() : nullptr;
        // A search model is awaited only where the search has services; without that exception the
        // wait would run to its limit for a reader that has none.
        const ReaderSearchController &search = view->controller().search();
        // An empty list of wanted renders alone could also mean that nothing was asked for yet, so
        // at least one cached render is required with it.
        return pdf && pdf->hasPages() && !pdf->isConcealed() && pdf->renderCache().count() > 0
            && pdf->wantedRenders().isEmpty() && shownPdfPage() > 0
            && (!search.services() || search.model());
    };
    (void)folivo::waitInEventLoop(
        [&] { return shown() || (reader() && !reader()->controller().failureText().isEmpty()); },
        timeoutMs);
    // The wait also ends early on a failure text, so the state is tested once more to tell a shown
    // book from a failed one.
    return shown();
}

QString Journey::shelfListing() const
{
    const QAbstractItemModel *model = m_window->libraryView()->shelf()->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (LibraryShelfView::isBook(index))
            rows.append(index.data(LibraryItemModel::TitleRole).toString() + QStringLiteral(" (")
                        + index.data(LibraryItemModel::FormatRole).toString() + u')');
    }
    return rows.join(QStringLiteral(", "));
}

int Journey::shownPdfPage() const
{
    ReaderAreaView *view = reader();
    if (!view || !view->pageButton()->isVisible())
        return 0;
    // For "3 / 12" the part before the slash is "3 ", trimmed to "3", giving 3. Text that is not a
    // number gives 0, the same as a hidden button.
    return view->pageButton()->text().section(QLatin1Char('/'), 0, 0).trimmed().toInt();
}

QString Journey::pageText() const
{
    ReaderAreaView *view = reader();
    if (!view)
        return {};
    if (view->controller().isPdfBook()) {
        const int page = shownPdfPage();
        if (page < 1)
            return {};
        // Reads the file through a document of its own, so the text does not depend on what the
        // view has loaded. The result is the whole page, including parts scrolled out of sight.
        QPdfDocument document;
        document.load(view->controller().pdfFilePath());
        // The toolbar counts from 1 and QPdfDocument from 0: page 3 on screen is index 2 here.
        return document.getAllText(page - 1).text().simplified();
    }
    // The script takes a text node whole when all its boxes are inside the view and tests it word
    // by word when only some are, so a paragraph running over two pages gives just its words on
    // this one. A script that fails or times out gives an empty string.
    return js(visibleTextScript).toString();
}

void Journey::press(int key, Qt::KeyboardModifiers modifiers)
{
    // With nothing focused the key goes to the main window, where shortcuts can still pick it up.
    QWidget *target = QApplication::focusWidget();
    QTest::keyClick(target ? target : m_window.get(), Qt::Key(key), modifiers);
}

QString Journey::focusName()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("nothing");
    return QString::fromLatin1(focus->metaObject()->className()) + QStringLiteral(" '")
        + focus->accessibleName() + u'\'';
}

// An invalid QVariant comes back when there is no reflowed page, when the wait runs out, and also
// when the script itself yields nothing, so a script should return a definite value if the
// difference matters.
QVariant Journey::js(const QString &script, int timeoutMs) const
{
    ReaderAreaView *view = reader();
    if (!view || !view->reflowReader())
        return {};
    struct Answer
    {
        QVariant value;
        // Kept apart from the value, because a script's valid answer may itself be an empty
        // QVariant.
        bool done = false;
    };
    // Shared, so an answer that comes after the wait gave up lands nowhere harmful.
    auto answer = std::make_shared<Answer>();
    // runJavaScript() returns at once and the result arrives through the event loop, so the wait
    // below has to spin it.
    view->reflowReader()->webView()->page()->runJavaScript(script, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    if (!folivo::waitInEventLoop([&] { return answer->done; }, timeoutMs))
        return {};
    return answer->value;
}

// ---- Finding and acting -------------------------------------------------------------------

QList<QWidget *> Journey::scope(QWidget *root) const
{
    if (root)
        return { root };
    // The main window comes first, so when a dialog has a control of the same name, the main
    // window's is found. Pass a root to search the dialog alone.
    QList<QWidget *> tops { m_window.get() };
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top != m_window.get() && top->isVisible())
            tops.append(top);
    }
    return tops;
}

QAbstractButton *Journey::button(const QString &name, QWidget *root) const
{
    for (QWidget *top : scope(root)) {
        for (QAbstractButton *b : top->findChildren<QAbstractButton *>()) {
            // Ampersands are stripped from the button's text but not from its accessible name or
            // from the name sought. Disabled buttons match too, and clicking one has no effect.
            if (b->isVisible() && (plain(b->text()) == name || b->accessibleName() == name))
                return b;
        }
    }
    return nullptr;
}

// The point is in the widget's own coordinates. A null point stands for the centre, and QPoint(0,
// 0) is null as well, so the very corner cannot be addressed.
void Journey::click(QWidget *widget, const QPoint &at)
{
    // A desktop's window manager makes the clicked window the active one;
    // under the test none does, and a field of an inactive window would not
    // take the keyboard. Popups take no activation of their own.
    QWidget *window = widget->window();
    // Activates only when no window of the application is active, so a click does not take
    // activation from a dialog that has it.
    if (!QApplication::activeWindow() && !(window->windowType() == Qt::Popup)) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                      at.isNull() ? widget->rect().center() : at);
}

// Reads the item without opening its menu, for checks of its text or state; null when the menu or
// the item is not found.
QAction *Journey::menuItem(const QString &menuName, const QString &itemText) const
{
    return actionNamed(m_window->menus()->menu(menuName), itemText);
}

bool Journey::chooseMenuItem(const QString &menuName, const QString &itemText)
{
    QMenu *menu = m_window->menus()->menu(menuName);
    if (!menu)
        return false;
    QMenuBar *bar = m_window->menuBar();
    click(bar, bar->actionGeometry(menu->menuAction()).center());
    if (!folivo::waitInEventLoop([menu] { return menu->isVisible(); }, 5000))
        return false;
    // Looked up once the menu is open, so that entries added or enabled on opening are seen, and
    // their geometry below is laid out.
    QAction *action = actionNamed(menu, itemText);
    if (!action || !action->isVisible() || !action->isEnabled()) {
        // An open popup would catch the clicks that follow, so it is closed before giving up.
        menu->close();
        return false;
    }
    click(menu, menu->actionGeometry(action).center());
    return folivo::waitInEventLoop([menu] { return !menu->isVisible(); }, 5000);
}

QWidget *Journey::shownWindow(const QString &title) const
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top != m_window.get() && top->isVisible() && top->windowTitle() == title)
            return top;
    }
    return nullptr;
}

// Null when no popup is open, and also when the active popup is something other than a menu.
QMenu *Journey::openMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

bool Journey::chooseInOpenMenu(const QString &itemText)
{
    QMenu *menu = openMenu();
    QAction *action = actionNamed(menu, itemText);
    // A missing menu ends here too, through the null action. The menu is left open on failure,
    // unlike in chooseMenuItem().
    if (!action || !action->isEnabled())
        return false;
    click(menu, menu->actionGeometry(action).center());
    return folivo::waitInEventLoop([menu] { return !menu->isVisible(); }, 5000);
}

QWidget *Journey::openRecentlyDeleted()
{
    click(window().libraryView()->topBar()->filterButton());
    // Taken after the click, which may be what creates the panel; a null panel makes the wait run
    // out and the function return null.
    LibraryFilterPanel *panel = window().libraryView()->filterPanel();
    if (!folivo::waitInEventLoop([panel] { return panel && panel->isVisible(); }, 5000))
        return nullptr;
    FilterCheckRow *item = nullptr;
    // Hidden rows are skipped, as a click on them would reach nothing.
    for (FilterCheckRow *row : panel->findChildren<FilterCheckRow *>()) {
        if (row->isVisible() && row->text() == QStringLiteral("Recently Deleted"))
            item = row;
    }
    if (!item)
        return nullptr;
    click(item);
    QWidget *shown = nullptr;
    (void)folivo::waitInEventLoop(
        [&] { return (shown = shownWindow(QStringLiteral("Recently Deleted"))); }, 5000);
    return shown;
}

void Journey::render(const QString &screen, QWidget *shown)
{
    QWidget *drawn = shown ? shown : m_window.get();
    // Journey "formats" with screen "Epub Page" gives "formats-epub-page", and the files end in
    // -light.png and -dark.png.
    const QString name = (m_name + u'-' + screen).toLower().replace(u' ', u'-');
    Defaults &defaults = root().defaults();
    // Kept and written back at the end, so the journey continues with the appearance setting it
    // had; the last line does not wait for the window to follow.
    const QString before = defaults.string(DesignKeys::appearance.name);
    const QDir out(QStringLiteral(FOLIVO_RENDER_DIR "/journeys"));
    out.mkpath(QStringLiteral("."));
    for (const bool dark : { false, true }) {
        defaults.setValue(DesignKeys::appearance.name,
                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
        (void)folivo::waitInEventLoop([&] { return root().appearance().isDark() == dark; }, 5000);
        // Wait until the window as drawn has taken the appearance (its top
        // band; a PDF's pages keep their paper).
        QImage image;
        (void)folivo::waitInEventLoop(
            [&] {
                // The image judged is the image saved. If the window does not take the appearance
                // in time, the last grab is written anyway and nothing fails.
                image = drawn->grab().toImage();
                // Looks at the top 40 pixel rows only and splits light from dark at a mean
                // lightness of 0.5.
                const double top = lightness(image.copy(0, 0, image.width(), 40));
                return dark ? top < 0.5 : top > 0.5;
            },
            5000);
        image.save(out.filePath(
            name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }
    defaults.setValue(DesignKeys::appearance.name, before);
}

bool Journey::dialogSettled(QWidget *window)
{
    // A window with no dialog host gives false at once, without waiting, so the host must exist
    // before the call. The fade counts as over when the dialog view carries no graphics effect.
    auto *host = window->findChild<LivoDialogHost *>();
    return host && folivo::waitInEventLoop([host] {
               return host->dialogView() && host->dialogView()->isVisible()
                   && !host->dialogView()->graphicsEffect();
           });
}

} // namespace folivo
