#include "app/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Folivo"));
    setMinimumSize(1000, 600);
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainContent"));
    auto *layout = new QVBoxLayout(content);
    layout->addStretch(1);
    auto *placeholder = new QLabel(tr("Library"), content);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    layout->addStretch(1);
    setCentralWidget(content);
}

ImportWindowHost *MainWindow::hostImport(const ImportWindowHost::Services &services)
{
    if (m_importHost)
        return m_importHost;
    QWidget *content = centralWidget();
    m_importHost = new ImportWindowHost(this, content, services);

    auto *importAction = new QAction(tr("Import Books…"), this);
    importAction->setShortcut(QKeySequence::Open);
    connect(importAction, &QAction::triggered, m_importHost, &ImportWindowHost::openPanel);
    addAction(importAction);

    auto *button = new QPushButton(tr("Import Books…"), content);
    button->setObjectName(QStringLiteral("importBooksButton"));
    button->setAccessibleName(tr("Import Books"));
    connect(button, &QPushButton::clicked, m_importHost, &ImportWindowHost::openPanel);
    auto *layout = static_cast<QVBoxLayout *>(content->layout());
    layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
    return m_importHost;
}

} // namespace folivo
