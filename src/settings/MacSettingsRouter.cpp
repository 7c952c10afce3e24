/*
 * Holds whether the settings are presented and which tab is chosen; the setters store a changed
 * value before signalling it, and an unchanged value emits nothing, which stops listeners that
 * write back from looping.
 */
#include "settings/MacSettingsRouter.h"

namespace folivo {

MacSettingsRouter::MacSettingsRouter(QObject *parent)
    : QObject(parent)
{
}

void MacSettingsRouter::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
}

void MacSettingsRouter::setTab(int tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
}

void MacSettingsRouter::open(int tab)
{
    // The tab comes first, so listeners to presentedChanged already find the requested one.
    setTab(tab);
    setPresented(true);
}

void MacSettingsRouter::resetForSignOut()
{
    setPresented(false);
    setTab(0);
}

} // namespace folivo
