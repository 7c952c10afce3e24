/*
 * Shows a centred column of icon, title, subtitle and one button, whose click is passed on as a
 * signal. The texts come from setTexts(), while the colours are looked up at paint time:
 * paintEvent() hands them to the labels, and the button's label painter resolves its own. A change
 * of appearance therefore needs no more than a repaint.
 */
#include "library/view/LibraryEmptyView.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace folivo {

LibraryEmptyView::LibraryEmptyView(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(this))
    , m_subtitle(new QLabel(this))
    , m_button(new LivoButton(design, LivoButton::Style::normal, this))
{
    setObjectName(QStringLiteral("libraryEmptyState"));
    auto *column = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height and keep the column
    // vertically centred.
    column->addStretch(1);
    column->setSpacing(10);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("libraryEmptyTitle"));
    column->addWidget(m_title);
    QFont subFont = m_subtitle->font();
    subFont.setPixelSize(13);
    m_subtitle->setFont(subFont);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);
    column->addSpacing(6);

    m_button->setObjectName(QStringLiteral("libraryEmptyImport"));
    m_button->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = m_button->font();
    buttonFont.setPixelSize(12);
    buttonFont.setWeight(QFont::DemiBold);
    m_button->setCaptionFont(buttonFont);
    m_button->setIconSymbol(QStringLiteral("plus"), 12);
    m_button->setPadding(QMargins(14, 8, 14, 8));
    LivoButton *raw = m_button;
    // The painter outlives the constructor, so it holds its own copies of the context, the font
    // and the button pointer.
    m_button->setLabelPainter([raw, design, buttonFont](QPainter &p, const QRectF &label) {
        const Appearance a = WidgetAppearance::of(raw, design.appearance);
        // Uses the same margins as setPadding() above; change both together. A label of 100 x 16
        // gives a pill of 128 x 32, whose corner radius is then 16.
        const QRectF pill = label.marginsAdded(QMarginsF(14, 8, 14, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(raw->underMouse() ? design.themes.accentSoft().resolve(a)
                                     : design.themes.accent().resolve(a));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        const QColor ink = design.themes.spec().bg.resolve(a);
        const QFontMetricsF fm(buttonFont);
        // Icon, gap and caption are centred as one block: a caption 70 wide makes 88, so the icon
        // starts 44 left of the centre.
        const qreal width = 12 + 6 + fm.horizontalAdvance(raw->text());
        qreal x = label.center().x() - width / 2;
        p.drawPixmap(
            QPointF(x, label.center().y() - 6),
            IconLibrary::pixmap(QStringLiteral("plus"), 12, ink, raw->devicePixelRatioF()));
        // Steps over the 12 of the icon and the 6 of the gap.
        x += 18;
        p.setFont(buttonFont);
        p.setPen(ink);
        // The rectangle is 18 wider than the caption needs; left alignment keeps the text right
        // after the gap.
        p.drawText(QRectF(x, label.top(), width, label.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   raw->text());
    });
    connect(m_button, &QAbstractButton::clicked, this, &LibraryEmptyView::buttonClicked);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void LibraryEmptyView::setTexts(const QString &title, const QString &subtitle,
                                const QString &buttonTitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_button->setText(buttonTitle);
    m_button->setAccessibleName(buttonTitle);
    // A new caption can need another width, so the layout is told to ask for the size again.
    m_button->updateGeometry();
}

void LibraryEmptyView::paintEvent(QPaintEvent *)
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    const QColor muted = LibraryColors::mutedGrey().resolve(a);
    // The constructor sets no pixmap, so the icon label stays empty until the first paint.
    m_icon->setPixmap(
        IconLibrary::pixmap(QStringLiteral("books.vertical"), 48, muted, devicePixelRatioF()));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, m_design.themes.spec().ink.resolve(a));
    m_title->setPalette(pal);
    // The title already holds its own copy of the palette, so the same variable can be recoloured
    // for the subtitle.
    pal.setColor(QPalette::WindowText, muted);
    m_subtitle->setPalette(pal);
}

} // namespace folivo
