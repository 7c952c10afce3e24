/*
 * Turns keys, wheel, pinch and pointer events into scrolling, page turns, zoom and text selection.
 * The fit mode decides the path: width fit scrolls the column, the other modes turn pages and
 * report side edges. Page turns and keyboard scrolls emit userScrolled() before the content moves.
 * Long keyboard scrolls share one animation and a remembered target, which the wheel cancels in
 * width fit. A press on a page stores the start of a drag, which moves and the release then use to
 * select text.
 */
#include "reader/pdf/FitAwarePdfView.h"

#include "platform/Clock.h"
#include "reader/pdf/PdfFitMetrics.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// The page view's input: keys, the wheel, pinch and the pointer.

namespace folivo {

namespace {

constexpr double edgeWidth = 80;
constexpr double toolbarRevealHeight = 48;
// In seconds, counted from the last wheel movement that really turned a page.
constexpr double wheelTurnPause = 0.3;
constexpr int keyboardScrollMs = 250;

// A wheel notch (120 eighths of a degree) counts as 10 points, as a line
// scroll does on the desktops the thresholds were made for.
QPointF wheelDelta(const QWheelEvent *event)
{
    // Devices that report pixels are taken at their word; the others have a null pixel delta and
    // fall back to the angle.
    if (!event->pixelDelta().isNull())
        return QPointF(event->pixelDelta());
    return QPointF(event->angleDelta()) / 12.0;
}

} // namespace

// --- input

void FitAwarePdfView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool commandHeld
        = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Tested first, because Control counts as a command key below and would lead into the
    // page-turning branch. The key is accepted even when nothing is selected.
    if (event->matches(QKeySequence::Copy)) {
        if (m_selection)
            QGuiApplication::clipboard()->setText(m_selection->text);
        event->accept();
        return;
    }
    // A command key brings width fit in here too, so Control+Right turns a page there. Page Up,
    // Page Down, Home and End with a command key match nothing and go to the base class.
    if (m_fitMode != PdfFitMode::width || commandHeld) {
        if ((key == Qt::Key_Space && !shift) || key == Qt::Key_Right
            || (key == Qt::Key_PageDown && !commandHeld)) {
            // On the last page nothing moves, but the key is still accepted and does not travel on
            // to the parent widget.
            if (canGoToNextPage()) {
                Q_EMIT userScrolled();
                goToNextPage();
            }
        } else if ((key == Qt::Key_Space && shift) || key == Qt::Key_Left
                   || (key == Qt::Key_PageUp && !commandHeld)) {
            if (canGoToPreviousPage()) {
                Q_EMIT userScrolled();
                goToPreviousPage();
            }
        } else if ((key == Qt::Key_Home || key == Qt::Key_End) && !commandHeld) {
            // The first or the last page (spread), as in any document viewer.
            if (hasPages()) {
                Q_EMIT userScrolled();
                goToPageTop(key == Qt::Key_Home ? 0 : pageCount() - 1);
            }
        } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Pages turn sideways here; a page zoomed taller than the view
            // still scrolls, or its lower part could not be reached by keys.
            if (!commandHeld && verticalScrollBar()->maximum() > 0) {
                Q_EMIT userScrolled();
                verticalScrollBar()->setValue(verticalScrollBar()->value()
                                              + int(key == Qt::Key_Down ? arrowStep : -arrowStep));
            }
        } else {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        event->accept();
        return;
    }
    // A screenful less 40, so some of the old text stays in view: 760 for a height of 800. Very
    // low views still move by 40.
    const double step = std::max(double(viewport()->height()) - 40, 40.0);
    if ((key == Qt::Key_Space && !shift) || key == Qt::Key_PageDown) {
        animatedScroll(step, true);
    } else if ((key == Qt::Key_Space && shift) || key == Qt::Key_PageUp) {
        animatedScroll(-step, true);
    } else if (key == Qt::Key_Down) {
        animatedScroll(arrowStep, false);
    } else if (key == Qt::Key_Up) {
        animatedScroll(-arrowStep, false);
    } else if (key == Qt::Key_Right || key == Qt::Key_Left) {
        const std::optional<int> dominant = dominantVisiblePage();
        if (hasPages() && dominant) {
            // The dominant page is treated as a number counted from 1, while targets are indexes
            // from 0. For page 5 (index 4), Right goes to index 5 and Left to index 3.
            const int target = key == Qt::Key_Right ? *dominant : *dominant - 2;
            if (target >= 0 && target < pageCount()) {
                Q_EMIT userScrolled();
                goToPageTop(target);
            }
        }
    } else if (key == Qt::Key_Home || key == Qt::Key_End) {
        if (hasPages()) {
            Q_EMIT userScrolled();
            goToPageTop(key == Qt::Key_Home ? 0 : pageCount() - 1);
        }
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void FitAwarePdfView::animatedScroll(double delta, bool chained)
{
    QScrollBar *bar = verticalScrollBar();
    double start = bar->value();
    // A repeated key builds on where the last one was heading, not on the bar's position halfway.
    // With a target of 760 and the bar at 300, another 760 leads to 1520, not 1060.
    if (chained && m_keyboardScrollTarget)
        start = *m_keyboardScrollTarget;
    const double target
        = std::min(double(std::max(0, bar->maximum())), std::max(0.0, start + delta));
    Q_EMIT userScrolled();
    // Marks this scroll as the newest, so that the end of an older one cannot clear its target.
    const quint64 generation = ++m_keyboardScrollGeneration;
    m_keyboardScrollTarget = chained ? std::optional<double>(target) : std::nullopt;
    m_scrollAnimation->stop();
    // Arrow keys jump at once; the stop above keeps a running animation from pulling the content
    // away again.
    if (!chained) {
        bar->setValue(qRound(target));
        return;
    }
    // The animation object is reused, so without this each key press would add one more finished
    // handler.
    disconnect(m_scrollAnimation, &QVariantAnimation::finished, this, nullptr);
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this, generation] {
        if (generation == m_keyboardScrollGeneration)
            m_keyboardScrollTarget.reset();
    });
    m_scrollAnimation->setDuration(keyboardScrollMs);
    // Motion starts from what is on screen, even if the target was built on an earlier target.
    m_scrollAnimation->setStartValue(double(bar->value()));
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void FitAwarePdfView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // A power makes equal turns cancel out: 120 up gives a factor of about 1.20, 120 down
        // about 0.84, and their product is 1.
        zoomByGesture(std::pow(1.0015, event->angleDelta().y()), event->position());
        event->accept();
        return;
    }
    const QPointF delta = wheelDelta(event);
    if (m_fitMode == PdfFitMode::width) {
        // Both are dropped, or the animation would fight the wheel and the next Space would
        // continue from an outdated target.
        m_keyboardScrollTarget.reset();
        m_scrollAnimation->stop();
        Q_EMIT userScrolled();
        QAbstractScrollArea::wheelEvent(event);
        // A positive value means scrolling back towards the start and asks for the toolbar; a
        // negative one asks to hide it.
        if (std::abs(delta.y()) > 0.1)
            Q_EMIT toolbarVisibilityRequested(delta.y() > 0);
        return;
    }
    if (std::abs(delta.x()) <= 1 && std::abs(delta.y()) <= 1) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    turnPageByWheel(delta.x(), delta.y());
    event->accept();
}

