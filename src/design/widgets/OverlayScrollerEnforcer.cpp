/*
 * Finds the scroll area around the widget and gives it and both of its scroll bars a proxy style
 * that reports transient bars. Being shown or reparented triggers the first application and
 * installs a filter on the application object. That filter then watches for font changes and for
 * styles being replaced on those three widgets. Each trigger goes through scheduleApplication(),
 * which queues apply() for a later turn of the event loop.
 */
#include "design/widgets/OverlayScrollerEnforcer.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QProxyStyle>
#include <QScrollBar>

namespace folivo {

namespace {

// Says "transient" for scroll bars; everything else from the base style.
class OverlayScrollStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

const char *const kMarker = "folivoOverlayScrollers";

} // namespace

OverlayScrollerEnforcer::OverlayScrollerEnforcer(QWidget *parent)
    : QWidget(parent)
{
    // Together with the zero size this keeps the helper from taking clicks or room in the content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
}

QAbstractScrollArea *OverlayScrollerEnforcer::enclosingScrollArea() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
    }
    return nullptr;
}

bool OverlayScrollerEnforcer::hasOverlayScrollers(const QAbstractScrollArea *area)
{
    // Needs the marker left by apply() as well as the hint from the area and its vertical bar; the
    // horizontal bar is not consulted. A null area gives false.
    return area && area->property(kMarker).toBool()
        && area->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, area)
        && area->verticalScrollBar()->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr,
                                                         area->verticalScrollBar());
}

bool OverlayScrollerEnforcer::event(QEvent *event)
{
    // The counterpart of moving to a window: entering or leaving one.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        scheduleApplication();
        if (!m_observing && qApp) {
            // Registered once, whatever window the view moves through.
            qApp->installEventFilter(this);
            m_observing = true;
        }
    }
    return QWidget::event(event);
}

bool OverlayScrollerEnforcer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange)
        scheduleApplication();
    if (event->type() == QEvent::StyleChange) {
        if (QAbstractScrollArea *area = enclosingScrollArea()) {
            // The style test stops a loop: setStyle() in apply() itself sends StyleChange, but by
            // then the overlay style is in place and nothing is queued. The cast holds because
            // `watched` was just matched to one of three widgets.
            if ((watched == area || watched == area->verticalScrollBar()
                 || watched == area->horizontalScrollBar())
                && !dynamic_cast<OverlayScrollStyle *>(static_cast<QWidget *>(watched)->style()))
                scheduleApplication();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayScrollerEnforcer::scheduleApplication()
{
    // Queued because StyleChange arrives while a style is still being set, and setting another
    // from inside would nest the two.
    QPointer<OverlayScrollerEnforcer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->apply();
        },
        Qt::QueuedConnection);
}

void OverlayScrollerEnforcer::apply()
{
    QAbstractScrollArea *area = enclosingScrollArea();
    if (!area)
        return;
    ++m_applications;
    // A style set on a widget does not pass to its children, so the bars need their own.
    for (QWidget *w :
         { static_cast<QWidget *>(area), static_cast<QWidget *>(area->verticalScrollBar()),
           static_cast<QWidget *>(area->horizontalScrollBar()) }) {
        if (!dynamic_cast<OverlayScrollStyle *>(w->style())) {
            // Built from the style's name to get a base of its own; a QProxyStyle given the
            // application's style object would take ownership of it.
            auto *style = new OverlayScrollStyle(QApplication::style()->name());
            // setStyle() does not take ownership, so the widget is made the parent to free the
            // style with it.
            style->setParent(w);
            w->setStyle(style);
        }
    }
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setProperty(kMarker, true);
}

} // namespace folivo
