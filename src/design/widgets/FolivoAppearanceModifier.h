#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QObject>
#include <QPalette>
#include <QPointer>

class QWidget;

namespace folivo {

class ThemeManager;

// Makes a window follow the stored appearance choice ("app_appearance":
// light, dark, or the desktop's scheme) and the current skin: the window
// gets the design's palette and is repainted whenever either changes, so a
// change made in the settings shows in every window at once. A scheme pinned
// on the window (WidgetAppearance::pin) counts as a change too, so widgets
// that draw from the palette (the menu bar, labels, buttons) follow it.
class FolivoAppearanceModifier : public QObject
{
    Q_OBJECT
public:
    // Applies to `window` for as long as it lives (it owns the modifier).
    static FolivoAppearanceModifier *apply(DesignContext design, QWidget *window);

    // The design's palette for an appearance and the skin `themes` has now.
    static QPalette palette(const Appearance &appearance, const ThemeManager &themes);

    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FolivoAppearanceModifier(DesignContext design, QWidget *window);
    DesignContext m_design;
    QPointer<QWidget> m_window;
};

} // namespace folivo
