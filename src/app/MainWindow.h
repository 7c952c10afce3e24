#pragma once

#include <QMainWindow>

namespace folivo {

class AppServices;
class ImportWindowHost;

// The main window: it hosts the library or the reader of one book. It follows
// the design's skin and appearance, hosts the dialogs of the dialog centre and
// takes in books: files dropped on it, the open panel ("Import Books…", the
// Open shortcut), the import review and the duplicate notice.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppServices &services, QWidget *parent = nullptr);

    ImportWindowHost *importHost() const { return m_importHost; }

private:
    void hostImport(AppServices &services);

    ImportWindowHost *m_importHost = nullptr;
};

} // namespace folivo
