/*
 * Joins the Appearance page to the settings store, the theme manager and the language setting.
 * Appearance, font size and skin make a round trip: a setter writes to the store or the theme
 * manager, whose own signal then comes back as changed(). The language goes a shorter way, as
 * selectLanguage() emits changed() itself.
 */
#include "settings/SettingsAppearancePageModel.h"

#include "design/DesignKeys.h"
#include "design/ThemeManager.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"

#include <algorithm>
#include <cmath>

namespace folivo {

SettingsAppearancePageModel::SettingsAppearancePageModel(Defaults &defaults, ThemeManager &themes,
                                                         std::function<bool()> relaunch,
                                                         QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_themes(themes)
    , m_relaunch(std::move(relaunch))
    , m_language(AppLanguage::stored(defaults))
{
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == DesignKeys::appearance.name || key == ReaderKeys::discussFontSize.name)
            Q_EMIT changed();
    });
    connect(&themes, &ThemeManager::currentSkinChanged, this,
            &SettingsAppearancePageModel::changed);
}

QString SettingsAppearancePageModel::appearanceRaw() const
{
    return m_defaults.get(DesignKeys::appearance);
}

void SettingsAppearancePageModel::setAppearance(AppAppearance appearance)
{
    m_defaults.set(DesignKeys::appearance, appearance.rawValue());
}

AppSkin SettingsAppearancePageModel::currentSkin() const { return m_themes.currentSkin(); }

void SettingsAppearancePageModel::applySkin(AppSkin skin) { m_themes.apply(skin); }

double SettingsAppearancePageModel::fontSize() const
{
    const double stored = m_defaults.get(ReaderKeys::discussFontSize);
    if (!std::isfinite(stored) || stored == 0)
        return defaultFontSize;
    return stored;
}

int SettingsAppearancePageModel::shownFontSize() const
{
    // The clamp comes before the conversion because a double beyond the range of int has no
    // defined result: a stored 1e300 shows as 1000000, and 15.9 as 15.
    return int(std::trunc(std::clamp(fontSize(), -1e6, 1e6)));
}

void SettingsAppearancePageModel::storeFontSize(double size)
{
    // The step is taken first and clamped after: one step down from a stored 30 gives 29, which is
    // stored as 20.
    m_defaults.set(ReaderKeys::discussFontSize, std::clamp(size, minFontSize, maxFontSize));
}

void SettingsAppearancePageModel::decreaseFontSize() { storeFontSize(fontSize() - 1); }

void SettingsAppearancePageModel::increaseFontSize() { storeFontSize(fontSize() + 1); }

void SettingsAppearancePageModel::resetFontSize() { storeFontSize(defaultFontSize); }

bool SettingsAppearancePageModel::selectLanguage(AppLanguage language)
{
    // Set before the comparison, so the picker follows the pick even when nothing needs storing.
    m_language = language;
    if (AppLanguage::stored(m_defaults) == language) {
        Q_EMIT changed();
        return false;
    }
    AppLanguage::select(language, m_defaults);
    Q_EMIT changed();
    return true;
}

// An empty function counts as a failed start; calling it would throw.
bool SettingsAppearancePageModel::restartNow() { return m_relaunch && m_relaunch(); }

} // namespace folivo
