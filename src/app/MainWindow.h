#pragma once

#include "library/view/LibraryLaunchCover.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QStackedWidget;

namespace folivo {

class AppServices;
class CoverImageCache;
class ImportWindowHost;
class LibraryController;
class LibraryLaunchHold;
class LibraryView;
class ReaderAreaView;
class ReaderScreenServices;

// The main window: it hosts the library or the reader of one book; at start
// the launch cover stands over it until the first covers are warm. It follows
// the design's skin and appearance, hosts the dialogs of the dialog centre and
// takes in books: files dropped on it, the open panel ("Import Books…", the
// Open shortcut), the import review and the duplicate notice.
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

private:
    void placeLibrary(AppServices &services);
    void hostImport(AppServices &services);
    void showLaunchCover(AppServices &services);
    void closeBook();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    AppServices &m_services;
    QWidget *m_library = nullptr;
    std::unique_ptr<CoverImageCache> m_covers;
    std::unique_ptr<LibraryController> m_libraryController;
    LibraryView *m_libraryView = nullptr;
    QPointer<LibraryLaunchCover> m_launchCover;
    LibraryLaunchHold *m_launchHold = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::unique_ptr<ReaderScreenServices> m_readers;
    QPointer<ReaderAreaView> m_reader;
    ImportWindowHost *m_importHost = nullptr;
};

} // namespace folivo
