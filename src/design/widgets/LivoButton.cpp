/*
 * Draws a button by hand and reports the size it needs. paintEvent() lays down the pressed row
 * background, sets the press scale and opacity on the painter, lets paintLabel() draw the content,
 * and adds the focus ring unless a hover highlight is attached. The setters store state and ask
 * for a new layout, a repaint or both. sizeHint() and paintLabel() each add up icon, spacing and
 * caption, so a change to one has to be made in the other. makeFilled() sets up an existing button
 * and installs a label painter in place of the icon and caption.
 */
#include "design/widgets/LivoButton.h"

#include "design/Theme.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontMetricsF>
#include <QPainter>

namespace folivo {

LivoButton::LivoButton(DesignContext design, Style style, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_style(style)
    , m_captionFont(Theme::Typography::font(13, Theme::FontWeight::semibold))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LivoButton::setHoverStyle(std::optional<HoverHighlight::Style> style)
{
    if (style) {
        HoverHighlight::attach(m_design, this, *style);
    } else if (HoverHighlight *h = HoverHighlight::of(this)) {
        // event() and paintEvent() ask for the highlight each time, so once it is gone they take
        // over the focus ring.
        delete h;
        setProperty("folivoHoverHighlight", QVariant());
    }
    update();
}

void LivoButton::setIconSymbol(const QString &symbol, qreal size)
{
    m_iconSymbol = symbol;
    m_iconSize = size;
    updateGeometry();
    update();
}

void LivoButton::setIconColor(const ThemeColor &color)
{
    m_iconColor = color;
    update();
}

void LivoButton::setCaption(const QString &text)
{
    setText(text);
    // A name that is already set is kept, whether it came from the caller or from an earlier
    // caption. makeFilled() sets the name outright instead.
    if (accessibleName().isEmpty())
        setAccessibleName(text);
    updateGeometry();
}

void LivoButton::setCaptionFont(const QFont &font)
{
    m_captionFont = font;
    updateGeometry();
    update();
}

void LivoButton::setCaptionColor(const ThemeColor &color)
{
    m_captionColor = color;
    update();
}

void LivoButton::setSpacing(qreal spacing)
{
    m_spacing = spacing;
    updateGeometry();
}

void LivoButton::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGeometry();
}

void LivoButton::setLabelPainter(std::function<void(QPainter &, const QRectF &)> painter)
{
    // An empty function brings back the icon and caption. The painter has no part in sizeHint(),
    // which goes on measuring the icon, caption and padding.
    m_labelPainter = std::move(painter);
    update();
}

qreal LivoButton::pressScale() const { return (m_style == Style::normal && isDown()) ? 0.98 : 1.0; }

qreal LivoButton::pressOpacity() const
{
    if (!isDown())
        return 1.0;
    switch (m_style) {
    case Style::normal:
        return 0.92;
    case Style::icon:
        return 0.6;
    case Style::row:
        break;
    }
    return 1.0;
}

QSize LivoButton::sizeHint() const
{
    // The spacing counts only when both parts are present: an icon of 15, spacing of 6 and caption
    // of 40.3 make 61.3, rounded up to 62 before the padding. The height is that of the taller
    // part.
    const QFontMetricsF fm(m_captionFont);
    qreal w = 0, h = 0;
    if (!m_iconSymbol.isEmpty()) {
        w += m_iconSize;
        h = m_iconSize;
    }
    if (!text().isEmpty()) {
        if (w > 0)
            w += m_spacing;
        w += fm.horizontalAdvance(text());
        h = std::max(h, fm.height());
    }
    return QSize(qCeil(w) + m_padding.left() + m_padding.right(),
                 qCeil(h) + m_padding.top() + m_padding.bottom());
}

bool LivoButton::event(QEvent *event)
{
    // A hover highlight follows the focus for its ring itself.
    if (!HoverHighlight::of(this))
        FocusRing::track(this, event);
    return QAbstractButton::event(event);
}

void LivoButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const QRectF full(rect());

    if (m_style == Style::row && isDown())
        p.fillRect(full, Theme::Colors::surfaceSunken().resolve(appearance));

