/*
 * Measures and paints a wrapped title with an optional description under it. One layout helper
 * serves both heightAt() and paintEvent(), so the height a layout reserves matches what is drawn
 * as long as both use the same fonts and width. The setters store their value, then invalidate the
 * geometry and ask for a repaint, since each can change the line breaks and the height.
 */
#include "design/widgets/BooleanRowLabel.h"

#include "design/Theme.h"
#include "design/widgets/BooleanControlMetrics.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace folivo {

namespace {

// Lays `text` out at `width`; returns its height. Draws it when `painter` is given.
qreal layoutText(const QString &text, const QFont &font, qreal width, QPainter *painter = nullptr,
                 const QPointF &origin = {})
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF fm(font);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The floor of 1 keeps the line width positive when the caller has no room left to give.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += fm.lineSpacing();
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    // The leading below the last line is dropped: three lines with a line spacing of 18 and a
    // leading of 2 give 3 * 18 - 2 = 52. An empty text still counts as one font height, so a row
    // without a title does not collapse.
    return text.isEmpty() ? fm.height() : y - fm.leading();
}

} // namespace

BooleanRowLabel::BooleanRowLabel(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BooleanRowLabel::setTitle(const QString &title)
{
    m_title = title;
    updateGeometry();
    update();
}

void BooleanRowLabel::setDescription(const std::optional<QString> &description)
{
    m_description = description;
    updateGeometry();
    update();
}

void BooleanRowLabel::setInSettingsCard(bool inCard)
{
    m_inCard = inCard;
    updateGeometry();
    update();
}

qreal BooleanRowLabel::titleSize() const
{
    return m_inCard ? 13 : scaledMetric(15, m_design.appearance);
}

QFont BooleanRowLabel::titleFont() const { return Theme::Typography::font(titleSize()); }

QFont BooleanRowLabel::descriptionFont() const
{
    return Theme::Typography::font(m_inCard ? 11 : scaledMetric(12, m_design.appearance));
}

qreal BooleanRowLabel::firstBaseline() const { return QFontMetricsF(titleFont()).ascent(); }

qreal BooleanRowLabel::heightAt(qreal width) const
{
    qreal h = layoutText(m_title, titleFont(), width);
    if (showsDescription())
        h += spacing() + layoutText(*m_description, descriptionFont(), width);
    return h;
}

// Rounded up so the last line is not cut: 36.2 becomes 37.
int BooleanRowLabel::heightForWidth(int width) const { return qCeil(heightAt(width)); }

QSize BooleanRowLabel::sizeHint() const
{
    const QFontMetricsF title(titleFont());
    qreal w = title.horizontalAdvance(m_title);
    if (showsDescription())
        w = std::max(w, QFontMetricsF(descriptionFont()).horizontalAdvance(*m_description));
    // The wish is the longer of the two unwrapped texts, capped at 480. A text 700 wide asks for
    // 480 and for the height it takes once wrapped there.
    const int width = qCeil(std::min<qreal>(w, 480));
    return { width, heightForWidth(width) };
}

QSize BooleanRowLabel::minimumSizeHint() const
{
    return { qCeil(QFontMetricsF(titleFont()).averageCharWidth() * 6), heightForWidth(120) };
}

void BooleanRowLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    p.setPen(Theme::Colors::textPrimary(m_design.themes).resolve(appearance));
    // The title's drawn height places the description, by the same sum as in heightAt(); change
    // the two together.
    const qreal titleHeight = layoutText(m_title, titleFont(), width(), &p, QPointF(0, 0));
    if (showsDescription()) {
        p.setPen((m_inCard ? Theme::Colors::textTertiary() : Theme::Colors::textSecondary())
                     .resolve(appearance));
        layoutText(*m_description, descriptionFont(), width(), &p,
                   QPointF(0, titleHeight + spacing()));
    }
}

void BooleanRowLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace folivo
