/*
 * Builds the sections, cards and rows of a settings page and paints their fills, borders and
 * dividers. Colours are handed to labels as callbacks or resolved while painting, so changing a
 * state such as danger or tone needs only a repaint. The card decides which rows draw a divider,
 * working it out again whenever its layout changes, and the rows just paint what they are told. A
 * button row wraps a plain row without a layout of its own, so it passes on size hints, geometry
 * and layout requests by hand.
 */
#include "settings/SettingsBlocks.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignRepaint.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace folivo {

namespace SettingsColors {

// Returned by value, unlike the colours below, because it is looked up through the theme manager
// on each call.
ThemeColor ink(const ThemeManager &themes) { return Theme::Colors::textPrimary(themes); }
const ThemeColor &secondary() { return Theme::Colors::textSecondary(); }
const ThemeColor &tertiary() { return Theme::Colors::textTertiary(); }
const ThemeColor &hairline() { return Theme::Colors::stroke(); }
const ThemeColor &cardBackground() { return Theme::Colors::surfaceGrouped(); }
const ThemeColor &neutralCapsule() { return Theme::Colors::overlay(); }
const ThemeColor &danger() { return Theme::Colors::danger(); }
const ThemeColor &warning() { return Theme::Colors::warning(); }

} // namespace SettingsColors

// --- SettingsSection

SettingsSection::SettingsSection(DesignContext design, const std::optional<QString> &title,
                                 const std::optional<QString> &caption, QWidget *content,
                                 QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The title's callback outlives this constructor, so it keeps a pointer to the theme manager,
    // not a reference to the local `design`. The theme manager has to live as long as the label.
    ThemeManager *themes = &design.themes;
    if (title) {
        m_title = new ThemedText(
            design, *title, 13, QFont::DemiBold, [themes] { return SettingsColors::ink(*themes); },
            this);
        m_title->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_title);
    }
    if (caption) {
        m_caption = new ThemedText(
            design, *caption, 11, QFont::Normal, [] { return SettingsColors::secondary(); }, this);
        m_caption->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_caption);
    }
    if (content) {
        // From here the section owns the content and deletes it with itself.
        content->setParent(this);
        layout->addWidget(content);
    }
}

// --- SettingsCard

