#include "design/widgets/PopupScrollArea.h"

#include "design/widgets/OverlayScrollerEnforcer.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

namespace folivo {

PopupScrollArea::PopupScrollArea(QWidget *content, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: its rows take the keyboard, and it follows them.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // After setWidget, which turns the content's fill on: filled, it covered
    // the pop-up's own ground with the palette's window colour (light in a
    // dark appearance, under light text).
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    new OverlayScrollerEnforcer(content);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && widget() && widget()->isAncestorOf(now))
                ensureWidgetVisible(now, 0, 0);
        });
    }
}

QSize PopupScrollArea::sizeHint() const
{
    // The whole content: QScrollArea's own hint stops at a couple of dozen lines.
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const QSize whole = content->sizeHint().expandedTo(content->minimumSizeHint());
    const int frame = 2 * frameWidth();
    return QSize(whole.width() + frame, whole.height() + frame);
}

QSize PopupScrollArea::minimumSizeHint() const
{
    // As narrow as the content allows, as low as a few lines.
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::minimumSizeHint();
    const int frame = 2 * frameWidth();
    const int lines = std::min(content->sizeHint().height(), 3 * fontMetrics().height());
    return QSize(content->minimumSizeHint().width() + frame, lines + frame);
}

bool PopupScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The content's rows changed: the pop-up asks for its new size (the
    // layouts above keep the old hint until told).
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void PopupScrollArea::keyPressEvent(QKeyEvent *event) { event->ignore(); }

} // namespace folivo
