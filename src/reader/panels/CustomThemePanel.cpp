/*
 * Builds the scrolling options page on top of CustomThemeModel and keeps it in step with the
 * stored values. The sliders and the Justify row write through the model; slider edits, Reset and
 * the stores' change signals all lead to refresh, which has the controls read their values again
 * and works out whether Reset is enabled. The constructor creates every control before its first
 * refresh, since refresh uses them without null checks.
 */
#include "reader/panels/CustomThemePanel.h"

#include "design/AppearanceManager.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "reader/panels/ReaderPanelColors.h"
#include "reader/panels/ReaderPanelGroup.h"
#include "reader/panels/ReaderPanelHeader.h"
#include "reader/panels/ReaderPanelToggleRow.h"
#include "reader/panels/ReaderStepSlider.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The Reset button: plain text in the secondary colour over the full width.
class ResetButton : public QAbstractButton
{
public:
    ResetButton(DesignContext design, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
    {
        setText(CustomThemePanel::tr("Reset"));
        setAccessibleName(text());
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // With the Fixed vertical policy this 44 sets the button's height, while the Expanding policy
    // lets the width grow past 100.
    QSize sizeHint() const override { return { 100, 44 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Resolved at each paint, so a repaint is enough to pick up a changed colour scheme.
        const QColor color = WidgetAppearance::resolve(ReaderPanelColors::secondaryText(), this,
                                                       m_design.appearance);
        // The 1.5 wide pen reaches 0.75 beyond its path, so the inset of 1 keeps the ring inside
        // the widget, 0.25 from the edge.
        if (hasFocus()) {
            QColor ring = color;
            ring.setAlphaF(0.7f);
            p.setPen(QPen(ring, 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        p.setPen(color);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    DesignContext m_design;
};

} // namespace

CustomThemePanel::CustomThemePanel(DesignContext design, const std::optional<Book> &book,
                                   Defaults &standard, Defaults &store,
                                   std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::make_unique<CustomThemeModel>(book, standard, store))
    , m_header(new ReaderPanelHeader(design, tr("More Options"), std::move(onBack), this))
    , m_scroll(new QScrollArea(this))
{
    // Set on the panel so that children without a font of their own inherit the 13 pixel size.
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(10);
    column->addWidget(m_header);
    column->addWidget(m_scroll);
    // LayoutModel::heightFor allows 62 more than this for the whole page: 354 against 292 for
    // Chinese, 416 against 354 otherwise. Change both together.
    m_scroll->setFixedHeight(m_model->scrollHeight());
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    new OverlayScrollerEnforcer(content);
    auto *rows = new QVBoxLayout(content);
    // Room on the trailing side for the overlay scroll bar.
    rows->setContentsMargins(2, 0, 10, 0);
    rows->setSpacing(12);
    // The model fills this list once, in its constructor, so the views follow its order: three for
    // Chinese, four otherwise.
    for (ReaderStepSliderModel &slider : m_model->sliders()) {
        auto *view = new ReaderStepSlider(design, slider, content);
        connect(view, &ReaderStepSlider::edited, this, &CustomThemePanel::refresh);
        rows->addWidget(view);
        m_sliders.append(view);
    }
    rows->addWidget(new ReaderPanelDivider(design, content));
    CustomThemeModel *model = m_model.get();
    m_justify = new ReaderPanelToggleRow(design, tr("Justify"),
                                         { [model] { return model->justify(); },
                                           [model](const bool &on) { model->setJustify(on); } },
                                         false, content);
    rows->addWidget(m_justify);
    m_reset = new ResetButton(design, content);
    // ResetButton paints its text the same whether enabled or not, so this effect does the
    // dimming. The button takes ownership of it.
    m_resetOpacity = new QGraphicsOpacityEffect(m_reset);
    m_reset->setGraphicsEffect(m_resetOpacity);
    rows->addWidget(m_reset);
    rows->addStretch(1);
    // Done once the layout is filled, because QScrollArea needs the layout set beforehand. It also
    // takes ownership of the content, which was made without a parent.
    m_scroll->setWidget(content);

    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        m_model->resetToDefaults();
        refresh();
    });
    // A change made elsewhere (the font page, the text size) shows at once.
    connect(&standard, &Defaults::changed, this, &CustomThemePanel::refresh);
    // LayoutView passes one store for both; a second connection would then run refresh twice per
    // change.
    if (&store != &standard)
        connect(&store, &Defaults::changed, this, &CustomThemePanel::refresh);
    refresh();
}

CustomThemePanel::~CustomThemePanel() = default;

void CustomThemePanel::refresh()
{
    for (ReaderStepSlider *slider : std::as_const(m_sliders))
        slider->refresh();
    m_justify->refresh();
    const bool atDefaults = m_model->isAtDefaults();
    m_reset->setEnabled(!atDefaults);
    m_resetOpacity->setOpacity(atDefaults ? 0.35 : 1.0);
}

} // namespace folivo
