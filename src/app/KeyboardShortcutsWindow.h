#pragma once

#include "design/DesignContext.h"

#include <QKeySequence>
#include <QList>
#include <QWidget>

class QTreeWidget;

namespace folivo {

// The "Keyboard Shortcuts" window: every shortcut the menus bind, with its
// command, as the desktop writes it.
class KeyboardShortcutsWindow : public QWidget
{
    Q_OBJECT
public:
    KeyboardShortcutsWindow(DesignContext design,
                            const QList<QPair<QString, QKeySequence>> &shortcuts,
                            QWidget *parent = nullptr);

    QTreeWidget *list() const { return m_list; }

private:
    QTreeWidget *m_list;
};

} // namespace folivo
