/*
 * Paints a stepped slider and turns pointer positions and up or down steps into choices in a
 * shared model. Input reaches the track, which asks the model to move and emits edited() only when
 * the model wrote a new value. The outer widget answers by repainting the track and announcing the
 * value to accessibility, then passes the signal on. Positions come from the model's geometry, so
 * what is drawn and what a click selects stay aligned. The end icons are plain paintings chosen by
 * the model's kind and take no part in the input.
 */
#include "reader/panels/ReaderStepSlider.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/WidgetAppearance.h"
#include "reader/panels/ReaderPanelColors.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace folivo {

namespace {

using Kind = ReaderStepSliderModel::Kind;

// The grey of the icons and ticks.
ThemeColor iconGrey()
{
    return ThemeColor::adaptive({ u"#F2F2F2"_qs, 0.4 }, ThemeColor::Entry { u"#F2F2F2"_qs, 0.62 },
                                { u"#6E6E73"_qs, 1.0 }, ThemeColor::Entry { u"#5C5C61"_qs, 1.0 });
}

// One end icon of a step slider, 22 points square; `more` draws the trailing one.
class EndIcon : public QWidget
{
public:
    EndIcon(DesignContext design, Kind kind, bool more, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_kind(kind)
        , m_more(more)
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey = WidgetAppearance::resolve(iconGrey(), this, m_design.appearance);
        const QPointF c(width() / 2.0, height() / 2.0);
        // Draws pill shapes centred on the icon: three stacked, or two side by side. Offsets count
        // in steps of size plus gap, from -1 to 1 for three and -0.5 to 0.5 for two. Bars 1.5 high
        // with a gap of 4 therefore sit at -5.5, 0 and 5.5; words 6 wide with a gap of 8 sit at -7
        // and 7, which reaches 10 points either side and stays inside the 22.
        const auto capsules = [&](QSizeF size, double gap, bool column) {
            const double step = (column ? size.height() : size.width()) + gap;
            for (int i = 0; i < (column ? 3 : 2); ++i) {
                const double offset = (i - (column ? 1.0 : 0.5)) * step;
                QRectF r(QPointF(), size);
                r.moveCenter(column ? c + QPointF(0, offset) : c + QPointF(offset, 0));
                QPainterPath path;
                const double radius = std::min(size.width(), size.height()) / 2;
                path.addRoundedRect(r, radius, radius);
                p.fillPath(path, grey);
            }
        };
        switch (m_kind) {
        case Kind::lines:
            capsules({ 14, 1.5 }, m_more ? 4 : 1, true);
            break;
        case Kind::words:
            capsules({ 6, 2.4 }, m_more ? 8 : 2, false);
            break;
        // Wider margins leave less text, so the trailing icon has the shorter bars, 5 against 10,
        // in the same frame.
        case Kind::margins: {
            QRectF frame(0, 0, 16, 16);
            frame.moveCenter(c);
            p.setPen(QPen(grey, 1.5));
            p.drawRoundedRect(frame, 2.5, 2.5);
            capsules({ m_more ? 5.0 : 10.0, 1.3 }, 2, true);
            break;
        }
        // The trailing icon uses smaller letters with more space between them; the leading one has
        // larger letters pulled together by a negative spacing.
        case Kind::characters: {
            QFont f(QStringLiteral("serif"));
            f.setStyleHint(QFont::Serif);
            f.setPixelSize(m_more ? 9 : 11);
            f.setLetterSpacing(QFont::AbsoluteSpacing, m_more ? 1.6 : -1);
            p.setFont(f);
            p.setPen(grey);
            p.drawText(rect().adjusted(-6, 0, 6, 0), Qt::AlignCenter, QStringLiteral("abc"));
            break;
        }
        }
    }

private:
    DesignContext m_design;
    Kind m_kind;
    bool m_more;
};

} // namespace

