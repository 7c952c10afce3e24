/*
 * Derives the panel's page, rows and highlight on demand from the router's tab and the session's
 * sign-in state. Nothing is cached: a change in either source is forwarded as changed, and
 * listeners ask again. Picking a row goes the other way, into the router, whose tabChanged signal
 * leads back here.
 */
#include "settings/SettingsPanelModel.h"

#include "account/SessionStore.h"
#include "settings/SettingsRouter.h"

namespace folivo {

SettingsPanelModel::SettingsPanelModel(SettingsRouter &router, SessionStore &session,
                                       QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_session(session)
{
    connect(&router, &SettingsRouter::tabChanged, this, &SettingsPanelModel::changed);
    connect(&session, &SessionStore::isSignedInChanged, this, &SettingsPanelModel::changed);
}

SettingsPage SettingsPanelModel::effectivePage(int tab, bool isSignedIn)
{
    const SettingsPage asked = SettingsPages::fromRawValue(tab).value_or(SettingsPage::account);
    // Handled apart because the page has no sidebar row, so the visibility test below would turn
    // it down even for a signed-in user. Tab 10 gives Cloud Storage signed in and Account signed
    // out; tab 8 follows the same pattern through that test.
    if (asked == SettingsPage::cloudSpace)
        return isSignedIn ? asked : SettingsPage::account;
    if (SettingsPages::visiblePages(isSignedIn).contains(asked))
        return asked;
    return SettingsPage::account;
}

SettingsPage SettingsPanelModel::effectivePage() const
{
    return effectivePage(m_router.tab(), isSignedIn());
}

QList<SettingsPage> SettingsPanelModel::visiblePages() const
{
    return SettingsPages::visiblePages(isSignedIn());
}

std::optional<SettingsPage> SettingsPanelModel::selectedRow() const
{
    const SettingsPage page = effectivePage();
    if (!SettingsPages::sidebarOrder().contains(page))
        return std::nullopt;
    return page;
}

bool SettingsPanelModel::isSignedIn() const { return m_session.isSignedIn(); }

void SettingsPanelModel::select(SettingsPage page)
{
    m_router.setTab(SettingsPages::rawValue(page));
}

} // namespace folivo
