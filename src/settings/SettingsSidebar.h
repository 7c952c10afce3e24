#pragma once

#include "design/DesignContext.h"
#include "settings/SettingsPage.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace folivo {

class UpdateChecker;

// One row of the settings sidebar: the page's icon and title in the row
// colour (the skin's soft accent when selected, grey otherwise), an accent
// tint behind the selected row, a lighter one under the pointer, and on the
// About row a dot while a newer version exists. Its accessibility
// identifier (QAccessible::UserText) is "settings-tab-" and the raw value.
class SettingsSidebarRow : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsSidebarRow(DesignContext design, UpdateChecker &updates, SettingsPage page,
                       QWidget *parent = nullptr);

    SettingsPage page() const { return m_page; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hovered; }
    bool showsUpdateDot() const;
    QString identifier() const;

    // Colours as drawn now.
    QColor rowColor() const;
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont(qreal scale = 1) const;
    // The title's font scale and lines at a label width: two lines at most,
    // shrinking down to 80 % before it is cut short.
    qreal fittedScale(qreal textWidth) const;
    qreal textWidth(int rowWidth) const;

    DesignContext m_design;
    UpdateChecker &m_updates;
    SettingsPage m_page;
    bool m_selected = false;
    bool m_hovered = false;
};

// The left column of the settings panel: one row per visible page, in
// sidebar order. A click, or the Up and Down keys, select a page.
class SettingsSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 188;

    SettingsSidebar(DesignContext design, UpdateChecker &updates, QWidget *parent = nullptr);

    // Rebuilds the rows when the pages differ; marks the selected one.
    void setPages(const QList<SettingsPage> &pages, std::optional<SettingsPage> selection);
    QList<SettingsSidebarRow *> rows() const { return m_rows; }
    SettingsSidebarRow *row(SettingsPage page) const;

Q_SIGNALS:
    // A row was picked (never for the row already selected).
    void pageSelected(SettingsPage page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void pick(SettingsPage page);
    void step(SettingsSidebarRow *from, int delta);

    DesignContext m_design;
    UpdateChecker &m_updates;
    QVBoxLayout *m_layout;
    QList<SettingsPage> m_pages;
    QList<SettingsSidebarRow *> m_rows;
    std::optional<SettingsPage> m_selection;
};

} // namespace folivo
