#pragma once

#include "app/ReaderCommands.h"

#include <QHash>
#include <QObject>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;

namespace folivo {

// The window's menus, bound to the application's commands: File, Edit,
// View, Read and Help with the commands' titles and shortcuts; enabled and
// checked states follow the commands whenever they change.
class AppMenuBar : public QObject
{
    Q_OBJECT
public:
    AppMenuBar(QMenuBar *bar, ReaderCommands &commands, QObject *parent = nullptr);

    QAction *action(ReaderCommands::Item item) const { return m_actions.value(item); }
    QMenu *menu(const QString &objectName) const;
    QList<QAction *> displayChoices() const { return m_display; }
    QList<QAction *> progressChoices() const { return m_progress; }
    // Every bound shortcut with its title, in menu order (the shortcuts window).
    QList<QPair<QString, QKeySequence>> shortcuts() const;

private:
    QAction *add(QMenu *menu, ReaderCommands::Item item);
    QMenu *addMenu(const QString &title, const QString &name);
    void sync();

    QMenuBar *m_bar;
    ReaderCommands &m_commands;
    QHash<ReaderCommands::Item, QAction *> m_actions;
    QList<QMenu *> m_menus;
    QList<QAction *> m_display;
    QList<QAction *> m_progress;
    QList<QAction *> m_appearance;
};

} // namespace folivo
