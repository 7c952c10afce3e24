#pragma once

#include "design/ThemeColor.h"

#include <QObject>
#include <QPalette>
#include <QPointer>

class QWidget;

namespace folivo {

// Makes a window follow the stored appearance choice ("app_appearance":
// light, dark, or the desktop's scheme) and the current skin: the window
// gets the design's palette and is repainted whenever either changes, so a
// change made in the settings shows in every window at once.
class FolivoAppearanceModifier : public QObject
{
    Q_OBJECT
public:
    // Applies to `window` for as long as it lives (it owns the modifier).
    static FolivoAppearanceModifier *apply(QWidget *window);

    // The design's palette for an appearance and the current skin.
    static QPalette palette(const Appearance &appearance);

    void refresh();

private:
    explicit FolivoAppearanceModifier(QWidget *window);
    QPointer<QWidget> m_window;
};

} // namespace folivo
