#pragma once

#include "import/ImportWindowHost.h"

#include <QMainWindow>

namespace folivo {

// The main window: it hosts the library or the reader of one book.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Lets the window take in books: files dropped on it, the open panel
    // ("Import Books…", the Open shortcut), the import review and the
    // duplicate notice.
    ImportWindowHost *hostImport(const ImportWindowHost::Services &services);
    ImportWindowHost *importHost() const { return m_importHost; }

private:
    ImportWindowHost *m_importHost = nullptr;
};

} // namespace folivo