SettingsCard::SettingsCard(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_rows(new QVBoxLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_rows->setContentsMargins(16, 0, 16, 0);
    m_rows->setSpacing(0);
    repaintOnDesignChange(this, design);
}

void SettingsCard::addRow(QWidget *row)
{
    m_rows->addWidget(row);
    refreshDividers();
}

bool SettingsCard::drawsBorder() const
{
    // Follows the same test as paintEvent(), so the two must change together.
    return !WidgetAppearance::of(this, m_design.appearance).dark;
}

bool SettingsCard::event(QEvent *event)
{
    // A row shown, hidden, added or removed changes which row is last.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildRemoved)
        refreshDividers();
    // The event still goes to the base class, as the card's own handling only adds to it.
    return QWidget::event(event);
}

// Works in two passes, since a row can't know that it is last until the rows after it have been
// looked at. With rows A, B and C where C is hidden, the first pass ends on B; the second turns
// A's divider on and B's off. When C is shown again, the layout request runs this once more and B
// gets its divider back.
void SettingsCard::refreshDividers()
{
    QWidget *last = nullptr;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *w = m_rows->itemAt(i)->widget();
        // isHidden() rather than !isVisible(): a row counts as invisible while the card itself is
        // not yet on screen, which would leave no last row during setup.
        if (w && !w->isHidden())
            last = w;
    }
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *w = m_rows->itemAt(i)->widget();
        if (!w)
            continue;
        const bool shows = w != last;
        // The three row types are tried one by one, each having its own setShowsDivider(). A
        // widget of another kind gets no call, yet it can still be the last row, and then the row
        // above it keeps its divider.
        if (auto *row = qobject_cast<SettingsDividedRow *>(w))
            row->setShowsDivider(shows);
        else if (auto *button = qobject_cast<SettingsRowButton *>(w))
            button->setShowsDivider(shows);
        else if (auto *toggle = qobject_cast<FolivoPreferenceRow *>(w))
            toggle->setShowsDivider(shows);
    }
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(shape, SettingsColors::cardBackground().resolve(appearance));
    if (!appearance.dark) {
        QPainterPath border;
        // Inset by half the 0.5 pen width, so the whole stroke falls inside the widget; centred on
        // the edge itself, its outer half would be cut off.
        border.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
        p.setPen(QPen(SettingsColors::hairline().resolve(appearance), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(border);
    }
}

// --- SettingsDividedRow

SettingsDividedRow::SettingsDividedRow(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setAttribute(Qt::WA_TranslucentBackground);
    repaintOnDesignChange(this, design);
}

void SettingsDividedRow::setShowsDivider(bool shows)
{
    // The card sets this on every layout request, mostly to the value it already has, so an
    // unchanged value must not cost a repaint.
    if (m_divider == shows)
        return;
    m_divider = shows;
    update();
}

void SettingsDividedRow::paintEvent(QPaintEvent *)
{
    if (!m_divider)
        return;
    QPainter p(this);
    // The line takes up the last point of the height: in a row 44 high it covers 43 to 44.
    p.fillRect(QRectF(0, height() - 1, width(), 1),
               WidgetAppearance::resolve(SettingsColors::hairline(), this, m_design.appearance));
}

// --- SettingsRow

SettingsRow::SettingsRow(DesignContext design, const QString &title,
                         const std::optional<QString> &caption, QWidget *trailing, QWidget *parent)
    : SettingsDividedRow(design, parent)
{
    ThemeManager *themes = &design.themes;
    // The callback reads m_danger each time it is asked for the colour, which is why setDanger()
    // only has to repaint the title.
    m_title = new ThemedText(
        design, title, 13, QFont::Normal,
        [this, themes] {
            return m_danger ? SettingsColors::danger() : SettingsColors::ink(*themes);
        },
        this);
    m_title->setLineLimit(3, 0.85);
    // Made even without a caption and then hidden, so setCaption() can bring one in later without
    // rebuilding the row.
    m_caption = new ThemedText(
        design, caption.value_or(QString()), 11, QFont::Normal,
        [this] { return m_warn ? SettingsColors::warning() : SettingsColors::secondary(); }, this);
    m_caption->setVisible(caption.has_value());

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(m_title);
    text->addWidget(m_caption);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 12, 0, 12);
    m_layout->setSpacing(12);
    // The stretch of 1 gives the spare width to the text, which pushes the trailing view to the
    // right edge.
    m_layout->addLayout(text, 1);
    // Needs m_layout, so it comes after the layout is built and the text is in it.
    setTrailing(trailing);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The row's height depends on its width, as a narrow row can break its text over more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsRow::setTitle(const QString &title)
{
    m_title->setText(title);
    // The same limit as in the constructor; keep the two equal.
    m_title->setLineLimit(3, 0.85);
}

void SettingsRow::setCaption(const std::optional<QString> &caption)
{
    m_caption->setText(caption.value_or(QString()));
    m_caption->setVisible(caption.has_value());
}

void SettingsRow::setDanger(bool isDanger)
{
    m_danger = isDanger;
    m_title->update();
}

void SettingsRow::setCaptionIsWarn(bool warn)
{
    m_warn = warn;
    m_caption->update();
}

void SettingsRow::setTrailing(QWidget *trailing)
{
    // The old view is deleted at once, so pointers taken earlier from trailing() are no longer
    // valid after this call.
    if (m_trailing) {
        m_layout->removeWidget(m_trailing);
        delete m_trailing;
    }
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        m_layout->addWidget(trailing, 0, Qt::AlignVCenter);
        // setParent() hides a widget whose parent changes, so without this call a view swapped in
        // later would stay invisible.
        trailing->show();
    }
}

// --- SettingsValue

