#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QStackedWidget;

namespace folivo {

class AppServices;
class ImportWindowHost;
class ReaderAreaView;
class ReaderScreenServices;

// The main window: it hosts the library or the reader of one book. It follows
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

    // Shows the reader screen of the book in place of the library; its Back
    // returns to the library. The screen shown, or none.
    ReaderAreaView *openBook(const QString &bookId);
    ReaderAreaView *readerScreen() const;

private:
    void hostImport(AppServices &services);
    void closeBook();

    AppServices &m_services;
    QWidget *m_library = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::unique_ptr<ReaderScreenServices> m_readers;
    QPointer<ReaderAreaView> m_reader;
    ImportWindowHost *m_importHost = nullptr;
};

} // namespace folivo
