/*
 * Gives account screens their colours, their ready-made controls and the style sheet that joins
 * the two. The factories set object names, and sharedStyleSheet() selects by those names, so a
 * name changed in one place must change in the other. A skin or appearance change, the first
 * polish and a new scheme pin all lead to restyle(), which a screen overrides to build its sheet
 * again. The background is not part of the sheet: paintEvent() resolves its colour at each paint.
 */
#include "account/views/AccountSurface.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace folivo {

AccountSurface::AccountSurface(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    // restyle() is virtual, so these connections reach a derived screen's override once it is
    // constructed. Nothing is styled here, since a call from this constructor would stop at the
    // base version.
    connect(&m_design.appearance, &AppearanceManager::changed, this, &AccountSurface::restyle);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, &AccountSurface::restyle);
}

QColor AccountSurface::resolve(const ThemeColor &color) const
{
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

QString AccountSurface::css(const ThemeColor &color) const
{
    // Colours are resolved to fixed text, so a sheet does not follow a later theme change until it
    // is built again. Opaque white gives "rgba(255, 255, 255, 1.000)".
    const QColor c = resolve(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

ThemeColor AccountSurface::mutedGrey()
{
    return ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
}

ThemeColor AccountSurface::secondaryGrey()
{
    // The second and fourth entries are the same two values that mutedGrey() uses.
    return ThemeColor::adaptive(
        { QStringLiteral("#F2F2F2"), 0.4 }, ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
        { QStringLiteral("#6E6E73"), 1.0 }, ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
}

ThemeColor AccountSurface::fieldFill() { return ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0"); }

ThemeColor AccountSurface::fieldBorder()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.1 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.18 },
        { QStringLiteral("#000000"), 0.08 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.18 });
}

ThemeColor AccountSurface::inactiveTitle()
{
    // Equal to mutedGrey() at present but defined apart, so changing one leaves the other as it
    // is.
    return ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
}

ThemeColor AccountSurface::errorText() { return ThemeColor::dynamic(u"#FF5A4D", u"#B23A30"); }

QLineEdit *AccountSurface::field(const QString &placeholder, const QString &accessibleName,
                                 QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("accountField"));
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(accessibleName);
    // The border comes from the accountField rule, so the native frame is switched off.
    edit->setFrame(false);
    return edit;
}

QPushButton *AccountSurface::primaryButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QStringLiteral("accountPrimary"));
    button->setCursor(Qt::PointingHandCursor);
    // Inside a dialog a push button is auto-default unless told otherwise, and Enter could then
    // press it. The other two button factories do the same.
    button->setAutoDefault(false);
    return button;
}

