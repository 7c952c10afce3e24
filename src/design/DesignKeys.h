#pragma once

#include "platform/DefaultsKey.h"

namespace folivo::DesignKeys {

// The skin in use, by raw value ("newleaf", "dracula", ...).
inline const DefaultsKey<QString> selectedSkin { QStringLiteral("app_selected_skin"),
                                                 QStringLiteral("newleaf") };
// The skin last chosen through ThemeManager::apply.
inline const DefaultsKey<QString> preferredDarkSkin { QStringLiteral("theme_preferred_dark"),
                                                      QStringLiteral("newleaf") };
// The appearance choice: "light", "dark", or anything else for the desktop's.
inline const DefaultsKey<QString> appearance { QStringLiteral("app_appearance"),
                                               QStringLiteral("system") };

} // namespace folivo::DesignKeys
