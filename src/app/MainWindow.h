#pragma once

#include <QMainWindow>

namespace folivo {

// The main window: it hosts the library or the reader of one book.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace folivo