SettingsValue::SettingsValue(DesignContext design, const QString &text, QWidget *parent)
    : ThemedText(
        design, text, 13, QFont::Normal, [] { return SettingsColors::secondary(); }, parent)
{
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// --- SettingsRowButton

SettingsRowButton::SettingsRowButton(DesignContext design, const QString &title,
                                     const std::optional<QString> &caption, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_row(new SettingsRow(design, title, caption, nullptr, this))
{
    // Clicks pass through the inner row to the button beneath it; otherwise the row would be the
    // widget under the mouse and receive them first.
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    if (caption)
        setAccessibleDescription(*caption);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The button has no layout to work out its size, so this and the two hints below ask the inner
// row.
int SettingsRowButton::heightForWidth(int width) const { return m_row->heightForWidth(width); }

QSize SettingsRowButton::sizeHint() const { return m_row->sizeHint(); }

QSize SettingsRowButton::minimumSizeHint() const { return m_row->minimumSizeHint(); }

bool SettingsRowButton::event(QEvent *event)
{
    FocusRing::track(this, event);
    // When the inner row's size changes, for example through a new caption, Qt posts the request
    // to this button. Having no layout, it must tell its own parent that its hints have changed,
    // or the card would keep the old height.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QAbstractButton::event(event);
}

void SettingsRowButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Stands in for a layout: the inner row always fills the button.
    m_row->setGeometry(rect());
}

void SettingsRowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the focus ring is painted here, as the inner row draws the text and divider itself. The
    // outline is drawn in by 2 at the top and bottom, so in a row 44 high it runs from 2 to 42.
    FocusRing::paint(p, m_design, this,
                     FocusRing::outline(QRectF(rect()).adjusted(0, 2, 0, -2), 8));
}

// --- SettingsLinkRow

SettingsLinkRow::SettingsLinkRow(DesignContext design, const QString &title,
                                 const std::optional<QString> &value, QWidget *parent)
    : SettingsRowButton(design, title, std::nullopt, parent)
{
    // Made without a parent, since setTrailing() below hands it to the inner row, which then owns
    // it.
    auto *trailing = new QWidget;
    auto *layout = new QHBoxLayout(trailing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_value = new SettingsValue(design, value.value_or(QString()), trailing);
    // A hidden value takes up no room in the layout, spacing included, so the chevron then stands
    // alone.
    m_value->setVisible(value.has_value());
    auto *chevron = new FolivoIcon(design, QStringLiteral("chevron.right"), 11, trailing);
    chevron->setColor(SettingsColors::tertiary());
    chevron->setObjectName(QStringLiteral("chevron"));
    layout->addWidget(m_value);
    layout->addWidget(chevron);
    row()->setTrailing(trailing);
}

void SettingsLinkRow::setValue(const std::optional<QString> &value)
{
    m_value->setText(value.value_or(QString()));
    m_value->setVisible(value.has_value());
}

// --- SettingsToggleRow

SettingsToggleRow::SettingsToggleRow(DesignContext design, const QString &title,
                                     const std::optional<QString> &caption, QWidget *parent)
    : FolivoPreferenceRow(design, title, caption && !caption->isEmpty() ? caption : std::nullopt,
                          true, parent)
{
}

// --- SettingsNoteRow

SettingsNoteRow::SettingsNoteRow(DesignContext design, const QString &text, Tone tone,
                                 QWidget *parent)
    : SettingsDividedRow(design, parent)
    , m_tone(tone)
{
    m_label = new ThemedText(
        design, text, 11, QFont::Normal,
        [this] {
            switch (m_tone) {
            case Tone::warn:
                return SettingsColors::warning();
            case Tone::danger:
                return SettingsColors::danger();
            // The normal tone leaves the switch and takes the secondary colour below, which also
            // gives the callback a result on every path.
            case Tone::normal:
                break;
            }
            return SettingsColors::secondary();
        },
        this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->addWidget(m_label);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsNoteRow::setText(const QString &text) { m_label->setText(text); }

void SettingsNoteRow::setTone(Tone tone)
{
    m_tone = tone;
    // A tone changes only the colour, so a repaint is enough and the layout stays as it is.
    m_label->update();
}

} // namespace folivo
