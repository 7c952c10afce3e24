#pragma once

#include <QMainWindow>

namespace folivo {

class AppServices;

// The main window: it hosts the library or the reader of one book. It follows
// the design's skin and appearance and hosts the dialogs of the dialog centre.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppServices &services, QWidget *parent = nullptr);
};

} // namespace folivo
