/*
 * Builds a clickable row from a title, a value and a chevron, all child widgets of a button that
 * paints nothing but its focus ring. The full value is kept in m_valueText, and the label's
 * visible text is cut from it again whenever the value or the row's size changes. A click runs the
 * action given at construction.
 */
#include "reader/panels/ReaderPanelNavigationRow.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/panels/ReaderPanelColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace folivo {

ReaderPanelNavigationRow::ReaderPanelNavigationRow(DesignContext design, const QString &title,
                                                   const QString &value,
                                                   std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_title(new QLabel(title, this))
    , m_value(new QLabel(this))
{
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // This text is not drawn twice: paintEvent() leaves out text(), and the title is shown by the
    // label.
    setText(title);
    setAccessibleName(title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    m_title->setFont(titleFont);
    QFont valueFont = font();
    valueFont.setPixelSize(12);
    m_value->setFont(valueFont);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With its size hint ignored, a long value cannot widen the row, and the cut text does not
    // influence the width it is cut to. The stretch below gives the label what the title and
    // chevron leave.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *chevron = new FolivoIcon(design, QStringLiteral("chevron.right"), 10, this);
    for (QWidget *w : std::initializer_list<QWidget *> { m_title, m_value, chevron })
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_title);
    row->addWidget(m_value, 1);
    row->addWidget(chevron);
    // The action must hold a callable, since calling an empty std::function throws.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderPanelNavigationRow::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderPanelNavigationRow::applyColors);
    // The layout has not placed the label yet, so this first cut uses a provisional width;
    // resizeEvent() cuts again once the real one is known.
    setValue(value);
    applyColors();
}

void ReaderPanelNavigationRow::setValue(const QString &value)
{
    m_valueText = value;
    // Assistive technology gets the whole value even when the label shows a shortened one.
    setAccessibleDescription(value);
    elide();
}

void ReaderPanelNavigationRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    elide();
}

void ReaderPanelNavigationRow::elide()
{
    // One line: a long value is cut, not wrapped.
    const int room = std::max(m_value->width(), 0);
    // Cut from the stored value and not from the label's own text, or characters lost in a narrow
    // row would not come back when it widens.
    m_value->setText(m_value->fontMetrics().elidedText(m_valueText, Qt::ElideRight, room));
}

void ReaderPanelNavigationRow::applyColors()
{
    const QColor ink
        = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::ButtonText, ink);
    // The title label has no palette of its own and inherits this ink from the row; the value
    // label then gets its quieter colour set explicitly.
    setPalette(palette);
    QPalette secondary = m_value->palette();
    const QColor quiet
        = WidgetAppearance::resolve(ReaderPanelColors::secondaryText(), this, m_design.appearance);
    secondary.setColor(QPalette::WindowText, quiet);
    secondary.setColor(QPalette::ButtonText, quiet);
    m_value->setPalette(secondary);
    update();
}

void ReaderPanelNavigationRow::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance);
    ring.setAlphaF(0.7f);
    p.setPen(QPen(ring, 2));
    // The inset of 1 keeps the outer half of the 2-wide stroke inside the row.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

void ReaderPanelNavigationRow::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QAbstractButton::showEvent(event);
}

} // namespace folivo
