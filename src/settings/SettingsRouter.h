#pragma once

#include <QObject>

namespace folivo {

// The one switch through which any part of the application shows or hides
// the settings panel and chooses its page. `tab` lives in memory only; an
// opener sets it before presenting, so the panel's first drawing already
// shows the requested page. Main thread.
class SettingsRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY presentedChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
public:
    explicit SettingsRouter(QObject *parent = nullptr);

    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    int tab() const { return m_tab; }
    void setTab(int tab);

    // Sets the page, then presents the panel.
    void open(int tab);
    // Signing out: the panel closes and the next opening starts on its first page.
    void resetForSignOut();

Q_SIGNALS:
    void presentedChanged(bool presented);
    void tabChanged(int tab);

private:
    bool m_presented = false;
    int m_tab = 0;
};

} // namespace folivo
