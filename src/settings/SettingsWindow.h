#pragma once

#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPage.h"

#include <QDialog>
#include <QWidget>

class QScrollArea;

namespace folivo {

class LivoButton;
class SettingsPanelModel;
class SettingsSidebar;

// The panel's content: the sidebar, a thin divider and the effective page in
// a scroll view padded by 20 points. A change of page builds a fresh scroll
// view, which starts at the top; the page itself is built afresh too.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    SettingsView(const SettingsEnvironment &environment, SettingsPanelModel &model,
                 QWidget *parent = nullptr);

    SettingsSidebar *sidebar() const { return m_sidebar; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The page on screen and its widget.
    SettingsPage shownPage() const { return m_shown; }
    QWidget *pageWidget() const { return m_page; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void showPage(SettingsPage page);

    SettingsEnvironment m_environment;
    SettingsPanelModel &m_model;
    SettingsSidebar *m_sidebar;
    QWidget *m_divider;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_page = nullptr;
    SettingsPage m_shown = SettingsPage::account;
    bool m_built = false;
};

// The settings panel as a window-modal sheet of 560 by 560 over its main
// window: a header with the title "Settings" and a close button above the
// panel's view. The router drives it: the host opens it while `isPresented`
// is true, and closing it in any way sets `isPresented` to false. Dialogs
// raised through the dialog centre while it is up show over it.
class SettingsWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr QSize sheetSize { 560, 560 };

    SettingsWindow(const SettingsEnvironment &environment, QWidget *parent);
    ~SettingsWindow() override;

    SettingsView *view() const { return m_view; }
    SettingsPanelModel &model() const { return *m_model; }
    LivoButton *closeButton() const { return m_close; }

protected:
    void done(int result) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsEnvironment m_environment;
    SettingsPanelModel *m_model;
    SettingsView *m_view;
    LivoButton *m_close;
};

} // namespace folivo
