/*
 * Draws one named icon, tinted and centred, at a size that is either set or derived from the kind
 * of icon. effectiveSize() feeds both the size hint and the painting, so they agree. The tint is
 * resolved at each paint, which lets it follow the widget's appearance.
 */
#include "design/widgets/FolivoIcon.h"

#include "design/Theme.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontInfo>
#include <QPainter>

namespace folivo {

FolivoIcon::FolivoIcon(DesignContext design, const QString &symbol, std::optional<qreal> size,
                       QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_symbol(symbol)
    , m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FolivoIcon::setIconSize(std::optional<qreal> size)
{
    m_size = size;
    // The size hint depends on the size, so the layout must be asked again; a new colour needs
    // only a repaint.
    updateGeometry();
    update();
}

void FolivoIcon::setColor(std::optional<ThemeColor> color)
{
    m_color = color;
    update();
}

qreal FolivoIcon::effectiveSize() const
{
    if (m_size)
        return *m_size;
    // Without a set size, a name with an asset gets 15; other names use QFontInfo, which gives
    // pixels even for a font set in points.
    if (Theme::Icons::assetName(m_symbol))
        return 15;
    // A platform symbol without a size follows the surrounding font.
    return QFontInfo(font()).pixelSize();
}

QSize FolivoIcon::sizeHint() const
{
    const int side = qCeil(effectiveSize());
    return { side, side };
}

void FolivoIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor color = m_color ? WidgetAppearance::resolve(*m_color, this, m_design.appearance)
                                 : palette().color(QPalette::WindowText);
    const qreal side = effectiveSize();
    const QPixmap pm = IconLibrary::pixmap(m_symbol, side, color, devicePixelRatioF());
    // The hint is rounded up but the icon is not: a side of 15.5 in a widget of 16 starts at 0.25.
    const QRectF target((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.drawPixmap(target, pm, QRectF(pm.rect()));
}

} // namespace folivo
