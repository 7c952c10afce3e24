#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/ReflowScreenRegistry.h"

#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class AskMenuModel;

// The screens of a paging reflowed book in the ask menu: loads the screens
// around the current one from the reader, marks the current one, and lets
// the user choose up to ten for the menu's draft. Without screens (no
// paging reader) it says the feature needs page-turning mode.
class ReflowScreenPicker : public QWidget
{
    Q_OBJECT
public:
    ReflowScreenPicker(DesignContext design, AskMenuModel &menu, QWidget *parent = nullptr);

    bool loaded() const { return m_loaded; }
    const std::optional<ReflowScreensSnapshot> &snapshot() const { return m_snapshot; }
    // The row of a screen, when shown.
    QWidget *row(int screenId) const;
    QScrollArea *list() const { return m_list; }
    QLabel *unavailableLabel() const { return m_unavailable; }

Q_SIGNALS:
    void loadFinished();

private:
    void load();
    void finishLoad(std::optional<ReflowScreensSnapshot> snapshot);
    void rebuild();
    void syncRows();

    DesignContext m_design;
    AskMenuModel &m_menu;
    QVBoxLayout *m_column;
    QWidget *m_spinner;
    QScrollArea *m_list;
    QLabel *m_hint;
    QLabel *m_unavailable;
    std::optional<ReflowScreensSnapshot> m_snapshot;
    bool m_loaded = false;
    QHash<int, QWidget *> m_rows;
};

} // namespace folivo
