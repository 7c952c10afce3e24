/*
 * Shows the current dialog of a LivoDialogCenter in a layer over a root widget. An event filter on
 * the root keeps the layer's size and its registration in step with the root, and both signals of
 * the center lead to sync(), which keeps, creates or replaces the view. m_view is the live dialog;
 * a replaced one remains a child widget while it fades out, so several views can exist for a
 * moment. The center is held by reference and is used in the destructor, so it must outlive the
 * host.
 */
#include "design/widgets/LivoDialogHost.h"

#include "design/LivoDialogCenter.h"
#include "design/Theme.h"
#include "design/widgets/LivoDialogView.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace folivo {

LivoDialogHost::LivoDialogHost(DesignContext design, QWidget *root, LivoDialogCenter &center)
    : QWidget(root)
    , m_design(design)
    , m_center(center)
    , m_root(root)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(root->rect());
    hide();
    root->installEventFilter(this);
    connect(&m_center, &LivoDialogCenter::currentChanged, this, &LivoDialogHost::sync);
    connect(&m_center, &LivoDialogCenter::hostStackChanged, this, &LivoDialogHost::sync);
    // A root that is already visible sends no further Show event, so it is registered here. The
    // signals are connected first, so a change caused by the registration reaches sync().
    if (root->isVisible())
        setRegistered(true);
}

LivoDialogHost::~LivoDialogHost() { setRegistered(false); }

LivoDialogHost *LivoDialogHost::install(DesignContext design, QWidget *root,
                                        LivoDialogCenter &center)
{
    // One host per root: a second call returns the first host and ignores the `design` and
    // `center` it was given.
    if (auto *existing = root->findChild<LivoDialogHost *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new LivoDialogHost(design, root, center);
}

bool LivoDialogHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root) {
        switch (event->type()) {
        case QEvent::Show:
            setRegistered(true);
            break;
        case QEvent::Hide:
            setRegistered(false);
            break;
        case QEvent::Resize:
            setGeometry(m_root->rect());
            break;
        case QEvent::ChildAdded:
            // Stay above content added later.
            if (isVisible())
                raise();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LivoDialogHost::resizeEvent(QResizeEvent *)
{
    // Goes through the child widgets instead of m_view, so a view that is still fading out is
    // resized too.
    for (auto *view : findChildren<LivoDialogView *>(QString(), Qt::FindDirectChildrenOnly))
        view->setGeometry(rect());
}

void LivoDialogHost::setRegistered(bool registered)
{
    // Repeated calls do nothing, which keeps registrations and removals paired, for instance when
    // the root is hidden before the host is destroyed. The flag changes before the center is
    // called, so code reached through its signals sees the new state.
    if (registered == m_registered)
        return;
    m_registered = registered;
    if (registered)
        m_center.registerHost(m_hostId);
    else
        m_center.unregisterHost(m_hostId);
}

void LivoDialogHost::sync()
{
    const auto &current = m_center.current();
    const bool showDialog = current && m_center.hostStack().contains(m_hostId);
    if (showDialog && m_view && m_view->spec().id == current->id)
        return; // the same spec again keeps its view and state
    // The old view stops taking input at once, although it stays visible during its fade. m_view
    // is cleared first because the end of the fade reads it to learn whether a dialog is still
    // live.
    if (m_view) {
        LivoDialogView *old = m_view;
        m_view = nullptr;
        old->setAttribute(Qt::WA_TransparentForMouseEvents);
        old->setEnabled(false);
        fade(old, false);
    }
    if (!showDialog) {
        if (findChildren<LivoDialogView *>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            hide();
        if (m_previousFocus && m_root && m_root->isVisible())
            m_previousFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Focus is recorded only when the host goes from hidden to shown. When one dialog follows
    // another, the widget focused before the first is kept, and widgets inside the host are not
    // recorded.
    if (!isVisible()) {
        QWidget *focus = QApplication::focusWidget();
        m_previousFocus = (focus && m_root && m_root->isAncestorOf(focus) && !isAncestorOf(focus))
            ? focus
            : nullptr;
    }
    LivoDialogCenter *center = &m_center;
    m_view = new LivoDialogView(
        m_design, *current, [center] { center->dismiss(); }, this);
    m_view->setGeometry(rect());
    setGeometry(m_root ? m_root->rect() : geometry());
    show();
    raise();
    m_view->show();
    fade(m_view, true);
}

void LivoDialogHost::fade(QWidget *view, bool in)
{
    const Theme::Animation::Curve curve = Theme::Animation::hover();
    const int duration = Theme::Animation::effectiveDuration(curve, m_design.appearance);
    if (duration == 0) {
        if (!in)
            view->deleteLater();
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(in ? 0.0 : 1.0);
    // The view owns the effect, and installing it deletes one left by a fade-in that is still
    // running.
    view->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(duration);
    animation->setEasingCurve(curve.easing);
    animation->setStartValue(in ? 0.0 : 1.0);
    animation->setEndValue(in ? 1.0 : 0.0);
    QPointer<QWidget> target(view);
    QPointer<LivoDialogHost> self(this);
    connect(animation, &QPropertyAnimation::finished, view, [target, self, in] {
        if (!target)
            return;
        if (in) {
            // Drop the effect once visible: text renders crisply again.
            target->setGraphicsEffect(nullptr);
            return;
        }
        target->deleteLater();
        // deleteLater() leaves the target among the children until the event loop runs, so a count
        // of 1 is the target itself. A larger count means another view is still fading, and a
        // non-null m_view means a new dialog has opened; in both cases the host stays.
        if (self && !self->m_view
            && self->findChildren<LivoDialogView *>(QString(), Qt::FindDirectChildrenOnly).size()
                <= 1)
            self->hide();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace folivo
