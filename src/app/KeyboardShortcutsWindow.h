#pragma once

#include "design/DesignContext.h"

#include <QKeySequence>
#include <QList>
#include <QWidget>

class QPushButton;
class QTreeWidget;

namespace folivo {

// The "Keyboard Shortcuts" window: every shortcut the menus bind, with its
// command, as the desktop writes it, then the reader's page keys. "Done" and
// Escape close it.
class KeyboardShortcutsWindow : public QWidget
{
    Q_OBJECT
public:
    KeyboardShortcutsWindow(DesignContext design,
                            const QList<QPair<QString, QKeySequence>> &shortcuts,
                            QWidget *parent = nullptr);

    // The rows of the keys that turn pages: the command and its keys.
    static QList<QPair<QString, QString>> pageKeys();

    QTreeWidget *list() const { return m_list; }
    QPushButton *doneButton() const { return m_done; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTreeWidget *m_list;
    QPushButton *m_done = nullptr;
};

} // namespace folivo
