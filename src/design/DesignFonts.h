#pragma once

#include <QStringList>

namespace folivo {

// The faces the application ships (Literata, from the Google Fonts release
// packaged on npm) registered with the font database. The other faces come
// from Debian's font packages: Inter (fonts-inter) for the system font,
// Noto Sans/Serif CJK (fonts-noto-cjk) for Chinese interface text and the
// serif system face, LXGW WenKai (fonts-lxgw-wenkai) for Chinese reading text.
namespace DesignFonts {

// Registers the bundled faces once; needs a QGuiApplication. Safe to call
// repeatedly; returns the families that were registered.
QStringList ensureRegistered();

} // namespace DesignFonts

} // namespace folivo
