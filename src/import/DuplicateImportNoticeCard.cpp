/*
 * Shows a dialog-like card with a badge, a title, a message and one or two buttons for the files
 * an import skipped. The constructor builds the widgets once from the notice, taking texts and
 * icon name from DuplicateImportNoticeText, and ends with applyColors(), which runs again whenever
 * the appearance or the skin changes. The buttons hold no colours of their own but resolve them on
 * each paint, so a repaint is enough for them. Clicks are passed on as gotItClicked and
 * openClicked; the card does not close itself or open a book.
 */
#include "import/DuplicateImportNoticeCard.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "import/DuplicateImportNoticeText.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The message's secondary text colour, with its increased-contrast forms.
const ThemeColor &messageColor()
{
    // Built on the first call and kept; the caller resolves it for the current appearance. For
    // more contrast the pale colour gains opacity, 0.4 to 0.62, while the grey is already opaque
    // and gets darker instead.
    static const ThemeColor color = ThemeColor::adaptive(
        { QStringLiteral("#F2F2F2"), 0.4 }, ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
        { QStringLiteral("#6E6E73"), 1.0 }, ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
    return color;
}

QLabel *centredLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Titles come from books and may hold markup characters; without this a QLabel could take such
    // a text for rich text and hide parts of it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

void setCardTextColor(QWidget *widget, const QColor &color)
{
    // Works on a copy of the widget's palette, so the other colour roles stay as they are.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

DuplicateImportNoticeCard::Button::Button(DesignContext design, const QString &text, bool accent,
                                          QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_accent(accent)
{
    setText(text);
    setAccessibleName(text);
    setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    setCursor(Qt::PointingHandCursor);
    // The Tab key reaches the button but a click does not give it focus, so using the mouse does
    // not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(38);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize DuplicateImportNoticeCard::Button::sizeHint() const
{
    // Rounds up so that a fraction of a pixel is not cut off: a text 50.3 wide asks for 51 + 24 =
    // 75. The 24 exceeds the 12 that paintEvent() keeps free, so the text is not elided at this
    // width.
    return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 24, 38);
}

// Narrower than most texts, so the card can squeeze the button; paintEvent() then elides the text.
QSize DuplicateImportNoticeCard::Button::minimumSizeHint() const { return QSize(40, 38); }

void DuplicateImportNoticeCard::Button::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const ThemeSpec spec = m_design.themes.spec();
    const QPainterPath shape = SurfacePainter::roundedRect(QRectF(rect()), 8);
    // The plain button has a faint veil instead of a solid colour, light on dark and dark on
    // light, so the card shows through. In light mode 0.06 gives an alpha of 15 out of 255.
    const QColor background = m_accent
        ? spec.accent.resolve(appearance)
        : (appearance.dark ? QColor(255, 255, 255, qRound(0.10 * 255))
                           : QColor(0, 0, 0, qRound(0.06 * 255)));
    p.fillPath(shape, background);
    if (isHovering())
        p.fillPath(shape,
                   HoverHighlight::color(spec, HoverHighlight::Style::row, true, appearance));
    if (hasFocus()) {
        QColor ring = spec.accent.resolve(appearance);
        ring.setAlphaF(m_accent ? 0.9f : 0.6f);
        // On the accent button a ring in the accent colour would vanish against the fill, so it
        // takes the colour of the text there.
        p.setPen(QPen(m_accent ? spec.onAccent.resolve(appearance) : ring, 1.5));
        // The inset of 1.5 leaves room for the pen's width inside the widget, and the radius
        // shrinks with it, 8 - 1.5 = 6.5, to stay parallel to the edge.
        p.drawPath(SurfacePainter::roundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6.5));
    }
    // The style's press feedback: the label shrinks a little and fades.
    p.translate(rect().center());
    if (isDown()) {
        p.scale(0.98, 0.98);
        p.setOpacity(0.92);
    }
    // Moves the origin back, so the scaling is about the centre and rect() applies again.
    // Background and ring are already painted and keep their size; without a press the two moves
    // cancel out.
    p.translate(-rect().center());
    p.setPen(m_accent ? spec.onAccent.resolve(appearance) : spec.ink.resolve(appearance));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter,
               QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width() - 12));
}

