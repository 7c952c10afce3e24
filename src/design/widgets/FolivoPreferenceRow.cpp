/*
 * Lays out a settings row with a label on the left and, in a fixed column on the right, either a
 * switch or a loading spinner. The switch holds the on/off state; the row forwards its toggled
 * signal and turns clicks on the label into clicks on the switch. The other setters that affect
 * content store a value and call refresh(), which pushes everything to the children and places
 * them again. heightForWidth(), labelRect() and resizeEvent() share the same label width, so a
 * change to the column or spacing must reach all three.
 */
#include "design/widgets/FolivoPreferenceRow.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/BooleanControlMetrics.h"
#include "design/widgets/BooleanRowLabel.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace folivo {

namespace {
constexpr qreal kSpacing = 16;
// This width is reserved for the switch and the spinner alike, so the label does not wrap anew
// when loading starts or ends.
constexpr qreal kColumn = BooleanControlMetrics::controlWidth;
} // namespace

FolivoPreferenceRow::FolivoPreferenceRow(DesignContext design, const QString &title,
                                         const std::optional<QString> &description,
                                         bool inSettingsCard, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_title(title)
    , m_description(description)
    , m_inCard(inSettingsCard)
    , m_label(new BooleanRowLabel(design, this))
    , m_switch(new FolivoSwitch(design, title, this))
    , m_spinner(new ProgressSpinner(ProgressSpinner::ControlSize::regular, this))
{
    DesignAccessibility::install();
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
    // Presses on the label fall through to the row, whose mouse handlers decide what they do.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setAccessibleName(title);
    m_spinner->hide();
    connect(m_switch, &FolivoSwitch::toggled, this, &FolivoPreferenceRow::toggled);
    // Skin changes are passed to the switch and label here, as a repaint of the row alone need not
    // redraw them.
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, [this] {
        update();
        m_switch->update();
        m_label->update();
    });
    refresh();
}

bool FolivoPreferenceRow::isOn() const { return m_switch->isChecked(); }

void FolivoPreferenceRow::setOn(bool on) { m_switch->setChecked(on); }

void FolivoPreferenceRow::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void FolivoPreferenceRow::setDisabledReason(const std::optional<QString> &reason)
{
    m_disabledReason = reason;
    refresh();
}

void FolivoPreferenceRow::setTitle(const QString &title)
{
    m_title = title;
    m_switch->setLabel(title);
    m_spinner->setAccessibleName(title);
    refresh();
}

void FolivoPreferenceRow::setDescription(const std::optional<QString> &description)
{
    m_description = description;
    refresh();
}

void FolivoPreferenceRow::setInSettingsCard(bool inCard)
{
    m_inCard = inCard;
    refresh();
}

bool FolivoPreferenceRow::labelToggles() const
{
    // Checked at the moment of the release, so a row that begins loading during a press does not
    // toggle.
    return isEnabled() && !m_loading && !m_disabledReason;
}

void FolivoPreferenceRow::refresh()
{
    m_label->setTitle(m_title);
    // The label prefers the description and falls back to the disabled reason, while the hint
    // below prefers the reason. With both set, the description is visible and the reason is what
    // assistive tools get.
    m_label->setDescription(m_description ? m_description : m_disabledReason);
    m_label->setInSettingsCard(m_inCard);
    m_switch->setVisible(!m_loading);
    m_spinner->setVisible(m_loading);
    m_switch->setEnabled(!m_disabledReason);
    // Hint: the disabled reason, else the description.
    const QString hint = m_disabledReason ? *m_disabledReason : m_description.value_or(QString());
    m_switch->setAccessibleDescription(hint);
    // The row combines its children for accessibility.
    setAccessibleName(m_title);
    setAccessibleDescription(hint);
    updateGeometry();
    // The label's height may have changed while the row's size has not, in which case Qt sends no
    // resize event. The handler does not read its argument, so null is fine.
    resizeEvent(nullptr);
    update();
}

qreal FolivoPreferenceRow::minHeight() const
{
    return m_inCard ? 0 : BooleanControlMetrics::rowMinHeight;
}

