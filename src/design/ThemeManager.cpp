/*
 * Keeps the current skin in memory and in the defaults together. The constructor loads the stored
 * skin, and later changes go through setCurrentSkin(), which updates the member, stores its raw
 * value and then signals. writeBack() reads m_currentSkin, so the member must be assigned before
 * it is called.
 */
#include "design/ThemeManager.h"

#include "design/DesignKeys.h"
#include "platform/Defaults.h"

namespace folivo {

ThemeManager::ThemeManager(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Read as stored: an absent key is rewritten too.
    const QString stored = m_defaults.string(DesignKeys::selectedSkin.name);
    if (const auto skin = AppSkin::fromRawValue(stored)) {
        m_currentSkin = *skin;
        writeBack();
    } else {
        m_currentSkin = AppSkin::newleaf;
        writeBack();
        // Stored without a comparison, unlike in writeBack(), so the key is written even when
        // get() already reports the same value.
        m_defaults.set(DesignKeys::selectedSkin, DesignKeys::selectedSkin.defaultValue);
    }
}

QString ThemeManager::skinRawValue() const { return m_defaults.get(DesignKeys::selectedSkin); }

void ThemeManager::setSkinRawValue(const QString &raw)
{
    m_defaults.set(DesignKeys::selectedSkin, raw);
}

QString ThemeManager::preferredDarkSkinRaw() const
{
    return m_defaults.get(DesignKeys::preferredDarkSkin);
}

void ThemeManager::setPreferredDarkSkinRaw(const QString &raw)
{
    m_defaults.set(DesignKeys::preferredDarkSkin, raw);
}

void ThemeManager::setCurrentSkin(AppSkin skin)
{
    // Compared before the assignment, which would otherwise hide the change. The signal goes out
    // last, so observers read the new skin and its stored value.
    const bool differs = skin != m_currentSkin;
    m_currentSkin = skin;
    writeBack();
    if (differs)
        Q_EMIT currentSkinChanged(skin);
}

AppSkin ThemeManager::preferredDarkSkin() const
{
    return AppSkin::fromRawValue(preferredDarkSkinRaw()).value_or(AppSkin::newleaf);
}

void ThemeManager::setPreferredDarkSkin(AppSkin skin)
{
    // Stored before the signal, so a directly connected observer already sees the new preference;
    // apply() signals first.
    setPreferredDarkSkinRaw(skin.rawValue());
    setCurrentSkin(skin);
}

void ThemeManager::apply(AppSkin skin)
{
    setCurrentSkin(skin);
    setPreferredDarkSkinRaw(skin.rawValue());
}

void ThemeManager::writeBack()
{
    // Only a differing value is stored, so setting the same skin writes nothing.
    if (skinRawValue() != m_currentSkin.rawValue())
        setSkinRawValue(m_currentSkin.rawValue());
}

} // namespace folivo