QPushButton *AccountSurface::linkButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QStringLiteral("accountLink"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

QPushButton *AccountSurface::plainButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QStringLiteral("accountPlain"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

QLabel *AccountSurface::text(const QString &text, QWidget *parent, const QString &role)
{
    auto *label = new QLabel(text, parent);
    // The role picks the label's rule in sharedStyleSheet(), for example "muted", "title" or
    // "error"; a name without a rule there gets no colour or size from it.
    label->setObjectName(role);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QLayout *AccountSurface::centered(QWidget *widget)
{
    // The stretches of 1, 100 and 1 give the widget nearly the whole row until its maximum width
    // stops it, and the rest is split evenly: in a row 1000 wide, a widget limited to 460 has 270
    // on each side. The row is returned without a parent, so the caller has to add it to a layout,
    // which then owns it.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, 100);
    row->addStretch(1);
    return row;
}

QString AccountSurface::sharedStyleSheet(int controlHeight, int controlFontSize) const
{
    const ThemeSpec skin = m_design.themes.spec();
    QString sheet;
    // A style sheet's height excludes the border, so the 1px lines above and below are taken off
    // first: a control height of 30 gives 28 plus 2. Each later arg() fills the lowest marker
    // left, everywhere it occurs, which is why the colours come before the height and the font
    // size.
    sheet += QStringLiteral("QLineEdit#accountField { background: %1; border: 1px solid %2; "
                            "border-radius: 8px; padding: 0 12px; color: %3; min-height: %4px; "
                            "max-height: %4px; font-size: %5px; }")
                 .arg(css(fieldFill()), css(fieldBorder()), css(skin.ink))
                 .arg(controlHeight - 2)
                 .arg(controlFontSize);
    // No border here, so the full control height is used, and the button lines up with a field.
    sheet += QStringLiteral("QPushButton#accountPrimary { background: %1; color: %2; border: none; "
                            "border-radius: 8px; min-height: %3px; max-height: %3px; "
                            "font-size: %4px; font-weight: 600; padding: 0 12px; }")
                 .arg(css(skin.accent), css(skin.onAccent))
                 .arg(controlHeight)
                 .arg(controlFontSize);
    // Matches a dynamic property instead of :disabled, so a button can look inactive while it
    // still takes clicks. Qt reads such properties when it polishes a widget, so a later change
    // needs a fresh polish to show.
    sheet += QStringLiteral("QPushButton#accountPrimary[inactive=\"true\"] { background: %1; "
                            "color: %2; }")
                 .arg(css(fieldFill()), css(inactiveTitle()));
    sheet += QStringLiteral("QPushButton#accountLink { background: transparent; border: none; "
                            "color: %1; font-size: 12px; padding: 2px; }"
                            "QPushButton#accountLink:disabled { color: %2; }")
                 .arg(css(skin.accent), css(secondaryGrey()));
    sheet += QStringLiteral("QPushButton#accountPlain { background: transparent; border: none; "
                            "color: %1; font-size: 14px; padding: 2px; }")
                 .arg(css(secondaryGrey()));
    // Keyboard focus on a text button underlines it; the primary button
    // shows a ring of the accent's text colour.
    sheet += QStringLiteral("QPushButton:focus { outline: none; }"
                            "QPushButton#accountLink:focus, QPushButton#accountPlain:focus, "
                            "QPushButton#accountMuted:focus { text-decoration: underline; }"
                            "QPushButton#accountPrimary:focus { border: 2px solid %1; }")
                 .arg(css(skin.accent.withOpacity(0.35)));
    sheet += QStringLiteral("QLabel#muted { color: %1; font-size: 12px; }"
                            "QLabel#tagline { color: %1; font-size: 14px; }"
                            "QLabel#secondary { color: %2; font-size: 12px; }"
                            "QLabel#title { color: %3; font-size: 20px; font-weight: 600; }"
                            "QLabel#emphasis { color: %3; font-size: 14px; font-weight: 600; }"
                            "QLabel#body { color: %3; font-size: 15px; }"
                            "QLabel#error { color: %4; font-size: 12px; }")
                 .arg(css(mutedGrey()), css(secondaryGrey()), css(skin.ink), css(errorText()));
    return sheet;
}

void AccountSurface::setFillsBackground(bool fills)
{
    m_fillsBackground = fills;
    update();
}

// A repaint is enough for the base, whose one themed part is the painted background. Overrides
// call this and then set their sheet.
void AccountSurface::restyle() { update(); }

void AccountSurface::paintEvent(QPaintEvent *)
{
    // Painted rather than through the palette, which a style sheet resets.
    if (m_fillsBackground)
        QPainter(this).fillRect(rect(), resolve(m_design.themes.spec().bg));
}

bool AccountSurface::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The first styling happens here, before the widget is first shown, when the derived class is
    // complete and its override is reached.
    if (event->type() == QEvent::Polish)
        restyle();
    // Qt sends this event only to the widget whose property was set, so surfaces nested inside a
    // newly pinned one have to be told by restyleTree(). The type test must come first, as it
    // makes the cast valid.
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()
            == WidgetAppearance::pinProperty())
        restyleTree();
    return handled;
}

void AccountSurface::restyleTree()
{
    restyle();
    // The search covers descendants at any depth, so each gets a plain restyle(); calling
    // restyleTree() on them would style the deeper ones repeatedly.
    for (AccountSurface *child : findChildren<AccountSurface *>())
        child->restyle();
}

} // namespace folivo