void FitAwarePdfView::turnPageByWheel(double dx, double dy)
{
    const double now = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    // A touchpad swipe arrives as many events; the pause keeps it from turning a page with each.
    // After a turn at 10.0 s, an event at 10.2 s is ignored and one at 10.4 s may turn again.
    if (now - m_lastWheelTurnSeconds <= wheelTurnPause)
        return;
    // The stronger axis decides, the vertical one on a tie. Positive goes back, negative forward,
    // and values from -2 to 2 turn nothing.
    const double d = std::abs(dx) > std::abs(dy) ? dx : dy;
    bool turned = false;
    if (d > 2 && canGoToPreviousPage()) {
        Q_EMIT userScrolled();
        goToPreviousPage();
        turned = true;
    } else if (d < -2 && canGoToNextPage()) {
        Q_EMIT userScrolled();
        goToNextPage();
        turned = true;
    }
    // A swipe that turned nothing, as at the last page, starts no pause, so turning back works at
    // once.
    if (turned)
        m_lastWheelTurnSeconds = now;
}

void FitAwarePdfView::zoomByGesture(double factor, QPointF anchorInView)
{
    if (!hasPages() || !(factor > 0))
        return;
    // Page and point are looked up under the old scale. Outside the pages the index is negative,
    // and the zoom then keeps no fixed point.
    const int page = pageAt(anchorInView);
    const QPointF pagePoint = page >= 0 ? pagePointFromView(page, anchorInView) : QPointF();
    const double scale = PdfFitMetrics::clampScale(m_scale * factor, m_minScale, m_maxScale);
    if (!PdfFitMetrics::scaleDiffers(scale, m_scale))
        return;
    // Set directly instead of through setScaleFactor(), which would hold the top of the view in
    // place and report the change as not made by the user.
    m_scale = scale;
    relayout();
    if (page >= 0) {
        // Keep the point under the pointer where it was.
        const QPointF now = viewPointFromPage(page, pagePoint);
        // If the point moved from 200 down to 300, the offset grows by 100, which brings it back
        // under the pointer as far as the scroll range allows.
        setScrollOffset(scrollOffset() + (now - anchorInView));
    }
    Q_EMIT scaleChanged(true);
}

