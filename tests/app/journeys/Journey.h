#pragma once

#include "DiscussRoutes.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QMenu;
class QAction;
class QTimer;

namespace folivo {

class AccountSyncSettingsView;
class AppServices;
class MainWindow;
class ReaderAreaView;
class SettingsWindow;

// One person's session with the application as it ships: the composition
// root the program builds (over a home of its own, talking to the service
// double) and the real main window, shown on the test's display. The helpers
// act and read as a person does: clicks and keys on what is on screen, the
// texts of widgets, the text of the page the reader shows.
//
//   Journey journey(QStringLiteral("formats"));
//   QVERIFY(journey.start());
//   journey.launchWith({ file });               // "folivo file"
//   QVERIFY(journey.waitForBook(title));
//   QVERIFY(journey.openFromShelf(title));
//   QVERIFY(journey.waitForReader());
//   QVERIFY(journey.pageText().contains(sentence));
//
// The clock is the system's: a person's waits are real, and each wait here
// is bounded.
class Journey
{
public:
    // How long an import or an opening may take on a busy machine.
    static constexpr int slowMs = 45000;

    explicit Journey(QString name);
    ~Journey();
    Journey(const Journey &) = delete;
    Journey &operator=(const Journey &) = delete;

    // Builds the root and the window over the journey's home, as a user
    // signed in to an account of the service double (terms and AI data
    // sharing agreed to) finds it; shows the window and waits until the
    // launch cover has gone and the one-time notices are acknowledged.
    bool start();
    // Closes the window as its close button does, then lets the root go.
    void closeWindow();
    // File > Quit, then lets the root go.
    void quit();
    // A new launch on the same home.
    bool restart();

    MainWindow &window() const { return *m_window; }
    AppServices &root() const { return m_services->root(); }
    ServiceDouble &service() { return m_service; }
    DiscussServiceState &discussion() { return *m_discussion; }
    QString homePath() const { return m_home.path(); }

    // A launch's arguments ("folivo a.epub b.pdf"). The question whether to
    // digest new files is answered "Not Now" whenever it shows: the books
    // are read on this device.
    void launchWith(const QStringList &files);
    // From now on the question whether to digest new files is answered by
    // digesting them (true) or "Not Now" (false, the default).
    void answerDigestQuestion(bool digest) { m_digestNewFiles = digest; }
    // Before start(): the launch's cloud notice and the question whether to
    // digest new files are left for the journey to answer.
    void leaveQuestions() { m_leaveQuestions = true; }
    // Before start(): the bus of the desktop's notification service (a
    // PrivateBus's address); none: the session bus.
    void useNotificationBus(const QString &address) { m_notificationBus = address; }

    // The session ends under the window (its token is gone).
    void signOut();
    // The listed book of the format digested, its index on this device, as
    // the service's processing leaves it (no road of the application
    // brings one yet); false when it could not be written.
    bool digest(const QString &format);

    // ---- The library ------------------------------------------------------------------
    // The shelf's row of the book with this title (and format, as the cell
    // tells it: "EPUB", "PDF", ...); invalid when not listed. An empty
    // title: any book of the format.
    QModelIndex shelfRow(const QString &title, const QString &format = QString()) const;
    bool waitForBook(const QString &title, const QString &format = QString(),
                     int timeoutMs = slowMs) const;
    // The number of books listed.
    int shelfCount() const;
    // "Title (FORMAT), ...": what the shelf lists, for failure messages.
    QString shelfListing() const;
    // Filter & Sort, then its "Recently Deleted": the window it opens (none
    // when it did not open).
    QWidget *openRecentlyDeleted();
    // Clicks the book's cell; then the reader opens.
    bool openFromShelf(const QString &title, const QString &format = QString());
    // Right-clicks the book's cell; the menu that opened.
    QMenu *contextMenuOf(const QString &title, const QString &format = QString());

    // ---- The reader -------------------------------------------------------------------
    ReaderAreaView *reader() const;
    // Waits until the book is shown (the opening cover gone); false when it
    // shows its failure or is still on its cover after `timeoutMs`.
    bool waitForReader(int timeoutMs = slowMs) const;
    // Settings opened from the File menu and Storage & Sync chosen in its
    // sidebar; the page's view once it has checked the status, else nothing.
    AccountSyncSettingsView *openStorageSettings(SettingsWindow **sheet = nullptr);
    // The text of the page on screen: the visible text of the reflowed page,
    // or the text of the PDF page the toolbar names, white space folded.
    QString pageText() const;
    // The PDF page the toolbar names ("3 / 12": 3); 0 when it names none.
    int shownPdfPage() const;
    // A key as the keyboard sends it, to whatever has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // What has the keyboard ("QTextEdit 'Discussion input box'"), for messages.
    static QString focusName();
    // Runs a script in the reflowed page and waits for its result.
    QVariant js(const QString &script, int timeoutMs = 15000) const;

    // ---- Finding and acting ---------------------------------------------------------------
    // A shown button whose text or accessible name is `name`, within `root`
    // (none: the window), else within any top-level window.
    QAbstractButton *button(const QString &name, QWidget *root = nullptr) const;
    // A shown widget of type T whose accessible name is `name`.
    template <typename T = QWidget> T *named(const QString &name, QWidget *root = nullptr) const
    {
        for (QWidget *top : scope(root)) {
            for (T *w : top->findChildren<T *>()) {
                if (w->isVisible() && w->accessibleName() == name)
                    return w;
            }
        }
        return nullptr;
    }
    static void click(QWidget *widget, const QPoint &at = QPoint());
    // Chooses the item of a menu of the menu bar as the pointer does
    // ("menu-file", "Import Books…"): opens the menu, clicks the item.
    bool chooseMenuItem(const QString &menuName, const QString &itemText);
    QAction *menuItem(const QString &menuName, const QString &itemText) const;
    // The top-level window shown with this title, other than the main window.
    QWidget *shownWindow(const QString &title) const;
    // The open popup menu, if any.
    static QMenu *openMenu();
    // The dialog of the window (the dialog centre's) is up and its fade-in
    // over, so that it is drawn as the user sees it.
    static bool dialogSettled(QWidget *window);
    // Chooses the item of the open popup menu.
    static bool chooseInOpenMenu(const QString &itemText);

    // Writes the window (or `shown`, another window) as drawn, light then
    // dark, under ui-renders/journeys/.
    void render(const QString &screen, QWidget *shown = nullptr);

private:
    QList<QWidget *> scope(QWidget *root) const;
    void build();
    // Lets go of the window, then of the root.
    void letGo();

    QString m_name;
    ServiceDouble m_service;
    std::shared_ptr<DiscussServiceState> m_discussion;
    TestHome m_home;
    // The desktop's credential store outlives a launch, as the keyring does.
    std::shared_ptr<KeychainMemoryBackend> m_keychain;
    // The signed-in session every launch starts with.
    QString m_userId;
    QString m_token;
    QString m_deviceId;
    QString m_notificationBus;
    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<QTimer> m_answerer;
    bool m_answered = false;
    bool m_digestNewFiles = false;
    bool m_leaveQuestions = false;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace folivo
