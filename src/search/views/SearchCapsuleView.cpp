/*
 * Shows a floating capsule with the current query, the position among the text hits, and buttons
 * to step or close. Clicks only leave as signals; the view model reports a new result set or match
 * index, and refresh() then copies that state into the child widgets and resizes the capsule. The
 * query text and the appearance come from the owner through setters that also end in refresh().
 * paintEvent() draws the shadow, body and divider behind the children, using the same margins as
 * the layout.
 */
#include "search/views/SearchCapsuleView.h"

#include "design/Theme.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/SurfacePainter.h"
#include "search/SearchViewModel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace folivo {

namespace {

constexpr int queryMaxWidth = 160;
// Extra space around the capsule for its shadow: 12 at each side, 6 above and 18 below. The layout
// margins and the rectangle in paintEvent() both use this split and must change together.
constexpr int shadowRoom = 12;

} // namespace

SearchCapsuleView::SearchCapsuleView(DesignContext design, SearchViewModel &viewModel,
                                     const QString &query, ReaderAppearance appearance,
                                     QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_viewModel(viewModel)
    , m_queryText(query)
    , m_appearance(appearance)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Search highlights"));
    auto *row = new QHBoxLayout(this);
    // With the shadow space taken off, these margins (24, 14, 24, 26) leave padding of 12 at the
    // sides and 8 above and below the row.
    row->setContentsMargins(12 + shadowRoom, 8 + shadowRoom / 2, 12 + shadowRoom,
                            8 + shadowRoom + shadowRoom / 2);
    row->setSpacing(8);

    auto *queryButton = new LivoButton(design, LivoButton::Style::icon, this);
    queryButton->setHoverStyle(HoverHighlight::Style::row);
    queryButton->setSpacing(8);
    queryButton->setCursor(Qt::PointingHandCursor);
    m_query = queryButton;
    row->addWidget(queryButton);

    m_count = new QLabel(this);
    m_count->setFont(Theme::Typography::font(11));
    row->addWidget(m_count);

    // Only reserves a place in the row; paintEvent() fills its geometry with the outline colour.
    m_divider = new QWidget(this);
    m_divider->setFixedSize(1, 16);
    row->addWidget(m_divider);

    const auto iconButton = [&](const QString &symbol, const QString &label) {
        auto *button = new LivoButton(design, LivoButton::Style::icon, this);
        button->setIconSymbol(symbol, 13);
        button->setFixedSize(22, 22);
        button->setHoverStyle(HoverHighlight::Style::toolbar);
        button->setAccessibleName(label);
        button->setToolTip(label);
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        return button;
    };
    m_previous = iconButton(QStringLiteral("chevron.up"), tr("Previous"));
    m_next = iconButton(QStringLiteral("chevron.down"), tr("Next"));
    m_close = iconButton(QStringLiteral("xmark"), tr("Close highlights"));

    connect(m_query, &QAbstractButton::clicked, this, &SearchCapsuleView::queryClicked);
    connect(m_previous, &QAbstractButton::clicked, this, &SearchCapsuleView::previousRequested);
    connect(m_next, &QAbstractButton::clicked, this, &SearchCapsuleView::nextRequested);
    connect(m_close, &QAbstractButton::clicked, this, &SearchCapsuleView::closeRequested);
    connect(&viewModel, &SearchViewModel::resultsChanged, this, &SearchCapsuleView::refresh);
    connect(&viewModel, &SearchViewModel::currentTextMatchIndexChanged, this,
            &SearchCapsuleView::refresh);
    // Has to come after the children are created, because it uses the buttons and the count label.
    refresh();
}

QString SearchCapsuleView::countText(int hitCount, int currentIndex)
{
    if (hitCount <= 0)
        return {};
    // The index is zero-based and is clamped into the hits: with 27 hits, index 4 gives "5/27", -1
    // gives "1/27" and 30 gives "27/27".
    const int position = qMin(hitCount, qMax(1, currentIndex + 1));
    return tr("%1/%2").arg(position).arg(hitCount);
}

QColor SearchCapsuleView::ink(ReaderAppearance appearance)
{
    switch (appearance) {
    case ReaderAppearance::white:
        return ThemeColor::hex(u"#1A1A1A");
    case ReaderAppearance::black:
        return ThemeColor::hex(u"#EAEAE7");
    case ReaderAppearance::sepia:
        return ThemeColor::hex(u"#5B4636");
    case ReaderAppearance::green:
        return ThemeColor::hex(u"#22331F");
    }
    // Reached only by a value that matches no case; page() falls back to white there, so the pair
    // still contrasts.
    return Qt::black;
}

