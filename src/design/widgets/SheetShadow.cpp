/*
 * Stretches a click-through child over the owner window and paints a shadow and a rim around the
 * place where the sheet stands. An event filter on both the sheet and the window queues follow(),
 * which shows or hides the layer, fits it to the window and repaints what moved. The window owns
 * the layer as its parent, and the sheet's destruction also ends it, so the QPointers are tested
 * before use.
 */
#include "design/widgets/SheetShadow.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace folivo {

SheetShadow::SheetShadow(DesignContext design, QWidget *sheet, QWidget *window)
    : QWidget(window)
    , m_design(design)
    , m_sheet(sheet)
    , m_window(window)
{
    setObjectName(QStringLiteral("sheetShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    sheet->installEventFilter(this);
    window->installEventFilter(this);
    connect(sheet, &QObject::destroyed, this, &QObject::deleteLater);
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
    // Picks up a sheet that is already on screen, for which no Show event would come.
    follow();
}

SheetShadow *SheetShadow::cast(DesignContext design, QWidget *sheet)
{
    QWidget *owner = sheet->parentWidget();
    if (!owner)
        return nullptr;
    return new SheetShadow(design, sheet, owner->window());
}

QRect SheetShadow::sheetRect() const
{
    if (!m_sheet)
        return {};
    const QRect frame = m_sheet->frameGeometry();
    // The sheet is a window of its own, so its frame is in screen coordinates and has to be mapped
    // into this layer.
    return QRect(mapFromGlobal(frame.topLeft()), frame.size());
}

QRect SheetShadow::reach(const QRect &sheet) const
{
    // The extent is 45 for the blur plus 14 for the drop, 59 in all; one more pixel on each side
    // takes in the rim.
    const int extent = int(std::ceil(SurfacePainter::shadowExtent(shadowRadius, { 0, shadowY })));
    return sheet.adjusted(-extent - 1, -extent - 1, extent + 1, extent + 1);
}

bool SheetShadow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        // Queued: a sheet's first position is settled after its Show.
        QMetaObject::invokeMethod(this, &SheetShadow::follow, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SheetShadow::follow()
{
    if (!m_sheet || !m_window)
        return;
    if (!m_sheet->isVisible()) {
        hide();
        // Forgetting the old area makes the next show count as a change, even at the same place.
        m_drawn = {};
        return;
    }
    if (geometry() != m_window->rect())
        setGeometry(m_window->rect());
    raise();
    show();
    const QRect now = reach(sheetRect());
    if (now != m_drawn) {
        // The old area is repainted too, or the shadow would stay behind where the sheet was.
        update(m_drawn);
        update(now);
        m_drawn = now;
    }
}

void SheetShadow::paintEvent(QPaintEvent *)
{
    if (!m_sheet)
        return;
    const QRect card = sheetRect();
    const Appearance a = WidgetAppearance::of(m_sheet, m_design.appearance);
    QPainter p(this);
    // The sheet's own window covers the card; nothing of the layer lies under it.
    p.setClipRegion(QRegion(rect()).subtracted(card));
    SurfacePainter::paintShadow(p, card, 0, SurfacePainter::dialogShadowColor(a), shadowRadius,
                                QPointF(0, shadowY));
    p.setPen(QPen(Theme::Colors::borderStrong().resolve(a), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel outside the card, the one-pixel pen fills just the pixels next to it: for a
    // left edge at 100, the line at 99.5 covers column 99, which the clip leaves open.
    p.drawRect(QRectF(card).adjusted(-0.5, -0.5, 0.5, 0.5));
}

} // namespace folivo