int FolivoPreferenceRow::heightForWidth(int width) const
{
    // The floor of 1 keeps the label measurable when the row is narrower than its spacing and
    // column.
    const qreal labelHeight = m_label->heightAt(std::max<qreal>(1, width - kSpacing - kColumn));
    const qreal control
        = m_loading ? m_spinner->sizeHint().height() : m_switch->sizeHint().height();
    // The tallest of label, control and minimum wins. The padding is taken off the minimum first
    // because it is added back below: with a minimum of 44, padding of 6, label of 18 and control
    // of 20, the content is 32 and the row 44. In a card the minimum is 0, so only the label and
    // control count.
    const qreal content = std::max({ labelHeight, control, minHeight() - 2 * verticalPadding() });
    return qCeil(content + 2 * verticalPadding());
}

QSize FolivoPreferenceRow::sizeHint() const
{
    const int w = m_label->sizeHint().width() + int(kSpacing + kColumn);
    return { w, heightForWidth(w) };
}

QSize FolivoPreferenceRow::minimumSizeHint() const
{
    const int w = m_label->minimumSizeHint().width() + int(kSpacing + kColumn);
    return { w, heightForWidth(w) };
}

QRectF FolivoPreferenceRow::labelRect() const
{
    const qreal labelWidth = std::max<qreal>(1, width() - kSpacing - kColumn);
    const qreal labelHeight = m_label->heightAt(labelWidth);
    // With an inner height of 60 and a label of 40, the area starts at the padding and is 60 high.
    // A label of 70 overflows, so the area starts 5 higher and is 70 high, still centred on the
    // row.
    const qreal inner = height() - 2 * verticalPadding();
    // The label's frame takes clicks over the row's whole height, minus padding.
    return { 0, verticalPadding() + std::min<qreal>(0, (inner - labelHeight) / 2), labelWidth,
             std::max(inner, labelHeight) };
}

void FolivoPreferenceRow::resizeEvent(QResizeEvent *)
{
    const qreal labelWidth = std::max<qreal>(1, width() - kSpacing - kColumn);
    const qreal labelHeight = m_label->heightAt(labelWidth);
    const qreal centreY = height() / 2.0;
    // Centred by its real height, so a label that is too tall spills over equally above and below.
    m_label->setGeometry(0, qRound(centreY - labelHeight / 2), qCeil(labelWidth),
                         qCeil(labelHeight));
    const qreal columnX = width() - kColumn;
    // The switch at its natural size, trailing; the spinner centred.
    const QSize sw = m_switch->sizeHint();
    m_switch->setGeometry(width() - sw.width(), qRound(centreY - sw.height() / 2.0), sw.width(),
                          sw.height());
    const QSize sp = m_spinner->sizeHint();
    // Centred within the column, not flush right like the switch: a spinner of 20 in a column of
    // 50 gets 15 on each side.
    m_spinner->setGeometry(qRound(columnX + (kColumn - sp.width()) / 2),
                           qRound(centreY - sp.height() / 2.0), sp.width(), sp.height());
}

void FolivoPreferenceRow::mousePressEvent(QMouseEvent *event)
{
    // A press outside the label area is left to the parent. Accepting it makes the row the mouse
    // grabber, so the release arrives here even if the pointer has moved away.
    event->setAccepted(labelRect().contains(event->position()));
}

void FolivoPreferenceRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must land in the label area too, so dragging off cancels the click. Going
    // through click() keeps the switch the one place where the state changes.
    if (event->button() == Qt::LeftButton && labelRect().contains(event->position())
        && labelToggles())
        m_switch->click();
}

void FolivoPreferenceRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        refresh();
    QWidget::changeEvent(event);
}

void FolivoPreferenceRow::setShowsDivider(bool shows)
{
    m_divider = shows;
    update();
}

void FolivoPreferenceRow::paintEvent(QPaintEvent *)
{
    if (!m_inCard || !m_divider)
        return;
    QPainter p(this);
    // The divider covers the row's own bottom line and adds nothing to its height.
    p.fillRect(QRectF(0, height() - 1, width(), 1),
               Theme::Colors::stroke().resolve(WidgetAppearance::of(this, m_design.appearance)));
}

} // namespace folivo