QColor SearchCapsuleView::page(ReaderAppearance appearance)
{
    switch (appearance) {
    case ReaderAppearance::white:
        return Qt::white;
    case ReaderAppearance::black:
        return Qt::black;
    case ReaderAppearance::sepia:
        return ThemeColor::hex(u"#F5E8CC");
    case ReaderAppearance::green:
        return ThemeColor::hex(u"#DBF2DB");
    }
    return Qt::white;
}

void SearchCapsuleView::setQuery(const QString &query)
{
    m_queryText = query;
    refresh();
}

void SearchCapsuleView::setAppearance(ReaderAppearance appearance)
{
    m_appearance = appearance;
    refresh();
}

void SearchCapsuleView::refresh()
{
    const QColor inkColor = ink(m_appearance);
    const int hits = int(m_viewModel.textHits().size());

    auto *query = static_cast<LivoButton *>(m_query);
    query->setIconSymbol(QStringLiteral("magnifyingglass"), 13);
    query->setIconColor(inkColor);
    const QFont font = Theme::Typography::font(12, Theme::FontWeight::medium);
    query->setCaptionFont(font);
    query->setCaptionColor(inkColor);
    // Measured with the same font the caption uses, so the cut fits the 160 limit. The tooltip and
    // accessible name keep the whole query.
    query->setCaption(QFontMetricsF(font).elidedText(m_queryText, Qt::ElideRight, queryMaxWidth));
    query->setAccessibleName(tr("Search for %1").arg(m_queryText));
    query->setToolTip(m_queryText);

    const QString count = countText(hits, m_viewModel.currentTextMatchIndex());
    m_count->setText(count);
    // Without hits the text is empty, and hiding the label also removes its spacing from the row.
    m_count->setVisible(!count.isEmpty());
    m_count->setAccessibleName(count);
    QColor countColor = inkColor;
    countColor.setAlphaF(0.65f);
    QPalette palette = m_count->palette();
    palette.setColor(QPalette::WindowText, countColor);
    m_count->setPalette(palette);

    // A single hit leaves nowhere to step to, so both arrows are disabled and dimmed, while close
    // stays enabled.
    const bool canStep = hits >= 2;
    for (QAbstractButton *button : { m_previous, m_next, m_close }) {
        const bool enabled = button == m_close || canStep;
        button->setEnabled(enabled);
        QColor c = inkColor;
        if (!enabled)
            c.setAlphaF(0.35f);
        static_cast<LivoButton *>(button)->setIconColor(c);
    }
    // The caption and count change the width the row needs, and the Fixed policy follows the size
    // hint. The explicit repaint covers a change of colours that leaves the size as it was.
    adjustSize();
    update();
}

void SearchCapsuleView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowRoom, shadowRoom / 2.0, -shadowRoom,
                                                   -shadowRoom - shadowRoom / 2.0);
    const QPainterPath shape = SurfacePainter::roundedRect(capsule, 999);
    // A soft shadow: black at 16 %, blur 10, 2 points down.
    for (int i = 0; i < 6; ++i) {
        // Each layer has alpha 6 (6.8 cut to an integer), and the overlap makes the shadow darkest
        // next to the capsule.
        QColor shadow(0, 0, 0, int(255 * 0.16 / 6));
        // The last layer grows by 7.5, and with the shift of 2 it reaches 5.5 above and 9.5 below,
        // inside the 6 and 18 reserved.
        const qreal grow = 1.5 * i;
        p.fillPath(
            SurfacePainter::roundedRect(capsule.adjusted(-grow, -grow + 2, grow, grow + 2), 999),
            shadow);
    }
    const QColor inkColor = ink(m_appearance);
    // The opaque page colour goes first to cover the shadow layers under the capsule; the thin ink
    // tint then blends with the page alone.
    p.fillPath(shape, page(m_appearance));
    QColor tint = inkColor;
    tint.setAlphaF(0.09f);
    p.fillPath(shape, tint);
    QColor outline = inkColor;
    outline.setAlphaF(0.2f);
    p.setPen(QPen(outline, 0.5));
    // Inset by half the pen width, so the stroke stays within the capsule's edge.
    p.drawPath(SurfacePainter::roundedRect(capsule.adjusted(0.25, 0.25, -0.25, -0.25), 999));
    p.fillRect(m_divider->geometry(), outline);
}

} // namespace folivo
