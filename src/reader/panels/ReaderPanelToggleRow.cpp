/*
 * Keeps a switch and a bound boolean in step, with the title label as a second place to click. The
 * switch writes through its toggled signal, while a click on the title arrives through an event
 * filter and writes the binding directly; refresh() carries the value the other way. The title's
 * colour is set again on skin, appearance and enabled changes, and on show.
 */
#include "reader/panels/ReaderPanelToggleRow.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace folivo {

ReaderPanelToggleRow::ReaderPanelToggleRow(DesignContext design, const QString &title,
                                           PanelBinding<bool> isOn, bool grouped, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_isOn(std::move(isOn))
    , m_title(new QLabel(title, this))
    , m_switch(new FolivoSwitch(design, title, this))
{
    setFixedHeight(48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(grouped ? 14 : 0, 0, grouped ? 14 : 0, 0);
    QFont font = m_title->font();
    font.setPixelSize(14);
    m_title->setFont(font);
    // A QLabel has no clicked signal, so its mouse releases are caught in eventFilter().
    m_title->installEventFilter(this);
    row->addWidget(m_title, 1);
    row->addWidget(m_switch);
    m_switch->setAccessibleName(title);
    connect(m_switch, &FolivoSwitch::toggled, this, [this](bool on) {
        // Writes only a real difference, so a toggle that already agrees with the binding causes
        // no second write.
        if (on != m_isOn.get())
            m_isOn.set(on);
    });
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderPanelToggleRow::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderPanelToggleRow::applyColors);
    applyColors();
    refresh();
}

void ReaderPanelToggleRow::refresh()
{
    // Without the blocker, setChecked() would emit toggled and a mere read would look like the
    // person's input.
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(m_isOn.get());
}

bool ReaderPanelToggleRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_title && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // While the row is disabled the release is still consumed, but the value stays as it is.
        if (isEnabled()) {
            m_isOn.set(!m_isOn.get());
            refresh();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderPanelToggleRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        applyColors();
}

void ReaderPanelToggleRow::applyColors()
{
    QPalette palette = m_title->palette();
    const QColor ink
        = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
    palette.setColor(QPalette::WindowText, ink);
    // The disabled group gets the same ink, so the palette does not grey the title when the row is
    // disabled.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, ink);
    m_title->setPalette(palette);
}

void ReaderPanelToggleRow::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