    // Scale about the centre, then fade.
    const QPointF c = full.center();
    // Moving the centre to the origin and back keeps it fixed: at scale 0.98 a button 100 wide is
    // drawn from 1 to 99.
    p.translate(c);
    p.scale(pressScale(), pressScale());
    p.translate(-c);
    p.setOpacity(pressOpacity() * (isEnabled() ? 1.0 : 0.4));

    const QRectF label = full.marginsRemoved(QMarginsF(m_padding));
    // A label painter is free to change pen, clip or transform; restoring the state keeps that
    // away from the ring below.
    p.save();
    paintLabel(p, label, appearance);
    p.restore();

    // A hover highlight draws the ring with its own shape.
    if (!HoverHighlight::of(this)) {
        // The ring follows the unscaled rectangle, so it does not shrink with a pressed label.
        // Half the height makes it a circle around a square icon button.
        p.resetTransform();
        const qreal radius = m_style == Style::icon ? full.height() / 2
            : m_style == Style::row                 ? 0.0
                                                    : 8.0;
        FocusRing::paint(p, m_design, this, FocusRing::outline(full, radius));
    }
}

void LivoButton::paintLabel(QPainter &p, const QRectF &label, const Appearance &appearance)
{
    if (m_labelPainter) {
        m_labelPainter(p, label);
        return;
    }
    const QColor fg = palette().color(QPalette::WindowText);
    // Colours fall back in steps: the icon takes the caption's colour, and the caption takes the
    // palette's text colour.
    const QColor captionColor = m_captionColor ? m_captionColor->resolve(appearance) : fg;
    const QColor iconColor = m_iconColor ? m_iconColor->resolve(appearance) : captionColor;
    const QFontMetricsF fm(m_captionFont);
    qreal contentW = 0;
    if (!m_iconSymbol.isEmpty())
        contentW += m_iconSize;
    if (!text().isEmpty())
        contentW += (contentW > 0 ? m_spacing : 0) + fm.horizontalAdvance(text());
    // Icon and caption are centred as one group. In a label 100 wide, an icon of 15, spacing of 6
    // and caption of 39 make 60, so the icon starts at 20 and the caption at 41.
    qreal x = label.center().x() - contentW / 2;
    if (!m_iconSymbol.isEmpty()) {
        const QPixmap pm
            = IconLibrary::pixmap(m_iconSymbol, m_iconSize, iconColor, devicePixelRatioF());
        p.drawPixmap(QRectF(x, label.center().y() - m_iconSize / 2, m_iconSize, m_iconSize), pm,
                     QRectF(pm.rect()));
        x += m_iconSize + m_spacing;
    }
    if (!text().isEmpty()) {
        p.setFont(m_captionFont);
        p.setPen(captionColor);
        // Centres the line by its font metrics: with the centre at 20, ascent 12 and descent 4,
        // the baseline is 24 and the text reaches from 12 to 28.
        const qreal baseline = label.center().y() + (fm.ascent() - fm.descent()) / 2;
        p.drawText(QPointF(x, baseline), text());
    }
}

void LivoButton::makeFilled(LivoButton *button, const QString &caption, const QFont &font,
                            const QMargins &padding, std::optional<qreal> radius)
{
    button->setCaption(caption);
    button->setCaptionFont(font);
    button->setAccessibleName(caption);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setPadding(padding);
    const DesignContext design = button->m_design;
    // The raw button pointer is valid here because the button itself holds this function. Caption,
    // font and padding are copies, so changing them later takes another call to makeFilled().
    button->setLabelPainter([button, design, font, caption, padding, radius](QPainter &p,
                                                                             const QRectF &label) {
        const Appearance a = WidgetAppearance::of(button, design.appearance);
        const ThemeColor ink = Theme::Colors::textPrimary(design.themes);
        // paintEvent() took the padding off to get `label`; adding it back gives the whole button
        // rectangle. The two must use the same padding.
        const QRectF fill = label.marginsAdded(QMarginsF(padding));
        const qreal corner = radius.value_or(fill.height() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(
            ink.withOpacity(button->underMouse() && button->isEnabled() ? 0.12 : 0.07).resolve(a));
        p.drawRoundedRect(fill, corner, corner);
        p.setPen(ink.resolve(a));
        p.setFont(font);
        p.drawText(label, Qt::AlignCenter, caption);
    });
}

} // namespace folivo
