/*
 * Shows the text size and appearance panel and slides between its main page and two sub-pages. The
 * main page is built once and kept, while a sub-page is created by showPage and deleted after it
 * is left. LayoutModel holds the current page and passes on preference changes, which arrive at
 * refresh. Pages sit in no layout, so showPage, place and resizeEvent set their geometry by hand.
 */
#include "reader/panels/LayoutView.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "reader/panels/CustomThemePanel.h"
#include "reader/panels/ReaderFontPanel.h"
#include "reader/panels/ReaderFontSizeControl.h"
#include "reader/panels/ReaderPanelColors.h"
#include "reader/panels/ReaderPanelGroup.h"
#include "reader/panels/ReaderPanelNavigationRow.h"
#include "reader/panels/ReaderPanelSegmented.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace folivo {

// ---- Swatch --------------------------------------------------------------------------

ReaderAppearanceSwatch::ReaderAppearanceSwatch(DesignContext design, ReaderAppearance appearance,
                                               QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_appearance(appearance)
{
    setText(QStringLiteral("Aa"));
    //: %1 the reading appearance's name.
    setAccessibleName(LayoutView::tr("Theme: %1").arg(appearance.displayName()));
    // A click on the swatch that is already checked unchecks it; the refresh in the click handler
    // built by buildMain checks it again.
    setCheckable(true);
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void ReaderAppearanceSwatch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // The pen is centred on its path, so the shape is inset by half the line width: 1 for a
    // selected swatch, 0.5 otherwise. The border's outer edge then meets the widget's edge without
    // being clipped.
    const double line = selected ? 2 : 1;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 10, 10);
    // The fill and the text use the swatch's own reading appearance as a preview; the border and
    // focus ring follow the application's colours.
    p.fillPath(shape, m_appearance.background());
    QColor border = selected
        ? WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance)
        : WidgetAppearance::resolve(ReaderPanelColors::quietBorder(), this, m_design.appearance);
    p.setPen(QPen(border, line));
    p.drawPath(shape);
    if (hasFocus()) {
        QPen ring = FocusRing::pen(m_design, this, 0.5, 1);
        ring.setStyle(Qt::DashLine);
        p.setPen(ring);
        // Inset by 4 to stay clear of the border, which is at most 2 wide.
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 7, 7);
    }
    QFont f(QStringLiteral("serif"));
    f.setStyleHint(QFont::Serif);
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(m_appearance.textColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- Panel ---------------------------------------------------------------------------

LayoutView::LayoutView(DesignContext design, std::unique_ptr<LayoutModel> model, Fonts fonts,
                       QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(std::move(model))
    , m_fonts(fonts)
{
    // Comes before buildMain, which already reads stored values such as the font name, so the
    // controls start from migrated ones.
    m_model->prepare();
    buildMain();
    // Connected only after buildMain, because refresh uses m_fontSize and m_fontRow without null
    // checks.
    connect(m_model.get(), &LayoutModel::preferencesChanged, this, &LayoutView::refresh);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &LayoutView::refresh);
    setFixedHeight(m_model->height());
    refresh();
}

LayoutView::~LayoutView() = default;

void LayoutView::buildMain()
{
    m_main = new QWidget(this);
    auto *column = new QVBoxLayout(m_main);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(20);
    m_fontSize = new ReaderFontSizeControl(m_design, m_model->fontSizeIndex(), m_main);
    column->addWidget(m_fontSize);

    auto *swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(8);
    for (const ReaderAppearance appearance : ReaderAppearance::allCases()) {
        auto *swatch = new ReaderAppearanceSwatch(m_design, appearance, m_main);
        // Refreshes directly, because choosing the appearance already in use must still restore
        // the check mark that the click removed.
        connect(swatch, &QAbstractButton::clicked, this, [this, appearance] {
            m_model->chooseAppearance(appearance);
            refresh();
        });
        swatchRow->addWidget(swatch, 1);
        m_swatches.append(swatch);
    }
    column->addLayout(swatchRow);

    // Other books get no such control, which is why refresh tests m_readingMode.
    // LayoutModel::heightFor adds 86 for it, 384 against 298: 20 of column spacing and 66 for the
    // control.
    if (m_model->showsReadingMode()) {
        LayoutModel *model = m_model.get();
        // The segmented control works with QVariant values, so the stored bool is wrapped on
        // reading and unwrapped on writing; false selects Page Turning.
        PanelBinding<QVariant> scroll { [model] { return QVariant(model->epubScroll()); },
                                        [model](const QVariant &v) {
                                            model->setEpubScroll(v.toBool());
                                        } };
        m_readingMode = new ReaderPanelSegmented(
            m_design, tr("Reading Mode"), std::move(scroll),
            { { QVariant(false), tr("Page Turning") }, { QVariant(true), tr("Vertical Scroll") } },
            m_main);
        m_readingMode->setObjectName(QStringLiteral("readerLayout-epubMode"));
        column->addWidget(m_readingMode);
    }

    auto *group = new ReaderPanelGroup(m_design, m_main);
    m_fontRow = new ReaderPanelNavigationRow(
        m_design, tr("Font"), m_model->fontName(), [this] { showPage(LayoutModel::Page::font); },
        group);
    m_moreRow = new ReaderPanelNavigationRow(
        m_design, tr("More Options"), QString(), [this] { showPage(LayoutModel::Page::more); },
        group);
    group->addRow(m_fontRow);
    group->addRow(new ReaderPanelDivider(m_design, group));
    group->addRow(m_moreRow);
    column->addWidget(group);
    // Takes up any spare height, so the controls stay together at the top.
    column->addStretch(1);
}

QWidget *LayoutView::pageWidget(LayoutModel::Page page) const
{
    switch (page) {
    case LayoutModel::Page::main:
        return m_main;
    case LayoutModel::Page::font:
        return m_fontPanel;
    case LayoutModel::Page::more:
        return m_customPanel;
    }
    return m_main;
}

// Changes page in a fixed order: create the sub-page if needed, set the height, tell the model,
// then slide or switch at once. Asking for the current page does nothing, so no second copy of a
// sub-page is made.
void LayoutView::showPage(LayoutModel::Page page)
{
    const LayoutModel::Page from = m_model->page();
    if (page == from)
        return;
    const auto back = [this] { showPage(LayoutModel::Page::main); };
    if (page == LayoutModel::Page::font) {
        auto model = std::make_unique<ReaderFontPanelModel>(m_model->store(), m_fonts.downloader,
                                                            m_fonts.probe, m_model->book());
        m_fontPanel = new ReaderFontPanel(m_design, std::move(model), back, this);
    } else if (page == LayoutModel::Page::more) {
        // The one store serves as both `standard` and `store`.
        m_customPanel = new CustomThemePanel(m_design, m_model->book(), m_model->store(),
                                             m_model->store(), back, this);
    }
    // Looked up after the sub-page is created, since pageWidget returns the members assigned just
    // above.
    QWidget *leaving = pageWidget(from);
    QWidget *entering = pageWidget(page);
    // The new height first: whoever hosts the panel resizes on pageChanged.
    setFixedHeight(LayoutModel::heightFor(page, m_model->book()));
    m_model->setPage(page);
    entering->setGeometry(0, 0, width(), height());
    entering->show();
    entering->raise();
    refresh();

    // The main page leaves to the leading edge while a sub-page comes in
    // from the trailing edge; going back reverses it. Sub-pages are made
    // anew each time and go when left.
    const bool forward = page != LayoutModel::Page::main;
    // The main page is only hidden, for reuse. A sub-page goes through deleteLater because its own
    // back action may still be running when this is called.
    const auto finish = [leaving, from] {
        leaving->hide();
        if (from != LayoutModel::Page::main)
            leaving->deleteLater();
    };
    // With reduced motion, or while the panel is not visible, the pages switch at once and no
    // animation is made.
    if (m_design.appearance.reduceMotion() || !isVisible()) {
        finish();
        place();
        return;
    }
    const int w = width();
    auto *group = new QParallelAnimationGroup(this);
    // At a width of 320, going forward moves the entering page from 320 to 0 and the leaving one
    // from 0 to -320; going back runs -320 to 0 and 0 to 320.
    for (auto [widget, start, end] :
         { std::tuple<QWidget *, int, int> { entering, forward ? w : -w, 0 },
           std::tuple<QWidget *, int, int> { leaving, 0, forward ? -w : w } }) {
        auto *slide = new QPropertyAnimation(widget, "pos", group);
        slide->setDuration(300);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(QPoint(start, 0));
        slide->setEndValue(QPoint(end, 0));
        group->addAnimation(slide);
    }
    // After the slide, place fits the page to the panel's present size, which may have changed
    // while it ran. The group then deletes itself along with its two slides.
    connect(group, &QAbstractAnimation::finished, this, [this, finish] {
        finish();
        place();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void LayoutView::place()
{
    if (QWidget *page = pageWidget(m_model->page()))
        page->setGeometry(0, 0, width(), height());
}

void LayoutView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
    // Keeps the main page's width current while a sub-page shows, so it need not be laid out anew
    // for its width on return. Its height is left alone, as showPage sets that when going back.
    if (m_model->page() != LayoutModel::Page::main)
        m_main->resize(width(), m_main->height());
}

// Brings the main page's controls up to date even while a sub-page covers them. setChecked does
// not emit clicked, so marking a swatch never writes the preference again.
void LayoutView::refresh()
{
    const ColorScheme scheme = WidgetAppearance::of(this, m_design.appearance).dark
        ? ColorScheme::Dark
        : ColorScheme::Light;
    const ReaderAppearance selected = m_model->selectedAppearance(scheme);
    for (ReaderAppearanceSwatch *swatch : std::as_const(m_swatches)) {
        swatch->setChecked(swatch->appearance() == selected);
        // Repainted even if the check state stayed the same, because the colours may have changed
        // with the scheme.
        swatch->update();
    }
    m_fontSize->refresh();
    if (m_readingMode)
        m_readingMode->refresh();
    // The row was given a finished string and not a binding, so the name must be passed in again
    // each time.
    m_fontRow->setValue(m_model->fontName());
}

void LayoutView::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    refresh();
    QWidget::showEvent(event);
}

} // namespace folivo
