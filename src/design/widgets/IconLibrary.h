#pragma once

#include "design/ThemeColor.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

namespace folivo {

class AppearanceManager;

// The application's icon images: Lucide drawings (lucide-static, ISC,
// resources/icons/lucide) compiled in and tinted when painted.
//
// Resolution of a symbol, as the icon view does it: the design's symbol map
// (Theme::Icons::symbolMap), else a "lucide_" name as it is, else a platform
// symbol name. Linux has no platform symbol images, so the platform symbols
// the application names are drawn from the same icon set through
// systemSymbols(). A name that none of these knows draws a visible
// placeholder and logs a warning.
class IconLibrary
{
public:
    // Platform symbol names (outside the symbol map) and the asset each is drawn with.
    static const QHash<QString, QString> &systemSymbols();

    // The asset drawn for `symbol`, or none when the name is unknown.
    static std::optional<QString> resolveAsset(const QString &symbol);
    // True when the icon set holds an image for the asset name.
    static bool hasAsset(const QString &assetName);
    // Every asset name the icon set holds.
    static QStringList assetNames();

    // The untinted template image of an asset (opaque black on transparent),
    // `pixelSize` pixels square, its strokes `strokeWidth` units of the
    // drawing's 24-unit grid; a null image for an unknown asset.
    static QImage templateImage(const QString &assetName, int pixelSize, qreal strokeWidth = 2.0);

    // `symbol` drawn `size` device-independent pixels square in `color`, for
    // a device pixel ratio of `dpr`.
    static QPixmap pixmap(const QString &symbol, qreal size, const QColor &color, qreal dpr = 1.0);
    // An icon for menus and buttons; `color` is resolved against
    // `appearance` when the icon is drawn.
    static QIcon icon(const QString &symbol, const ThemeColor &color,
                      const AppearanceManager &appearance);
    // The same, resolved for `owner` (a scheme pinned on it or an ancestor
    // counts) for as long as the owner lives.
    static QIcon icon(const QString &symbol, const ThemeColor &color,
                      const AppearanceManager &appearance, const QWidget *owner);
};

namespace Theme::Icons {
// The asset image for `name` (mapped, "lucide_" or platform symbol), as it
// is: neither tinted nor resized (the drawings' own 24-pixel grid).
QImage image(const QString &name);
} // namespace Theme::Icons

} // namespace folivo
