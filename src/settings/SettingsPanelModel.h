#pragma once

#include "settings/SettingsPage.h"

#include <QObject>

#include <optional>

namespace folivo {

class SessionStore;
class SettingsRouter;

// What the settings panel shows, worked out from the router's `tab` and the
// session's sign-in state each time either changes. The effective page is
// never written back to `tab`: a page asked for while unavailable shows as
// soon as it becomes available (signing in with the panel open), unless the
// user picked another row meanwhile. Main thread.
class SettingsPanelModel : public QObject
{
    Q_OBJECT
public:
    SettingsPanelModel(SettingsRouter &router, SessionStore &session, QObject *parent = nullptr);

    // The page a tab shows in a sign-in state: the page with that raw value
    // when it is available, else Account. Cloud Storage, which has no
    // sidebar row, is available to a signed-in user.
    static SettingsPage effectivePage(int tab, bool isSignedIn);

    SettingsPage effectivePage() const;
    QList<SettingsPage> visiblePages() const;
    // The highlighted sidebar row: the effective page, none while it has no row.
    std::optional<SettingsPage> selectedRow() const;
    bool isSignedIn() const;

    // A sidebar row picked: the router's tab becomes its raw value.
    void select(SettingsPage page);

Q_SIGNALS:
    // The effective page, the visible pages or the selected row may differ.
    void changed();

private:
    SettingsRouter &m_router;
    SessionStore &m_session;
};

} // namespace folivo
