/*
 * Paints an animated cover whose look is a pure function of time and size. marksAt() turns elapsed
 * milliseconds into opacities and blur, layoutFor() turns the widget's size into rectangles, and
 * paintEvent() draws the two together. The frame timer just asks for repaints, so a late tick
 * delays a frame but does not slow the animation. Showing the widget starts the time from zero.
 */
#include "library/view/LibraryLaunchCover.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/brand/BrandMarks.h"
#include "design/brand/BrandViews.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace folivo {

namespace {

// Holds `from` up to the start and `to` from the end on, so the division is reached with a
// positive duration. For the leaf at 225 ms the progress is 0.5, OutCubic gives 0.875, and the
// result is 0.25 + 0.75 * 0.875, about 0.91.
double eased(double from, double to, qint64 elapsed, qint64 start, qint64 duration,
             QEasingCurve::Type type)
{
    if (elapsed <= start)
        return from;
    if (elapsed >= start + duration)
        return to;
    const double t
        = QEasingCurve(type).valueForProgress(double(elapsed - start) / double(duration));
    return from + (to - from) * t;
}

} // namespace

LibraryLaunchCover::LibraryLaunchCover(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setObjectName(QStringLiteral("libraryLaunchCover"));
    setAccessibleName(QStringLiteral("Folivo"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_frame.setInterval(33);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_elapsed.start();
}

LibraryLaunchCover::Marks LibraryLaunchCover::marksAt(qint64 ms, bool reduceMotion)
{
    Marks marks;
    // The defaults of Marks are the resting picture: both marks opaque, no blur.
    if (reduceMotion)
        return marks;
    marks.leafOpacity = eased(0.25, 1.0, ms, 0, 450, QEasingCurve::OutCubic);
    marks.wordmarkOpacity = eased(0.0, 1.0, ms, 160, 500, QEasingCurve::OutCubic);
    marks.wordmarkBlur = eased(3.0, 0.0, ms, 160, 500, QEasingCurve::OutCubic);
    if (ms >= 1000) {
        // Breathing: each half cycle of 2 s eases between full and 0.7.
        const qint64 t = ms - 1000;
        // Even half cycles dim and odd ones brighten. At 4000 ms, t is 3000, so half is 1 and
        // progress 0.5, which gives 0.7 + 0.15 = 0.85.
        const qint64 half = t / 2000;
        const double progress
            = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(double(t % 2000) / 2000.0);
        const bool dimming = half % 2 == 0;
        marks.leafOpacity = dimming ? 1.0 - 0.3 * progress : 0.7 + 0.3 * progress;
    }
    return marks;
}

LibraryLaunchCover::Layout LibraryLaunchCover::layoutFor(const QSizeF &size, qreal cap)
{
    Layout layout;
    // For 1600 x 1000 the cap of 820 wins over the shorter side: the scale is about 2.09 and the
    // leaf about 62.6 wide.
    layout.scale = std::min(cap, std::min(size.width(), size.height())) / 393.0;
    const qreal s = layout.scale;
    const qreal leaf = 30 * s;
    const qreal wordW = 88 * s;
    const qreal wordH = 88 * s / FolivoVerticalWordmarkShape::aspectRatio;
    const qreal total = leaf + 15 * s + wordH;
    const QPointF centre(size.width() * 0.5, size.height() * 0.44);
    // Leaf, gap and word mark are centred as one block, so the top lies half their total height
    // above the centre.
    const qreal top = centre.y() - total / 2;
    layout.leaf = QRectF(centre.x() - leaf / 2, top, leaf, leaf);
    layout.wordmark = QRectF(centre.x() - wordW / 2, top + leaf + 15 * s, wordW, wordH);
    return layout;
}

void LibraryLaunchCover::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    restart();
}

void LibraryLaunchCover::restart()
{
    m_elapsed.restart();
    // Hidden or without motion no frames are needed; the update() below still draws the resting
    // picture once.
    if (isVisible() && !m_reduceMotion)
        m_frame.start();
    else
        m_frame.stop();
    update();
}

void LibraryLaunchCover::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The widget already counts as visible inside its show event, so restart() can start the
    // timer.
    restart();
}

void LibraryLaunchCover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frame.stop();
}

void LibraryLaunchCover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().bg.resolve(a));
    const Marks marks = marksAt(m_elapsed.elapsed(), m_reduceMotion);
    const Layout layout = layoutFor(size());

    p.setOpacity(marks.leafOpacity);
    BrandPainter::standardLeaf(p, layout.leaf, m_design.themes.accent().resolve(a));

    const QColor ink = m_design.themes.spec().ink.resolve(a);
    if (marks.wordmarkBlur > 0.05) {
        // A cheap blur: the word mark drawn faintly around itself.
        QColor halo = ink;
        halo.setAlphaF(0.15f);
        p.setOpacity(marks.wordmarkOpacity);
        // The copies lie `wordmarkBlur` away on four sides and close in as it falls from 3 to 0.
        // Their alpha of 0.15 is multiplied by the painter's opacity, so they fade in with the
        // mark.
        for (const QPointF d : { QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1) })
            BrandPainter::wordmark(p, layout.wordmark.translated(d * marks.wordmarkBlur), halo);
    }
    p.setOpacity(marks.wordmarkOpacity);
    BrandPainter::wordmark(p, layout.wordmark, ink);
}

} // namespace folivo
