#pragma once

#include "design/DesignContext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace folivo {

// One row of the shortcuts card: an icon, what the keys do, and the keys as
// the key caps show them ("or" and "/" between caps are words, not keys).
struct ShortcutItem
{
    QString symbol;
    QString description;
    QStringList keys;
};

struct ShortcutGroup
{
    QString name;
    QList<ShortcutItem> items;
};

// A key drawn as a key cap: the text as it stands, on a small rounded cap
// with a shadow below it.
class KeyCap : public QWidget
{
    Q_OBJECT
public:
    KeyCap(DesignContext design, const QString &key, QWidget *parent = nullptr);
    QString key() const { return m_key; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QString m_key;
};

// The "Keyboard Shortcuts" window: a read-only reference card of the
// application's shortcuts in three groups, each row with its icon, its
// description and its keys drawn as key caps. "Done" and Escape close it.
// The keys are this desktop's: Ctrl, Alt and Shift as the menus bind them.
class KeyboardShortcutsWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int preferredHeight = 580;

    explicit KeyboardShortcutsWindow(DesignContext design, QWidget *parent = nullptr);
    QSize sizeHint() const override;

    // The fixed table, in display order, with the English texts (the window
    // shows them translated; the key caps are shown as they stand).
    static const QList<ShortcutGroup> &groups();
    // "or" and "/" stand between key caps as words.
    static bool isSeparator(const QString &key);

    QPushButton *doneButton() const { return m_done; }
    // The key caps of the row with this (English) description, in order, as
    // shown: caps by their key, separators by their translated word.
    QStringList shownKeys(const QString &description) const;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    DesignContext m_design;
    QPushButton *m_done = nullptr;
};

} // namespace folivo
