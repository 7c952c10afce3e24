#include "design/ThemeManager.h"

#include "platform/Defaults.h"

namespace folivo {

namespace {
const QString kDefaultSkin = QStringLiteral("newleaf");
} // namespace

ThemeManager::ThemeManager(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QString stored = m_defaults.string(QString::fromLatin1(skinKey));
    if (const auto skin = AppSkin::fromRawValue(stored)) {
        m_currentSkin = *skin;
        writeBack();
    } else {
        m_currentSkin = AppSkin::newleaf;
        writeBack();
        m_defaults.setValue(QString::fromLatin1(skinKey), kDefaultSkin);
    }
}

QString ThemeManager::skinRawValue() const
{
    return m_defaults.string(QString::fromLatin1(skinKey), kDefaultSkin);
}

void ThemeManager::setSkinRawValue(const QString &raw)
{
    m_defaults.setValue(QString::fromLatin1(skinKey), raw);
}

QString ThemeManager::preferredDarkSkinRaw() const
{
    return m_defaults.string(QString::fromLatin1(preferredDarkKey), kDefaultSkin);
}

void ThemeManager::setPreferredDarkSkinRaw(const QString &raw)
{
    m_defaults.setValue(QString::fromLatin1(preferredDarkKey), raw);
}

void ThemeManager::setCurrentSkin(AppSkin skin)
{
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
