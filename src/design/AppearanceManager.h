#pragma once

#include "design/AppAppearance.h"
#include "design/ThemeColor.h"

#include <QObject>
#include <QPointer>

namespace folivo {

class Defaults;
class SystemAppearance;

// The appearance every window draws with: the user's choice under
// "app_appearance" (light, dark, or follow the system) resolved against what
// the desktop reports, with the desktop's increased-contrast setting.
// Observers repaint on changed(); dynamic colours resolve against current().
class AppearanceManager : public QObject
{
    Q_OBJECT
public:
    AppearanceManager(Defaults &defaults, SystemAppearance &system, QObject *parent = nullptr);

    AppAppearance choice() const { return m_choice; }
    Appearance current() const { return m_current; }
    bool isDark() const { return m_current.dark; }
    bool reduceMotion() const;
    double textScale() const;

    SystemAppearance &system() const { return *m_system; }

Q_SIGNALS:
    // The resolved appearance or the choice changed.
    void changed();

private:
    void reload();

    Defaults *m_defaults;
    SystemAppearance *m_system;
    AppAppearance m_choice = AppAppearance::system;
    Appearance m_current;
};

} // namespace folivo
