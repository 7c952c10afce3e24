/*
 * Draws the text size card and wires its parts to one shared model. The buttons change the model
 * and then call refresh(); the track changes the same model through a reference and emits
 * edited(), which is connected to refresh() as well. refresh() reads the step back to set the
 * readout, the buttons' enabled state and the knob, so the widgets keep no step of their own.
 * Label colours are pushed into palettes by applyColors(), while painted parts resolve theirs each
 * time they paint.
 */
#include "reader/panels/ReaderFontSizeControl.h"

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

// A 44-point square button on the card fill, its label drawn in ink.
class FillButton : public QAbstractButton
{
public:
    FillButton(DesignContext design, const QString &label, int pixelSize, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
    {
        setText(label);
        setFixedSize(44, 44);
        QFont f = font();
        f.setPixelSize(pixelSize);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button but a click does not give it focus, so the ring in paintEvent()
        // stays away from mouse users.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(
            shape,
            WidgetAppearance::resolve(ReaderPanelColors::cardFill(), this, m_design.appearance));
        QColor ink
            = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
        // The fade scales the ink's own alpha instead of replacing it: ink at 0.8 drops to 0.24,
        // opaque ink to 0.3. The card fill stays as it is.
        if (!isEnabled())
            ink.setAlphaF(ink.alphaF() * 0.3f);
        if (hasFocus()) {
            p.setPen(FocusRing::pen(m_design, this, 0.7, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        p.setPen(ink);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    DesignContext m_design;
};

} // namespace

ReaderFontSizeTrack::ReaderFontSizeTrack(DesignContext design, ReaderFontSizeModel &model,
                                         QWidget *parent)
    : ReaderAdjustableTrack(design, parent)
    , m_model(model)
{
    setFixedHeight(44);
    setMinimumWidth(60);
    setAccessibleName(tr("Text Size"));
}

void ReaderFontSizeTrack::adjust(bool up)
{
    if (up)
        m_model.increase();
    else
        m_model.decrease();
    Q_EMIT edited();
}

void ReaderFontSizeTrack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const QColor accent = resolve(m_design.themes.accent());
    drawBar(p, w, 5, resolve(ReaderPanelColors::emptyTrack()));
    // Painted over the empty bar, so the order matters. The fill ends under the knob's centre: at
    // width 224 and step 5 the travel is 200, the knob spans 100 to 124 and the fill is 112 wide.
    drawBar(p, m_model.filledWidth(w), 5, accent);
    const double knob = ReaderFontSizeModel::knobDiameter;
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QRectF(m_model.knobOffset(w), (height() - knob) / 2, knob, knob));
    if (showsFocusRing()) {
        QColor ring = accent;
        ring.setAlphaF(0.7f);
        // The accent brush from the knob is still set; left in place, it would fill the rounded
        // rectangle and cover the whole track.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        // Pulled in by 1 because a 2-wide stroke reaches 1 beyond its path and would be clipped at
        // the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void ReaderFontSizeTrack::pointerAt(double x)
{
    m_model.pointerAt(x, width());
    Q_EMIT edited();
}

void ReaderFontSizeTrack::arrowKey(bool right)
{
    m_model.arrow(right);
    // Emitted even when the step is already at an end and nothing was written: the refresh it
    // triggers also repaints the track, which makes the focus ring appear after the first arrow
    // key and vanish after a pointer press.
    Q_EMIT edited();
}

void ReaderFontSizeTrack::focusOutEvent(QFocusEvent *event)
{
    // Forgetting the keyboard use here means that the ring does not come back with the focus; it
    // takes another arrow key to show it.
    m_model.focusLost();
    update();
    ReaderAdjustableTrack::focusOutEvent(event);
}

ReaderFontSizeControl::ReaderFontSizeControl(DesignContext design, PanelBinding<qint64> index,
                                             QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(index))
    , m_title(new QLabel(tr("Text Size"), this))
    , m_readout(new QLabel(this))
    , m_decrease(new FillButton(design, QStringLiteral("A\u2212"), 20, this))
    , m_increase(new FillButton(design, QStringLiteral("A+"), 24, this))
    , m_track(new ReaderFontSizeTrack(design, m_model, this))
{
    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(14, 14, 14, 14);
    card->setSpacing(12);
    auto *top = new QHBoxLayout;
    QFont small = font();
    small.setPixelSize(13);
    m_title->setFont(small);
    QFont digits = small;
    digits.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_readout->setFont(digits);
    top->addWidget(m_title);
    top->addStretch(1);
    top->addWidget(m_readout);
    card->addLayout(top);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(m_decrease);
    // The stretch gives the track whatever the two fixed buttons leave. With its minimum of 60
    // this row needs 14 + 44 + 12 + 60 + 12 + 44 + 14 = 200 points of card width.
    row->addWidget(m_track, 1);
    row->addWidget(m_increase);
    card->addLayout(row);

    m_decrease->setAccessibleName(tr("Decrease Text Size"));
    m_increase->setAccessibleName(tr("Increase Text Size"));
    m_decrease->setObjectName(QStringLiteral("readerLayout-fontSizeDecrease"));
    m_increase->setObjectName(QStringLiteral("readerLayout-fontSizeIncrease"));
    m_track->setObjectName(QStringLiteral("readerLayout-fontSizeSlider"));
    connect(m_decrease, &QAbstractButton::clicked, this, [this] {
        m_model.decrease();
        refresh();
    });
    connect(m_increase, &QAbstractButton::clicked, this, [this] {
        m_model.increase();
        refresh();
    });
    // The model has already changed when edited() arrives, and refresh() emits nothing, so this
    // cannot loop.
    connect(m_track, &ReaderFontSizeTrack::edited, this, &ReaderFontSizeControl::refresh);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderFontSizeControl::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderFontSizeControl::applyColors);
    applyColors();
    // Nothing here listens to the binding, so after a change made elsewhere the readout and
    // buttons stay as they were until refresh() is called.
    refresh();
}

void ReaderFontSizeControl::refresh()
{
    m_readout->setText(m_model.readout());
    m_decrease->setEnabled(m_model.canDecrease());
    m_increase->setEnabled(m_model.canIncrease());
    m_track->update();
    // The event is built only while assistive technology is active. It carries the readout text,
    // such as "5 / 11", rather than the raw index.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(m_track, m_model.readout());
        QAccessible::updateAccessibility(&event);
    }
}

// The labels keep their colours in palettes, which must be rewritten on every skin or appearance
// change; the card's fill is resolved in paintEvent(), so update() is enough for it.
void ReaderFontSizeControl::applyColors()
{
    QPalette ink = m_title->palette();
    ink.setColor(QPalette::WindowText,
                 WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    m_title->setPalette(ink);
    QPalette accent = m_readout->palette();
    accent.setColor(QPalette::WindowText,
                    WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance));
    m_readout->setPalette(accent);
    update();
}

void ReaderFontSizeControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(card,
               WidgetAppearance::resolve(ReaderPanelColors::cardFill(), this, m_design.appearance));
}

void ReaderFontSizeControl::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
