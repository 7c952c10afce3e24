#pragma once

#include "platform/DefaultsKey.h"

#include <QByteArray>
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
// The main window's size and place when it last closed (QWidget::saveGeometry);
// absent: the window's own size, placed by the desktop.
inline const DefaultsKey<QByteArray> windowGeometry { QStringLiteral("folivo.window.geometry") };

} // namespace folivo::AppKeys
