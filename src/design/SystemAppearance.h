#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace folivo {

// What the desktop says about appearance. Qt 6.4 cannot report the system's
// light or dark choice, so this reads the desktop portal's settings
// (org.freedesktop.portal.Settings) over the session bus and follows their
// changes:
//   org.freedesktop.appearance  color-scheme   1 dark, 2 light, 0 no preference
//   org.freedesktop.appearance  contrast       1 high contrast
//   org.gnome.desktop.a11y.interface high-contrast
//   org.gnome.desktop.interface enable-animations (false: reduce motion)
//   org.gnome.desktop.interface text-scaling-factor
// Without a colour-scheme answer, the application palette's window colour
// decides (dark when its lightness is below the middle). Increased contrast
// and reduced motion are false unless the desktop says otherwise.
class SystemAppearance : public QObject
{
    Q_OBJECT
public:
    // `connectToPortal` false keeps the object away from D-Bus (tests).
    explicit SystemAppearance(bool connectToPortal = true, QObject *parent = nullptr);

    bool prefersDark() const;
    bool increaseContrast() const { return m_portalContrast || m_gnomeHighContrast; }
    bool reduceMotion() const { return m_reduceMotion; }
    // The desktop's text scale (1 when it says nothing); scaled metrics use it.
    double textScale() const { return m_textScale; }

    // One setting as the portal reports it (initial read or SettingChanged).
    // Unknown namespaces and keys are ignored.
    void applySetting(const QString &ns, const QString &key, const QVariant &value);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void connectPortal();
    void readPortal(const QString &ns, const QString &key);
    bool paletteIsDark() const;

    std::optional<bool> m_portalDark; // absent: no preference from the portal
    bool m_portalContrast = false;
    bool m_gnomeHighContrast = false;
    bool m_reduceMotion = false;
    double m_textScale = 1.0;
};

} // namespace folivo
