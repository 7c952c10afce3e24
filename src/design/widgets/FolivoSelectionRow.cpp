/*
 * Lays out and paints a checkable row made of a selection mark and a text label. The label is a
 * child widget that holds the title and description, while the mark is painted by the row itself.
 * geometryAt() is the one source of vertical positions: the height, the mark's square and the
 * label's place are all taken from it, so they agree for a given width. A text change goes to the
 * label first, is then copied from there to the accessibility properties, and last tells the
 * layout that the size may differ.
 */
#include "design/widgets/FolivoSelectionRow.h"

#include "design/ThemeManager.h"
#include "design/widgets/BooleanControlMetrics.h"
#include "design/widgets/BooleanRowLabel.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

namespace folivo {

namespace {
// Space between the mark's column and the text. The column is as wide as a FolivoSelectionControl,
// so the mark has the same left inset in both.
constexpr qreal kMarkGap = 8;
constexpr qreal kMarkColumn = BooleanControlMetrics::selectionSize;
} // namespace

FolivoSelectionRow::FolivoSelectionRow(DesignContext design, const QString &title,
                                       const std::optional<QString> &description, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_label(new BooleanRowLabel(design, this))
{
    DesignAccessibility::install();
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The label is drawn by the row's child but clicks go to the row.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The texts must be in the label before updateAccessibility() runs, because it reads them back
    // from there.
    m_label->setTitle(title);
    m_label->setDescription(description);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    updateAccessibility();
}

void FolivoSelectionRow::setTitle(const QString &title)
{
    m_label->setTitle(title);
    updateAccessibility();
    updateGeometry();
}

void FolivoSelectionRow::setDescription(const std::optional<QString> &description)
{
    m_label->setDescription(description);
    updateAccessibility();
    updateGeometry();
}

// Copies the label's texts and the checked state to the accessibility properties. A missing
// description is written as an empty string, so an earlier one does not linger.
void FolivoSelectionRow::updateAccessibility()
{
    setAccessibleName(m_label->title());
    setAccessibleDescription(m_label->description().value_or(QString()));
    setProperty(DesignAccessibility::valueProperty,
                FolivoSelectionControl::accessibilityValue(isChecked()));
}

// Aligns mark and title on one baseline, then fits both into the minimum height. Example: with
// title size 15 the guide is 18 - 3.3 = 14.7 below the mark's top; with a first baseline of 12 the
// mark would start at -2.7, so the label moves down by 2.7 and the mark starts at 0. If the label
// is 18 high the content is 20.7, and in a 28-point minimum both move down by a further 3.65.
FolivoSelectionRow::Geometry FolivoSelectionRow::geometryAt(qreal width) const
{
    // A row narrower than the column and gap would give a negative width; the label is measured at
    // no less than 1.
    const qreal labelWidth = std::max<qreal>(1, width - kMarkColumn - kMarkGap);
    const qreal labelHeight = m_label->heightAt(labelWidth);
    // The mark frame's baseline guide lies 0.22 x title size above its
    // bottom edge; the title's first baseline aligns with it.
    const qreal guideFromTop = FolivoSelectionMark::side - 0.22 * m_label->titleSize();
    const qreal baseline = m_label->firstBaseline();
    qreal markTop = baseline - guideFromTop;
    qreal labelTop = 0;
    // Nothing may start above the row, so the overhang is given to the label instead, which keeps
    // the two baselines level.
    if (markTop < 0) {
        labelTop = -markTop;
        markTop = 0;
    }
    const qreal content = std::max(markTop + FolivoSelectionMark::side, labelTop + labelHeight);
    const qreal height = std::max(content, BooleanControlMetrics::selectionSize);
    // Shorter content is centred vertically in the minimum height.
    const qreal shift = (height - content) / 2;
    return { markTop + shift, labelTop + shift, content, height };
}

QRectF FolivoSelectionRow::markRect() const
{
    const Geometry g = geometryAt(width());
    return { (kMarkColumn - FolivoSelectionMark::side) / 2, g.markTop, FolivoSelectionMark::side,
             FolivoSelectionMark::side };
}

// Rounded up, since widget heights are whole numbers and rounding down could cut off the last
// line.
int FolivoSelectionRow::heightForWidth(int width) const { return qCeil(geometryAt(width).height); }

QSize FolivoSelectionRow::sizeHint() const
{
    const int w = qCeil(kMarkColumn + kMarkGap) + m_label->sizeHint().width();
    return { w, heightForWidth(w) };
}

// The height here is just the floor; what wrapped text needs at a narrow width comes from
// heightForWidth().
QSize FolivoSelectionRow::minimumSizeHint() const
{
    const int w = qCeil(kMarkColumn + kMarkGap) + m_label->minimumSizeHint().width();
    return { w, int(BooleanControlMetrics::selectionSize) };
}

void FolivoSelectionRow::resizeEvent(QResizeEvent *event)
{
    const Geometry g = geometryAt(width());
    const qreal x = kMarkColumn + kMarkGap;
    // The height is measured for the width left beside the mark, so a wrapped text gets room for
    // its lines.
    m_label->setGeometry(QRect(qRound(x), qRound(g.labelTop), qMax(1, width() - qRound(x)),
                               qCeil(m_label->heightAt(width() - x))));
    QAbstractButton::resizeEvent(event);
}

void FolivoSelectionRow::checkStateSet()
{
    updateAccessibility();
    update();
}

void FolivoSelectionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    FolivoSelectionMark::paintMark(p, m_design.themes, markRect().topLeft(), isChecked(),
                                   WidgetAppearance::of(this, m_design.appearance),
                                   devicePixelRatioF());
}

} // namespace folivo
