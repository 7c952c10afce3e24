/*
 * Holds the settings panel's open state and tab number, and signals either one only when its value
 * differs, so setting the same value again does nothing.
 */
#include "settings/SettingsRouter.h"

namespace folivo {

SettingsRouter::SettingsRouter(QObject *parent)
    : QObject(parent)
{
}

void SettingsRouter::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
}

void SettingsRouter::setTab(int tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
}

void SettingsRouter::open(int tab)
{
    setTab(tab);
    setPresented(true);
}

void SettingsRouter::resetForSignOut()
{
    // Closed first, so the panel isn't seen switching to tab 0.
    setPresented(false);
    setTab(0);
}

} // namespace folivo
