#pragma once

#include "platform/DefaultsKey.h"

#include <QStringList>

namespace folivo::LanguageKeys {

// The interface language the user chose (AppLanguage raw value).
inline const DefaultsKey<QString> interfaceLanguage { QStringLiteral("folivo.interfaceLanguage"),
                                                      QStringLiteral("system") };
// The languages the interface is shown in, most preferred first; absent: the
// system's.
inline const DefaultsKey<QStringList> appleLanguages { QStringLiteral("AppleLanguages") };

} // namespace folivo::LanguageKeys
