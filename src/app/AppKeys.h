#pragma once

#include "platform/DefaultsKey.h"
#include "platform/LanguageKeys.h"

#include <QByteArray>
#include <QStringList>

namespace folivo::AppKeys {

// The language keys live beside AppLanguage, which lower folders read.
using LanguageKeys::appleLanguages;
using LanguageKeys::interfaceLanguage;
// When scroll bars show; written at start-up.
inline const DefaultsKey<QString> showScrollBars { QStringLiteral("AppleShowScrollBars"),
                                                   QStringLiteral("WhenScrolling") };
// The main window's size and place when it last closed (QWidget::saveGeometry);
// absent: the window's own size, placed by the desktop.
inline const DefaultsKey<QByteArray> windowGeometry { QStringLiteral("folivo.window.geometry") };

} // namespace folivo::AppKeys
