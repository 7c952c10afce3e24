/*
 * Draws the settings sidebar and turns clicks and keys into page requests. setPages() builds one
 * SettingsSidebarRow per page and marks the selected one; a click or a key runs through pick(),
 * which only emits pageSelected, and the highlight moves when setPages() is called with the new
 * selection. A row paints itself from its selected and hover state, the skin and the appearance,
 * and measures its title with the same helpers for layout and for painting. Rows also install an
 * accessibility factory that describes them as page tabs.
 */
#include "settings/SettingsSidebar.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "updates/UpdateChecker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace folivo {

namespace {

constexpr qreal kSidebarIconSize = 15;
constexpr qreal kSidebarRowGap = 8;
constexpr qreal kSidebarRowHPad = 10;
constexpr qreal kSidebarRowVPad = 8;
constexpr qreal kSidebarDot = 6;
constexpr qreal kSidebarTitleSize = 13;

ThemeColor sidebarGreyText()
{
    return ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
}

ThemeColor sidebarHoverFill()
{
    return ThemeColor::adaptive({ QStringLiteral("#FFFFFF"), 0.10 }, std::nullopt,
                                { QStringLiteral("#000000"), 0.06 }, std::nullopt);
}

// Counts the lines the title takes when wrapped at word boundaries. A word wider than the label is
// not broken and counts as one line.
int sidebarTitleLines(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (layout.createLine().isValid()) {
        // The width must be set before the next createLine(), since it decides how much text this
        // line takes; a width below 1 is raised to 1.
        layout.lineAt(lines).setLineWidth(std::max<qreal>(1, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// A sidebar row to assistive tools: a page tab with its title as name, its
// identifier in the UserText slot, selected while its page shows.
class SettingsSidebarRowAccessible : public QAccessibleWidget
{
public:
    explicit SettingsSidebarRowAccessible(SettingsSidebarRow *row)
        : QAccessibleWidget(row, QAccessible::PageTab)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    SettingsSidebarRow *row() const { return static_cast<SettingsSidebarRow *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::UserText)
            return row()->identifier();
        if (t == QAccessible::Name)
            return SettingsPages::title(row()->page());
        // The dot is only painted, so this text is how assistive tools learn of the new version.
        if (t == QAccessible::Description && row()->showsUpdateDot())
            return QCoreApplication::translate("folivo::SettingsSidebar",
                                               "A new version is available");
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = row()->isSelected();
        s.checked = row()->isSelected();
        return s;
    }

    QStringList actionNames() const override { return { pressAction() }; }

    void doAction(const QString &name) override
    {
        if (name == pressAction())
            row()->click();
    }
};

// Qt asks its factories by class name, and null leaves the object to the others. The name is
// compared as a string with its namespace, so renaming either must be followed here.
QAccessibleInterface *settingsSidebarAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("folivo::SettingsSidebarRow") && object
        && object->isWidgetType())
        return new SettingsSidebarRowAccessible(static_cast<SettingsSidebarRow *>(object));
    return nullptr;
}

// Called by every row's constructor; the static's initialiser runs once, so the factory is
// installed a single time.
void installSettingsSidebarAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(settingsSidebarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// --- SettingsSidebarRow

SettingsSidebarRow::SettingsSidebarRow(DesignContext design, UpdateChecker &updates,
                                       SettingsPage page, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_updates(updates)
    , m_page(page)
{
    installSettingsSidebarAccessibility();
    setText(SettingsPages::title(page));
    setAccessibleName(SettingsPages::title(page));
    setObjectName(identifier());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { update(); });
    connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
    // Only the About row can show the dot, so the others don't follow the checker.
    if (page == SettingsPage::about)
        connect(&updates, &UpdateChecker::hasNewVersionChanged, this, [this] { update(); });
}

QString SettingsSidebarRow::identifier() const
{
    return QStringLiteral("settings-tab-%1").arg(SettingsPages::rawValue(m_page));
}

// Selection makes the title heavier, which can change how it wraps, hence updateGeometry() besides
// the repaint. The accessibility event names the states that changed, not their new values; tools
// read those from state(), so m_selected is set before it is sent.
void SettingsSidebarRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateGeometry();
    update();
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent ev(this, changed);
    QAccessible::updateAccessibility(&ev);
}

bool SettingsSidebarRow::showsUpdateDot() const
{
    return m_page == SettingsPage::about && m_updates.hasNewVersion();
}

QColor SettingsSidebarRow::rowColor() const
{
    const ThemeColor color = m_selected ? m_design.themes.accentSoft() : sidebarGreyText();
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

QColor SettingsSidebarRow::backgroundColor() const
{
    ThemeColor color;
    if (m_selected)
        color = Theme::Colors::accent(m_design.themes).withOpacity(0.13);
    else if (m_hovered)
        color = sidebarHoverFill();
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

QFont SettingsSidebarRow::titleFont(qreal scale) const
{
    return Theme::Typography::font(kSidebarTitleSize * scale,
                                   m_selected ? QFont::DemiBold : QFont::Normal);
}

// The label gets what the padding, icon and gap leave, and at least 1. For a row 164 wide that is
// 164 - 20 - 15 - 8 = 121, and with the dot and its gap 121 - 14 = 107.
qreal SettingsSidebarRow::textWidth(int rowWidth) const
{
    qreal w = rowWidth - 2 * kSidebarRowHPad - kSidebarIconSize - kSidebarRowGap;
    if (showsUpdateDot())
        w -= kSidebarDot + kSidebarRowGap;
    return std::max<qreal>(1, w);
}

// Tries scales from 1 down in steps of 0.05 until the title fits two lines. At 0.8 the title may
// still need more, so callers cap the line count or shorten the text; the final max keeps rounding
// in the steps from going below 0.8.
qreal SettingsSidebarRow::fittedScale(qreal width) const
{
    qreal scale = 1;
    while (scale > 0.8 && sidebarTitleLines(text(), titleFont(scale), width) > 2)
        scale -= 0.05;
    return std::max(scale, 0.8);
}

// Uses the same width and scale as paintEvent(), so the height suits the text drawn. With a line
// spacing of 16, two lines give 32 + 16 = 48 and one gives 16 + 16 = 32; the icon's 15 counts only
// when the text is lower than that.
int SettingsSidebarRow::heightForWidth(int width) const
{
    const qreal w = textWidth(width);
    const qreal scale = fittedScale(w);
    const int lines = std::min(2, sidebarTitleLines(text(), titleFont(scale), w));
    const qreal textHeight = QFontMetricsF(titleFont(scale)).lineSpacing() * lines;
    return qCeil(std::max(textHeight, kSidebarIconSize) + 2 * kSidebarRowVPad);
}

QSize SettingsSidebarRow::sizeHint() const
{
    // 24 is the sidebar's left and right layout margin of 12 each and must follow them: 188 - 24 =
    // 164.
    const int w = SettingsSidebar::sidebarWidth - 24;
    return { w, heightForWidth(w) };
}

QSize SettingsSidebarRow::minimumSizeHint() const { return sizeHint(); }

// WA_Hover, set in the constructor, makes Qt send the hover events. Every event still goes on to
// QAbstractButton.
bool SettingsSidebarRow::event(QEvent *event)
{
    FocusRing::track(this, event);
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hovered = true;
        update();
        break;
    case QEvent::HoverLeave:
        m_hovered = false;
        update();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void SettingsSidebarRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(r, 9, 9);
    p.fillPath(shape, backgroundColor());

    const QColor color = rowColor();
    const QRectF content
        = r.adjusted(kSidebarRowHPad, kSidebarRowVPad, -kSidebarRowHPad, -kSidebarRowVPad);
    const QRectF iconRect(content.left(), r.center().y() - kSidebarIconSize / 2, kSidebarIconSize,
                          kSidebarIconSize);
    p.drawPixmap(iconRect.toRect(),
                 IconLibrary::pixmap(SettingsPages::icon(m_page), kSidebarIconSize, color,
                                     devicePixelRatioF()));

    const qreal w = textWidth(width());
    const qreal scale = fittedScale(w);
    const QFont font = titleFont(scale);
    QRectF textRect(iconRect.right() + kSidebarRowGap, content.top(), w, content.height());
    p.setFont(font);
    p.setPen(color);
    QString shown = text();
    if (sidebarTitleLines(shown, font, w) > 2) {
        // Still too long at 80 %: the second line ends in an ellipsis.
        const QFontMetricsF metrics(font);
        // elidedText() measures a single line, so it is given the length of two, less an average
        // character to spare for the wrap: 2 * 121 - 7 = 235 when that character is 7 wide.
        shown = metrics.elidedText(shown, Qt::ElideRight, w * 2 - metrics.averageCharWidth());
    }
    p.drawText(textRect, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, shown);

    if (showsUpdateDot()) {
        p.setPen(Qt::NoPen);
        p.setBrush(WidgetAppearance::resolve(Theme::Colors::accent(m_design.themes), this,
                                             m_design.appearance));
        p.drawEllipse(QRectF(content.right() - kSidebarDot, r.center().y() - kSidebarDot / 2,
                             kSidebarDot, kSidebarDot));
    }
    FocusRing::paint(p, m_design, this, FocusRing::outline(r, 9));
}

// --- SettingsSidebar

SettingsSidebar::SettingsSidebar(DesignContext design, UpdateChecker &updates, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_updates(updates)
    , m_layout(new QVBoxLayout(this))
{
    setFixedWidth(sidebarWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(4);
    // The stretch stays the last item and keeps the rows at the top; setPages() inserts in front
    // of it.
    m_layout->addStretch(1);
    setAccessibleName(QCoreApplication::translate("folivo::SettingsSidebar", "Settings pages"));
    connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
}

SettingsSidebarRow *SettingsSidebar::row(SettingsPage page) const
{
    for (SettingsSidebarRow *r : m_rows) {
        if (r->page() == page)
            return r;
    }
    return nullptr;
}

void SettingsSidebar::setPages(const QList<SettingsPage> &pages,
                               std::optional<SettingsPage> selection)
{
    if (pages != m_pages) {
        // Keep the keyboard where it was when the row it was on stays.
        const QWidget *focus = focusWidget();
        std::optional<SettingsPage> focused;
        for (SettingsSidebarRow *r : m_rows) {
            if (r == focus)
                focused = r->page();
        }
        // Deleted at once, so a call with different pages must not come from inside a row's own
        // signal. This is also why the focus is remembered as a page and not as a pointer.
        qDeleteAll(m_rows);
        m_rows.clear();
        m_pages = pages;
        for (SettingsPage page : pages) {
            auto *r = new SettingsSidebarRow(m_design, m_updates, page, this);
            r->installEventFilter(this);
            connect(r, &QAbstractButton::clicked, this, [this, page] { pick(page); });
            m_layout->insertWidget(m_layout->count() - 1, r);
            m_rows.append(r);
            if (focused == page)
                r->setFocus(Qt::OtherFocusReason);
        }
    }
    m_selection = selection;
    for (SettingsSidebarRow *r : m_rows)
        r->setSelected(selection == r->page());
}

void SettingsSidebar::pick(SettingsPage page)
{
    if (m_selection == page)
        return;
    Q_EMIT pageSelected(page);
}

// Moves by delta rows and stops at the ends without wrapping. Among 5 rows, End on row 1 gives 1 +
// 5 = 6, clamped to 4; Home gives 1 - 5 = -4, clamped to 0; Up on row 0 stays there and picks
// nothing.
void SettingsSidebar::step(SettingsSidebarRow *from, int delta)
{
    const qsizetype at = m_rows.indexOf(from);
    if (at < 0)
        return;
    const qsizetype to = std::clamp<qsizetype>(at + delta, 0, m_rows.size() - 1);
    if (to == at)
        return;
    SettingsSidebarRow *next = m_rows.at(to);
    // Focus moves first, so that it is already on the new row when listeners of pageSelected run.
    next->setFocus(Qt::TabFocusReason);
    pick(next->page());
}

bool SettingsSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *row = qobject_cast<SettingsSidebarRow *>(watched);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (row
            && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home
                || key == Qt::Key_End)) {
            // The full count reaches either end from any row once step() clamps it.
            const qsizetype count = m_rows.size();
            const int delta = key == Qt::Key_Up ? -1
                : key == Qt::Key_Down           ? 1
                : key == Qt::Key_Home           ? -int(count)
                                                : int(count);
            step(row, delta);
            // Consumed here, because QAbstractButton has its own use for the arrow keys; Space and
            // other keys pass through to the row.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsSidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(
        rect(),
        WidgetAppearance::resolve(Theme::Colors::overlaySubtle(), this, m_design.appearance));
}

} // namespace folivo