DuplicateImportNoticeCard::DuplicateImportNoticeCard(DesignContext design,
                                                     const DuplicateImportNotice &notice,
                                                     QWidget *parent)
    : GlassSurface(design, Theme::Glass::solidCard(18, Theme::Colors::surfaceSunken()), parent)
    , m_design(design)
    , m_notice(notice)
    , m_iconName(DuplicateImportNoticeText::iconName(notice))
    , m_badge(new QLabel(this))
    , m_title(centredLabel(DuplicateImportNoticeText::title(notice),
                           Theme::Typography::font(18, Theme::FontWeight::semibold), this))
    , m_message(centredLabel(DuplicateImportNoticeText::message(notice),
                             Theme::Typography::font(13), this))
{
    DesignAccessibility::install();
    setDialogShadow(30, 14);
    setPadding(QMargins(24, 24, 24, 24));
    setAccessibleName(m_title->text());
    setProperty(DesignAccessibility::roleProperty, int(QAccessible::Dialog));

    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(14);
    m_badge->setFixedSize(40, 40);
    // The badge is just a picture, so a screen reader needs words for it, and they follow the icon
    // chosen for the notice.
    m_badge->setAccessibleName(m_iconName == QLatin1String("clock") ? tr("In progress")
                                                                    : tr("Already in library"));
    stack->addWidget(m_badge, 0, Qt::AlignHCenter);
    stack->addWidget(m_title);
    stack->addWidget(m_message);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 6, 0, 0);
    m_gotIt = new Button(m_design, tr("Got it"), false, this);
    connect(m_gotIt, &QAbstractButton::clicked, this, &DuplicateImportNoticeCard::gotItClicked);
    row->addWidget(m_gotIt, 1);
    // Without an openable book there is no second button and "Got it" fills the row; with one, the
    // equal stretch factors share the width.
    if (DuplicateImportNoticeText::openableBook(notice)) {
        m_open
            = new Button(m_design, DuplicateImportNoticeText::openButtonTitle(notice), true, this);
        connect(m_open, &QAbstractButton::clicked, this, &DuplicateImportNoticeCard::openClicked);
        row->addWidget(m_open, 1);
    }
    stack->addLayout(row);

    // With the card as receiver, both connections end when it is deleted.
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &DuplicateImportNoticeCard::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &DuplicateImportNoticeCard::applyColors);
    // Comes last because it needs the badge, the title and the message to exist.
    applyColors();
}

void DuplicateImportNoticeCard::applyColors()
{
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const ThemeSpec spec = m_design.themes.spec();
    setCardTextColor(m_title, spec.ink.resolve(appearance));
    setCardTextColor(m_message, messageColor().resolve(appearance));

    // The badge is made in device pixels and painted in logical ones: at a ratio of 2 it holds 80
    // x 80 pixels but still measures 40 x 40. A ratio that is not positive falls back to 1, so the
    // pixmap is never empty.
    const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    QPixmap badge(QSize(40, 40) * dpr);
    badge.setDevicePixelRatio(dpr);
    badge.fill(Qt::transparent);
    {
        // The block ends the painter before the label takes the pixmap; a pixmap should not be
        // handed on while it is being painted.
        QPainter p(&badge);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(spec.accent.withOpacity(0.12).resolve(appearance));
        p.drawEllipse(QRectF(0, 0, 40, 40));
        const QPixmap icon
            = IconLibrary::pixmap(m_iconName, 20, spec.accent.resolve(appearance), dpr);
        // Centres the icon: (40 - 20) / 2 = 10 on each side.
        p.drawPixmap(QPointF(10, 10), icon);
    }
    m_badge->setPixmap(badge);
    update();
    // The buttons read the theme while painting, so they need a repaint to show the new colours.
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
}

} // namespace folivo