bool FitAwarePdfView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a change relative to the current size: 0.05 enlarges by 5
            // percent.
            zoomByGesture(1 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void FitAwarePdfView::setHoverEdge(PdfHoverEdge edge)
{
    if (edge == m_hoverEdge)
        return;
    m_hoverEdge = edge;
    Q_EMIT hoverEdgeChanged(edge);
}

void FitAwarePdfView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF p = event->position();
    // Each move selects again from the fixed start, so the selection can shrink as well as grow.
    if (m_dragStart && (event->buttons() & Qt::LeftButton))
        selectBetween(*m_dragStart, p);
    viewport()->setCursor(pageAt(p) >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (m_fitMode == PdfFitMode::width) {
        if (p.y() < toolbarRevealHeight)
            Q_EMIT toolbarVisibilityRequested(true);
        return;
    }
    // In a view 1000 wide, x below 80 is the left edge and x above 920 the right. Where the two
    // strips overlap in a narrow view, left wins.
    PdfHoverEdge edge = PdfHoverEdge::none;
    if (p.x() < edgeWidth)
        edge = PdfHoverEdge::left;
    else if (p.x() > viewport()->width() - edgeWidth)
        edge = PdfHoverEdge::right;
    setHoverEdge(edge);
}

void FitAwarePdfView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Any left press drops the old selection, so a plain click clears it. A drag can begin only on
    // a page.
    clearSelection();
    m_dragStart.reset();
    if (pageAt(event->position()) >= 0)
        m_dragStart = event->position();
    event->accept();
}

void FitAwarePdfView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragStart) {
        // Horizontal and vertical distance are added: a release 1 right and 1 down of the press is
        // still a click, 2 and 1 is a drag.
        if ((event->position() - *m_dragStart).manhattanLength() > 2)
            selectBetween(*m_dragStart, event->position());
        m_dragStart.reset();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void FitAwarePdfView::leaveEvent(QEvent *event)
{
    QAbstractScrollArea::leaveEvent(event);
    // No move events arrive once the pointer is outside, so the edge has to be cleared here.
    setHoverEdge(PdfHoverEdge::none);
}

} // namespace folivo