ReaderStepSliderTrack::ReaderStepSliderTrack(DesignContext design, ReaderStepSliderModel &model,
                                             QWidget *parent)
    : ReaderAdjustableTrack(design, parent)
    , m_model(model)
{
    setFixedHeight(int(ReaderStepSliderModel::trackHeight));
    setMinimumWidth(40);
    setAccessibleName(model.title());
}

double ReaderStepSliderTrack::stepCentre(int index) const
{
    // stepPosition() gives the thumb's left side, so half a thumb is added. The fill, ticks and
    // default dot use this centre, while the knob's rectangle uses the left side directly.
    return m_model.stepPosition(index, width()) + ReaderStepSliderModel::thumbDiameter / 2;
}

void ReaderStepSliderTrack::adjust(bool up)
{
    // At either end the model clamps the index, so a value already on that step is not written
    // again and no signal goes out.
    if (up ? m_model.increment() : m_model.decrement())
        Q_EMIT edited();
}

void ReaderStepSliderTrack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double mid = height() / 2.0;
    const QColor accent = resolve(m_design.themes.accent());
    const QColor grey = resolve(iconGrey());
    const int current = m_model.currentIndex();
    // Later shapes cover earlier ones: the full groove, the accent fill up to the current step,
    // the ticks over both, and last the knob, which hides the tick it stands on.
    drawBar(p, w, 4, resolve(ReaderPanelColors::emptyTrack()));
    drawBar(p, stepCentre(current), 4, accent);
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    for (int i = 0; i < m_model.steps().size(); ++i)
        p.drawEllipse(QPointF(stepCentre(i), mid), 2.5, 2.5);
    // The default's dot lies 13 points under the line, outside the thumb.
    p.drawEllipse(QPointF(stepCentre(m_model.defaultIndex()), mid + 13), 1.5, 1.5);
    const double thumb = ReaderStepSliderModel::thumbDiameter;
    const QRectF knob(m_model.stepPosition(current, w), mid - thumb / 2, thumb, thumb);
    // The shadow is black at 20 % (51 of 255), half a point larger than the knob and 2 points
    // lower, and must be painted first so that only its rim shows.
    p.setBrush(QColor(0, 0, 0, 51));
    p.drawEllipse(knob.translated(0, 2).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(FocusRing::pen(m_design, this, 0.7, 2));
        p.drawEllipse(knob.adjusted(-2, -2, 2, 2));
    }
}

void ReaderStepSliderTrack::pointerAt(double x)
{
    // A drag calls this with changing positions, but edited() follows only when the nearest step's
    // value differs from the stored one.
    if (m_model.pointerAt(x, width()))
        Q_EMIT edited();
}

// The model is held by reference here and in the track, so it must outlive both widgets.
ReaderStepSlider::ReaderStepSlider(DesignContext design, ReaderStepSliderModel &model,
                                   QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
    , m_title(new QLabel(model.title(), this))
    , m_track(new ReaderStepSliderTrack(design, model, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_title);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new EndIcon(design, model.kind(), false, this));
    row->addWidget(m_track, 1);
    row->addWidget(new EndIcon(design, model.kind(), true, this));
    column->addLayout(row);
    // The track is refreshed before the signal is passed on, so a listener finds the repaint
    // already requested and the new value announced.
    connect(m_track, &ReaderStepSliderTrack::edited, this, [this] {
        refresh();
        Q_EMIT edited();
    });
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderStepSlider::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderStepSlider::applyColors);
    applyColors();
}

// Needed after the model's value changes from elsewhere too, since edited() reports only input
// made on the track.
void ReaderStepSlider::refresh()
{
    m_track->update();
    // The event is built only while accessibility is in use; it can live on the stack because
    // updateAccessibility() takes a pointer and does not keep it.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(m_track, m_model.accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

void ReaderStepSlider::applyColors()
{
    QPalette palette = m_title->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(ReaderPanelColors::sliderTitle(), this, m_design.appearance));
    m_title->setPalette(palette);
    update();
}

void ReaderStepSlider::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
