/*
 * Supplies the fixed facts about the settings pages: their numbers, titles, icons, sidebar order
 * and sign-in rule. The functions keep no state. Looking a page up by number walks allCases, and
 * the visible rows are the sidebar order filtered by requiresSignIn, so a new page has to be
 * entered in these lists as well as in the switches.
 */
#include "settings/SettingsPage.h"

#include <QCoreApplication>

namespace folivo::SettingsPages {

QList<SettingsPage> allCases()
{
    using P = SettingsPage;
    // A page left out here could not be found by fromRawValue, even though the enumeration names
    // it.
    return { P::account, P::appearance,    P::storage, P::memory,    P::about,
             P::privacy, P::notifications, P::digest,  P::cloudSpace };
}

// Compares against the listed pages instead of casting, because the numbers have gaps: 8 gives
// digest, while 1 and 9 give none.
std::optional<SettingsPage> fromRawValue(int raw)
{
    for (SettingsPage page : allCases()) {
        if (rawValue(page) == raw)
            return page;
    }
    return std::nullopt;
}

QString title(SettingsPage page)
{
    const char *key = "";
    switch (page) {
    case SettingsPage::account:
        // The macro only marks the text for extraction; the lookup happens at the end of the
        // function. Its context string must stay equal to the one passed to translate there, or
        // the translation is not found.
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Account");
        break;
    case SettingsPage::appearance:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Appearance");
        break;
    case SettingsPage::storage:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Storage & Sync");
        break;
    case SettingsPage::memory:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "AI");
        break;
    case SettingsPage::about:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "About");
        break;
    case SettingsPage::privacy:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Privacy");
        break;
    case SettingsPage::notifications:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Notifications");
        break;
    case SettingsPage::digest:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Digest");
        break;
    case SettingsPage::cloudSpace:
        key = QT_TRANSLATE_NOOP("folivo::SettingsPage", "Cloud Storage");
        break;
    }
    return QCoreApplication::translate("folivo::SettingsPage", key);
}

QString icon(SettingsPage page)
{
    switch (page) {
    case SettingsPage::account:
        return QStringLiteral("lucide_user");
    case SettingsPage::appearance:
        return QStringLiteral("lucide_sun");
    case SettingsPage::storage:
    case SettingsPage::cloudSpace:
        return QStringLiteral("lucide_cloud");
    case SettingsPage::memory:
        return QStringLiteral("lucide_brain");
    case SettingsPage::about:
        return QStringLiteral("lucide_info");
    case SettingsPage::privacy:
        return QStringLiteral("lucide_lock");
    case SettingsPage::notifications:
        return QStringLiteral("bell");
    case SettingsPage::digest:
        return QStringLiteral("lucide_file-text");
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

QList<SettingsPage> sidebarOrder()
{
    using P = SettingsPage;
    return { P::account,    P::memory,  P::digest,  P::notifications,
             P::appearance, P::storage, P::privacy, P::about };
}

bool requiresSignIn(SettingsPage page)
{
    return page == SettingsPage::digest || page == SettingsPage::cloudSpace;
}

// Keeps the sidebar order: signed in gives all eight rows, signed out gives seven, without Digest.
QList<SettingsPage> visiblePages(bool isSignedIn)
{
    QList<SettingsPage> pages;
    for (SettingsPage page : sidebarOrder()) {
        if (!requiresSignIn(page) || isSignedIn)
            pages.append(page);
    }
    return pages;
}

} // namespace folivo::SettingsPages
