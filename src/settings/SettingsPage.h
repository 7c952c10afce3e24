#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// The pages of the settings panel. The raw values are fixed: openers of the
// panel pass them as the requested tab and the sidebar rows carry them in
// their identifiers, so they are never renumbered.
enum class SettingsPage : int {
    account = 0,
    appearance = 2,
    storage = 3,
    memory = 4,
    about = 5,
    privacy = 6,
    notifications = 7,
    digest = 8,
    cloudSpace = 10,
};

namespace SettingsPages {

// Every page, in raw-value order.
QList<SettingsPage> allCases();
// The page with that raw value; none for an integer that names no page.
std::optional<SettingsPage> fromRawValue(int raw);
inline int rawValue(SettingsPage page) { return static_cast<int>(page); }
// The page's title, translated ("Account", "Storage & Sync", ...).
QString title(SettingsPage page);
// The icon's symbol name (Storage & Sync and Cloud Storage share one).
QString icon(SettingsPage page);
// The sidebar's rows in their fixed order; Cloud Storage has none.
QList<SettingsPage> sidebarOrder();
// Pages only a signed-in user sees: Digest and Cloud Storage.
bool requiresSignIn(SettingsPage page);
// The sidebar's rows for a sign-in state.
QList<SettingsPage> visiblePages(bool isSignedIn);

} // namespace SettingsPages

} // namespace folivo
