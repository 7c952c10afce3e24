#pragma once

#include "platform/DefaultsKey.h"

#include <QStringList>

namespace folivo::AppKeys {

// The interface language the user chose (AppLanguage raw value).
inline const DefaultsKey<QString> interfaceLanguage { QStringLiteral("folivo.interfaceLanguage"),
                                                      QStringLiteral("system") };
// The languages the interface is shown in, most preferred first; absent: the
// system's.
inline const DefaultsKey<QStringList> appleLanguages { QStringLiteral("AppleLanguages") };
// When scroll bars show; written at start-up.
inline const DefaultsKey<QString> showScrollBars { QStringLiteral("AppleShowScrollBars"),
                                                   QStringLiteral("WhenScrolling") };

} // namespace folivo::AppKeys
