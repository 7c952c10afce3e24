/*
 * Builds a palette from the design's colour tokens and sets it on a window whenever the skin, the
 * appearance or the window's pinned scheme changes. All three triggers end in refresh(), which
 * resolves the appearance afresh and then repaints the window and its descendants. The modifier is
 * a child of the window, and apply() uses that to find one already in place.
 */
#include "design/widgets/FolivoAppearanceModifier.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"

#include <QDynamicPropertyChangeEvent>
#include <QWidget>

namespace folivo {

FolivoAppearanceModifier::FolivoAppearanceModifier(DesignContext design, QWidget *window)
    : QObject(window)
    , m_design(design)
    , m_window(window)
{
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &FolivoAppearanceModifier::refresh);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &FolivoAppearanceModifier::refresh);
    window->installEventFilter(this);
    // The signals only report later changes, so the first palette is set here.
    refresh();
}

bool FolivoAppearanceModifier::eventFilter(QObject *watched, QEvent *event)
{
    // Other dynamic properties are ignored, as widgets may set them often. The event is then
    // passed on, not consumed.
    if (watched == m_window && event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()
            == WidgetAppearance::pinProperty())
        refresh();
    return QObject::eventFilter(watched, event);
}

FolivoAppearanceModifier *FolivoAppearanceModifier::apply(DesignContext design, QWidget *window)
{
    // One modifier per window: a second call returns the first one and its design argument goes
    // unused. Only direct children are searched, so a modifier belonging to a nested window is not
    // mistaken for this one's.
    if (auto *existing
        = window->findChild<FolivoAppearanceModifier *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new FolivoAppearanceModifier(design, window);
}

QPalette FolivoAppearanceModifier::palette(const Appearance &a, const ThemeManager &themes)
{
    using namespace Theme::Colors;
    QPalette p;
    // Active and inactive windows look alike. Disabled differs only for the three text roles,
    // whose alpha is scaled by 0.35: an alpha of 0.6 becomes 0.21. The other roles keep their
    // colour.
    auto set = [&p](QPalette::ColorRole role, const QColor &c) {
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
        QColor disabled = c;
        if (role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText)
            disabled.setAlphaF(c.alphaF() * 0.35f);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    const QColor ink = textPrimary(themes).resolve(a);
    set(QPalette::Window, background(themes).resolve(a));
    set(QPalette::WindowText, ink);
    set(QPalette::Base, surfaceElevated().resolve(a));
    set(QPalette::AlternateBase, surfaceMuted().resolve(a));
    set(QPalette::Text, ink);
    set(QPalette::Button, surfaceElevated().resolve(a));
    set(QPalette::ButtonText, ink);
    set(QPalette::BrightText, onAccent(themes).resolve(a));
    set(QPalette::Highlight, accent(themes).resolve(a));
    set(QPalette::HighlightedText, onAccent(themes).resolve(a));
    set(QPalette::Link, accent(themes).resolve(a));
    set(QPalette::LinkVisited, accentStrong(themes).resolve(a));
    set(QPalette::PlaceholderText, textTertiary().resolve(a));
    set(QPalette::ToolTipBase, surfaceElevated().resolve(a));
    set(QPalette::ToolTipText, ink);
    set(QPalette::Light, surfaceElevated().resolve(a));
    set(QPalette::Midlight, separatorSoft().resolve(a));
    set(QPalette::Mid, separator().resolve(a));
    set(QPalette::Dark, borderStrong().resolve(a));
    set(QPalette::Shadow, QColor(0, 0, 0, a.dark ? 200 : 80));
    return p;
}

void FolivoAppearanceModifier::refresh()
{
    // The QPointer turns null once the window is gone.
    if (!m_window)
        return;
    m_window->setPalette(
        palette(WidgetAppearance::of(m_window, m_design.appearance), m_design.themes));
    // Views that resolve tokens themselves repaint as well.
    m_window->update();
    // The search covers every level of nesting, not just direct children. update() only schedules
    // the painting, so several requests can merge into one.
    for (QWidget *child : m_window->findChildren<QWidget *>())
        child->update();
}

} // namespace folivo
