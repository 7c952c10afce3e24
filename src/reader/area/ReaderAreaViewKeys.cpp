#include "reader/area/ReaderAreaView.h"

#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/PopupPlacement.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "reader/epub/ReaderInputFilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>

// The reader screen's keys: what it closes, passes on or leaves with.

namespace folivo {

namespace {

bool isTextField(QWidget *widget)
{
    return qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)
        || qobject_cast<QPlainTextEdit *>(widget);
}

} // namespace

void ReaderAreaView::installKeys(bool install)
{
    if (install == m_keysInstalled || !qApp)
        return;
    m_keysInstalled = install;
    if (install)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ReaderAreaView::closePopoverFor(QWidget *popup, const QMouseEvent &press,
                                     const QWidget *toggle)
{
    if (!popup->isVisible() || popup->rect().contains(press.position().toPoint()))
        return false;
    popup->close();
    m_pressPassedOn = false;
    // The popover's own button would open it again: that press only closes.
    const QPointF global = press.globalPosition();
    QWidget *target = QApplication::widgetAt(global.toPoint());
    if (!target || target->window() != window() || target == toggle
        || (toggle && toggle->isAncestorOf(target)))
        return true;
    // A button (the back arrow, another toolbar button) is clicked at once:
    // the release that ends the click still comes through the popup's window
    // and does not always reach it. Queued: the back arrow may delete this
    // screen.
    if (auto *button = qobject_cast<QAbstractButton *>(target)) {
        if (button->isEnabled() && press.button() == Qt::LeftButton)
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    }
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return true;
    // Through the window, as the press came: the window gives it to the
    // widget under it and sends that widget the release that follows.
    const QPointF local = handle->mapFromGlobal(global);
    QMouseEvent replay(QEvent::MouseButtonPress, local, local, global, press.button(),
                       press.buttons(), press.modifiers());
    QCoreApplication::sendEvent(handle, &replay);
    // The pointer's release still comes through the popup's window (the
    // press grabbed the pointer for it), placed in that window: it is given
    // to this window as it is, where the press went.
    if (QWindow *popupWindow = popup->windowHandle()) {
        popupWindow->installEventFilter(this);
        m_pressPassedOn = true;
    }
    return true;
}

bool ReaderAreaView::releaseAfterPassedPress(QObject *watched, const QMouseEvent &release)
{
    if (!m_pressPassedOn)
        return false;
    for (QWidget *popup :
         { static_cast<QWidget *>(m_popover), static_cast<QWidget *>(m_textSize) }) {
        if (!popup || watched != popup->windowHandle() || popup->isVisible())
            continue;
        m_pressPassedOn = false;
        QWindow *handle = window()->windowHandle();
        if (!handle)
            return false;
        const QPointF global = release.globalPosition();
        const QPointF local = handle->mapFromGlobal(global);
        QMouseEvent moved(QEvent::MouseButtonRelease, local, local, global, release.button(),
                          release.buttons(), release.modifiers());
        QCoreApplication::sendEvent(handle, &moved);
        return true;
    }
    return false;
}

bool ReaderAreaView::eventFilter(QObject *watched, QEvent *event)
{
    // The window system gives every press to the open popup, which would only
    // close: a click on another control (the back arrow) took two.
    if (event->type() == QEvent::MouseButtonRelease
        && releaseAfterPassedPress(watched, *static_cast<QMouseEvent *>(event)))
        return true;
    if (event->type() == QEvent::MouseButtonPress
        && (watched == m_popover || watched == m_textSize))
        return closePopoverFor(static_cast<QWidget *>(watched), *static_cast<QMouseEvent *>(event),
                               watched == m_popover ? static_cast<QWidget *>(m_contentsButton)
                                                    : m_textSizeButton);
    // The overlays follow the columns as the layout moves them.
    if ((watched == m_discuss || watched == m_readerHost)
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::Show)) {
        placeCover();
        return false;
    }
    if (event->type() == QEvent::ApplicationDeactivate) {
        m_controller->applicationDeactivated();
        return false;
    }
    if (event->type() == QEvent::ApplicationActivate) {
        m_controller->applicationActivated();
        return false;
    }
    // A click (a link, a chevron, the scrubber, a scroll bar), a touch and
    // each swipe of it, or the wheel over the book is the person's hand on
    // the reading place.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel
         || event->type() == QEvent::TouchBegin || event->type() == QEvent::TouchUpdate)
        && m_readerHost) {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && (target == m_readerHost || m_readerHost->isAncestorOf(target)))
            m_controller->notePersonMove();
    }
    // A click in the book gives the text-size commands back to the reader
    // (a click in the discussion took them).
    if (event->type() == QEvent::MouseButtonPress && m_discussPanel && m_readerHost) {
        auto *pressed = qobject_cast<QWidget *>(watched);
        if (pressed && (pressed == m_readerHost || m_readerHost->isAncestorOf(pressed)))
            m_discussPanel->panelModel().setLastTapWasInPanel(false);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window())
        return false;
    // A press passed on reaches this filter again for each parent; only the
    // presses this screen takes are consumed, so each acts once.
    auto *key = static_cast<QKeyEvent *>(event);
    ReaderKeyContext context;
    context.inReaderWindow = widget->window() == window();
    context.sheetShown = QApplication::activeModalWidget() != nullptr
        || QApplication::activePopupWidget() != nullptr;
    context.textFieldFocused = isTextField(QApplication::focusWidget());
    context.discussFocused = m_discuss && QApplication::focusWidget()
        && m_discuss->isAncestorOf(QApplication::focusWidget());
    const ReaderKeyAction action = m_controller->handleKey(key->key(), key->modifiers(), context);
    // With the focus nowhere the press goes to the window, past this screen:
    // it is still the screen's last resort.
    if (action == ReaderKeyAction::pass && watched == window() && watched != this
        && !QApplication::focusWidget() && isVisible()) {
        keyPressEvent(key);
        return key->isAccepted();
    }
    // Page keys are the reflowable reader's own (its input filter turns them).
    return action == ReaderKeyAction::closeSearchBar
        || action == ReaderKeyAction::closeSearchCapsule || action == ReaderKeyAction::openSearch
        || action == ReaderKeyAction::findNext || action == ReaderKeyAction::findPrevious
        || action == ReaderKeyAction::exitDiscussFullScreen
        || action == ReaderKeyAction::toggleDiscussPanel;
}

// An Escape that no control, panel or overlay of the screen took (the screen's
// key handling passes it when it has nothing to close) reaches the screen
// itself last, and leaves for the library as the back button does. Typing in
// a field never leaves the book.
void ReaderAreaView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers chord = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() != Qt::Key_Escape || chord != Qt::NoModifier
        || QApplication::activeModalWidget() || QApplication::activePopupWidget()
        || isTextField(QApplication::focusWidget())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Queued: the back action may delete this screen, which is still inside
    // its key event here.
    QMetaObject::invokeMethod(this, &ReaderAreaView::goBack, Qt::QueuedConnection);
}

} // namespace folivo
