/*
 * Paints a section heading directly rather than composing it from labels. The constructor and
 * setContents() go through the same path, which stores the values, renames the widget for
 * accessibility and schedules a repaint. Colours are resolved inside paintEvent(), so a skin
 * change needs nothing more than another repaint.
 */
#include "search/views/PinnedSectionHeader.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QFontMetricsF>
#include <QPainter>

namespace folivo {

namespace {

QFont headerFont() { return Theme::Typography::font(11, Theme::FontWeight::semibold); }

} // namespace

PinnedSectionHeader::PinnedSectionHeader(DesignContext design, const QString &title, int count,
                                         bool isTruncated, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setContents(title, count, isTruncated);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
}

void PinnedSectionHeader::setContents(const QString &title, int count, bool isTruncated)
{
    m_title = title;
    m_count = count;
    m_truncated = isTruncated;
    setAccessibleName(title + QLatin1Char(' ') + countText());
    update();
}

QString PinnedSectionHeader::countText() const
{
    return QString::number(m_count) + (m_truncated ? QStringLiteral("+") : QString());
}

QSize PinnedSectionHeader::sizeHint() const
{
    // The vertical policy is Fixed, so this height is binding: a line height of 13.4 gives 14 + 12
    // = 26. The 200 is only a starting width, as the policy lets the header expand.
    return QSize(200, qCeil(QFontMetricsF(headerFont()).height()) + 12);
}

void PinnedSectionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto resolve = [this](const ThemeColor &c) {
        return WidgetAppearance::resolve(c, this, m_design.appearance);
    };
    p.fillRect(rect(), resolve(m_design.themes.spec().surface));
    p.fillRect(QRect(0, height() - 1, width(), 1), resolve(SearchColors::fieldFill()));
    p.setFont(headerFont());
    // The bottom pixel is left out so that both texts centre in the area above the hairline.
    const QRect text = rect().adjusted(16, 0, -16, -1);
    p.setPen(resolve(SearchColors::secondary()));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setPen(resolve(SearchColors::faint()));
    p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, countText());
}

} // namespace folivo
