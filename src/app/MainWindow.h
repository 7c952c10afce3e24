#pragma once

#include "library/view/LibraryLaunchCover.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <memory>

class QDialog;
class QStackedWidget;

namespace folivo {

class AppLaunch;
class AppServices;
class SearchInputDevice;
class CoverImageCache;
class ImportFailureBanner;
class ImportWindowHost;
class LibraryController;
class AppMenuBar;
class KeyboardShortcutsWindow;
class LibraryView;
class NotificationPrimerModifier;
class LibrarySearchPanel;
class OpenedFileImporter;
class ReaderCommands;
class TongduConfirmDialogModifier;
class WelcomeGateModel;
class SettingsWindow;
class UpdatePromptHost;
class WindowPromptOwnership;
class ReaderAreaController;
class ReaderAreaView;
class ReaderScreenServices;

// The main window: it hosts the library or the reader of one book; at start
// the launch cover stands over it until the first covers are warm. It follows
// the design's skin and appearance, hosts the dialogs of the dialog centre and
// takes in books: files dropped on it, the open panel ("Import Books…", the
// Open shortcut), the import review and the duplicate notice.
class AccountScreens;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppServices &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    ImportWindowHost *importHost() const { return m_importHost; }
    LibraryController &libraryController() const { return *m_libraryController; }
    LibraryView *libraryView() const { return m_libraryView; }
    CoverImageCache &covers() const { return *m_covers; }
    // The cover shown over the window while the application starts; gone
    // (nullptr) once its hold has ended and it has faded out.
    LibraryLaunchCover *launchCover() const { return m_launchCover; }

    // Shows the reader screen of the book in place of the library; its Back
    // returns to the library. The screen shown, or none.
    ReaderAreaView *openBook(const QString &bookId);
    ReaderAreaView *readerScreen() const;

    // A launch's arguments (this one's, or a later launch's handed over):
    // files go to the router, whose window claims and imports them; in-app
    // links go to the book on screen; what was refused is said in the
    // window's banner.
    void routeLaunch(const QStringList &arguments, const QString &workingDirectory);

    // Posted (no object) when a cloud-processing failure is brought back to
    // be shown: the window returns to the library.
    static inline const QString openFailureLibrary = QStringLiteral("folivo.openFailureLibrary");

    // The library asked to show a book it holds: any open book closes, the
    // shelf goes back to all books and the book is scrolled to.
    void revealInLibrary(const QString &bookId);
    // The window's launch task and signed-in handler.
    AppLaunch &launch() const { return *m_launch; }

    // The menus and the commands they run for this window.
    ReaderCommands &commands() const { return *m_commands; }
    AppMenuBar *menus() const { return m_menus; }
    // The "Keyboard Shortcuts" window, once the Help menu opened it.
    KeyboardShortcutsWindow *shortcutsWindow() const;
    // What the window shows first (the launch cover, then its content).
    WelcomeGateModel &gate() const { return *m_gate; }
    // The sign-in flow, consent gate and sign-in sheet of this window.
    AccountScreens &accountScreens() const { return *m_accountScreens; }
    WindowPromptOwnership &prompts() const { return *m_prompts; }
    UpdatePromptHost &updatePrompts() const { return *m_updatePrompts; }
    // The library's search, while it is shown.
    LibrarySearchPanel *librarySearchPanel() const;
    // Opens the Recently Deleted sheet over the window (the library menu's
    // item, the deletion notice's "View"), or brings the open one forward.
    void showRecentlyDeleted();
    // The Recently Deleted sheet while it is open.
    QDialog *recentlyDeletedSheet() const;
    // The offer to turn notifications on, over the library.
    NotificationPrimerModifier *notificationPrimer() const { return m_primer; }
    // The settings panel while the router presents it over this window.
    SettingsWindow *settingsWindow() const;
    // The required services left empty in what this window and its root
    // filled ("LibraryController.search", ...); empty when all are set.
    QStringList unsetServices() const;

private:
    void placeLibrary(AppServices &services);
    void hostImport(AppServices &services);
    void showLaunchCover(AppServices &services);
    void dismissLaunchCover();
    void buildMenus(AppServices &services);
    void hostLibrarySearch(AppServices &services);
    // Shows the settings panel while the router presents it, over the
    // window that owns the application-wide prompts.
    void hostSettings(AppServices &services);
    void hostUpdates(AppServices &services);
    // Opens a clicked notification's book; lays the primer over the library.
    void hostNotifications(AppServices &services);
    void syncCommandProxies();
    void closeBook();
    // The alert that offers the open book's position from another device.
    void presentRemoteProgress(ReaderAreaController *controller);
    void returnToLibrary();
    void updateTitle();
    // Leaves the open book as Back does (its position saved and recorded
    // for sync); the screen stays until it is closed.
    void leaveReader();
    // Keeps the window's size and place for the next launch.
    void keepGeometry();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    AppServices &m_services;
    QWidget *m_library = nullptr;
    std::unique_ptr<CoverImageCache> m_covers;
    std::unique_ptr<LibraryController> m_libraryController;
    LibraryView *m_libraryView = nullptr;
    QPointer<LibraryLaunchCover> m_launchCover;
    WelcomeGateModel *m_gate = nullptr;
    WindowPromptOwnership *m_prompts = nullptr;
    UpdatePromptHost *m_updatePrompts = nullptr;
    std::unique_ptr<ReaderCommands> m_commands;
    AppMenuBar *m_menus = nullptr;
    QPointer<KeyboardShortcutsWindow> m_shortcuts;
    OpenedFileImporter *m_opened = nullptr;
    TongduConfirmDialogModifier *m_digestConfirm = nullptr;
    QPointer<LibrarySearchPanel> m_searchPanel;
    std::unique_ptr<SearchInputDevice> m_searchDevice;
    QStackedWidget *m_pages = nullptr;
    std::unique_ptr<ReaderScreenServices> m_readers;
    QPointer<ReaderAreaView> m_reader;
    // The offer of the open book's position, while it is the centre's dialog.
    QUuid m_remoteProgressDialog;
    QPointer<QDialog> m_recentlyDeleted;
    QPointer<SettingsWindow> m_settings;
    QStringList m_unsetServices;
    bool m_focusPlaced = false;
    ImportWindowHost *m_importHost = nullptr;
    ImportFailureBanner *m_banner = nullptr;
    AppLaunch *m_launch = nullptr;
    AccountScreens *m_accountScreens = nullptr;
    NotificationPrimerModifier *m_primer = nullptr;
    quint64 m_titleGeneration = 0;
};

} // namespace folivo
