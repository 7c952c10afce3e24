/*
 * Combines the stored choice with what the desktop reports into one Appearance and announces it.
 * Both the settings store and the system object feed the same reload(), which recomputes
 * everything instead of patching single fields.
 */
#include "design/AppearanceManager.h"

#include "design/DesignKeys.h"
#include "design/SystemAppearance.h"
#include "platform/Defaults.h"

namespace folivo {

AppearanceManager::AppearanceManager(Defaults &defaults, SystemAppearance &system, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
    , m_system(&system)
{
    // Runs before the connections so that choice() and current() are valid as soon as the object
    // exists.
    reload();
    connect(m_defaults, &Defaults::changed, this, [this](const QString &key) {
        // The store signals changes of other keys too; without this test each of them would make
        // observers repaint.
        if (key == DesignKeys::appearance.name)
            reload();
    });
    connect(m_system, &SystemAppearance::changed, this, &AppearanceManager::reload);
}

bool AppearanceManager::reduceMotion() const { return m_system->reduceMotion(); }

double AppearanceManager::textScale() const { return m_system->textScale(); }

void AppearanceManager::reload()
{
    const AppAppearance choice = AppAppearance::current(*m_defaults);
    Appearance next;
    switch (choice) {
    case AppAppearance::light:
        next.dark = false;
        break;
    case AppAppearance::dark:
        next.dark = true;
        break;
    case AppAppearance::system:
        next.dark = m_system->prefersDark();
        break;
    }
    next.increaseContrast = m_system->increaseContrast();
    // Both members are set before the signal, so a slot that calls choice() or current() sees the
    // new pair.
    m_choice = choice;
    m_current = next;
    // Emitted on every relevant change, also when only reduced motion or the
    // text scale moved: both are read straight from the system.
    Q_EMIT changed();
}

} // namespace folivo
