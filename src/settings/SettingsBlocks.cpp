#include "settings/SettingsBlocks.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace folivo {

namespace SettingsColors {

ThemeColor ink(const ThemeManager &themes) { return Theme::Colors::textPrimary(themes); }
const ThemeColor &secondary() { return Theme::Colors::textSecondary(); }
const ThemeColor &tertiary() { return Theme::Colors::textTertiary(); }
const ThemeColor &hairline() { return Theme::Colors::stroke(); }
const ThemeColor &cardBackground() { return Theme::Colors::surfaceGrouped(); }
const ThemeColor &neutralCapsule() { return Theme::Colors::overlay(); }
const ThemeColor &danger() { return Theme::Colors::danger(); }
const ThemeColor &warning() { return Theme::Colors::warning(); }

} // namespace SettingsColors

namespace {

// Repaints `widget` whenever the skin or the appearance changes.
void settingsRepaintOnDesignChange(QWidget *widget, DesignContext design)
{
    QObject::connect(&design.appearance, &AppearanceManager::changed, widget,
                     [widget] { widget->update(); });
    QObject::connect(&design.themes, &ThemeManager::currentSkinChanged, widget,
                     [widget] { widget->update(); });
}

} // namespace

// --- SettingsText

SettingsText::SettingsText(DesignContext design, const QString &text, qreal pointSize,
                           QFont::Weight weight, std::function<ThemeColor()> color,
                           QWidget *parent)
    : QLabel(text, parent)
    , m_design(design)
    , m_pointSize(pointSize)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Theme::Typography::font(pointSize, weight));
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    settingsRepaintOnDesignChange(this, design);
}

void SettingsText::setColor(std::function<ThemeColor()> color)
{
    m_color = std::move(color);
    update();
}

QColor SettingsText::resolvedColor() const
{
    return WidgetAppearance::resolve(m_color(), this, m_design.appearance);
}

void SettingsText::setLineLimit(int maxLines, qreal minimumScale)
{
    m_maxLines = maxLines;
    m_minimumScale = minimumScale;
    fit();
}

int SettingsText::linesAt(const QFont &font, int width) const
{
    QTextLayout layout(text(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

void SettingsText::fit()
{
    if (m_maxLines <= 0 || width() <= 0)
        return;
    QFont f = font();
    qreal scale = 1;
    // Shrink in small steps until the text fits its lines or reaches the floor.
    for (; scale > m_minimumScale; scale -= 0.05) {
        f.setPointSizeF(m_pointSize * scale);
        if (linesAt(f, width()) <= m_maxLines)
            break;
    }
    scale = std::max(scale, m_minimumScale);
    if (!qFuzzyCompare(scale, m_scale)) {
        m_scale = scale;
        f.setPointSizeF(m_pointSize * scale);
        setFont(f);
        updateGeometry();
    }
}

int SettingsText::heightForWidth(int width) const
{
    const int natural = QLabel::heightForWidth(width);
    if (m_maxLines <= 0)
        return natural;
    const int capped = qCeil(QFontMetricsF(font()).lineSpacing() * m_maxLines);
    return std::min(natural, capped);
}

void SettingsText::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void SettingsText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, resolvedColor());
    const QRect r = contentsRect();
    int flags = int(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    if (m_maxLines > 0 && linesAt(font(), r.width()) > m_maxLines) {
        // Cut short at the end of the last line that fits.
        p.setClipRect(r);
        flags = (flags & ~Qt::AlignVCenter) | Qt::AlignTop;
    }
    style()->drawItemText(&p, r, flags, palette, true, text(), QPalette::WindowText);
}

// --- SettingsBadge

SettingsBadge::SettingsBadge(DesignContext design, const QString &text, qreal pointSize,
                             QFont::Weight weight, std::function<ThemeColor()> color,
                             QWidget *parent)
    : SettingsText(design, text, pointSize, weight, std::move(color), parent)
{
    setWordWrap(false);
    setContentsMargins(6, 2, 6, 2);
}

void SettingsBadge::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        QColor tint = resolvedColor();
        tint.setAlphaF(tint.alphaF() * 0.1);
        painter.fillPath(shape, tint);
    }
    SettingsText::paintEvent(event);
}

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
    ThemeManager *themes = &design.themes;
    if (title) {
        m_title = new SettingsText(design, *title, 13, QFont::DemiBold,
                                   [themes] { return SettingsColors::ink(*themes); }, this);
        m_title->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_title);
    }
    if (caption) {
        m_caption = new SettingsText(design, *caption, 11, QFont::Normal,
                                     [] { return SettingsColors::secondary(); }, this);
        m_caption->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_caption);
    }
    if (content) {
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
    settingsRepaintOnDesignChange(this, design);
}

void SettingsCard::addRow(QWidget *row)
{
    m_rows->addWidget(row);
    refreshDividers();
}

bool SettingsCard::drawsBorder() const
{
    return !WidgetAppearance::of(this, m_design.appearance).dark;
}

bool SettingsCard::event(QEvent *event)
{
    // A row shown, hidden, added or removed changes which row is last.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildRemoved)
        refreshDividers();
    return QWidget::event(event);
}

void SettingsCard::refreshDividers()
{
    QWidget *last = nullptr;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *w = m_rows->itemAt(i)->widget();
        if (w && !w->isHidden())
            last = w;
    }
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *w = m_rows->itemAt(i)->widget();
        if (!w)
            continue;
        const bool shows = w != last;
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
    settingsRepaintOnDesignChange(this, design);
}

void SettingsDividedRow::setShowsDivider(bool shows)
{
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
    p.fillRect(QRectF(0, height() - 1, width(), 1),
               WidgetAppearance::resolve(SettingsColors::hairline(), this, m_design.appearance));
}

// --- SettingsRow

SettingsRow::SettingsRow(DesignContext design, const QString &title,
                         const std::optional<QString> &caption, QWidget *trailing,
                         QWidget *parent)
    : SettingsDividedRow(design, parent)
{
    ThemeManager *themes = &design.themes;
    m_title = new SettingsText(
        design, title, 13, QFont::Normal,
        [this, themes] {
            return m_danger ? SettingsColors::danger() : SettingsColors::ink(*themes);
        },
        this);
    m_title->setLineLimit(3, 0.85);
    m_caption = new SettingsText(
        design, caption.value_or(QString()), 11, QFont::Normal,
        [this] { return m_warn ? SettingsColors::warning() : SettingsColors::secondary(); },
        this);
    m_caption->setVisible(caption.has_value());

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(m_title);
    text->addWidget(m_caption);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 12, 0, 12);
    m_layout->setSpacing(12);
    m_layout->addLayout(text, 1);
    setTrailing(trailing);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsRow::setTitle(const QString &title)
{
    m_title->setText(title);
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
    if (m_trailing) {
        m_layout->removeWidget(m_trailing);
        delete m_trailing;
    }
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        m_layout->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing->show();
    }
}


// --- SettingsValue

SettingsValue::SettingsValue(DesignContext design, const QString &text, QWidget *parent)
    : SettingsText(design, text, 13, QFont::Normal, [] { return SettingsColors::secondary(); },
                   parent)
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
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    if (caption)
        setAccessibleDescription(*caption);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SettingsRowButton::heightForWidth(int width) const { return m_row->heightForWidth(width); }

QSize SettingsRowButton::sizeHint() const { return m_row->sizeHint(); }

QSize SettingsRowButton::minimumSizeHint() const { return m_row->minimumSizeHint(); }

bool SettingsRowButton::event(QEvent *event)
{
    FocusRing::track(this, event);
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QAbstractButton::event(event);
}

void SettingsRowButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_row->setGeometry(rect());
}

void SettingsRowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    FocusRing::paint(p, m_design, this, FocusRing::outline(QRectF(rect()).adjusted(0, 2, 0, -2), 8));
}

// --- SettingsLinkRow

SettingsLinkRow::SettingsLinkRow(DesignContext design, const QString &title,
                                 const std::optional<QString> &value, QWidget *parent)
    : SettingsRowButton(design, title, std::nullopt, parent)
{
    auto *trailing = new QWidget;
    auto *layout = new QHBoxLayout(trailing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_value = new SettingsValue(design, value.value_or(QString()), trailing);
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
    : FolivoPreferenceRow(design, title,
                          caption && !caption->isEmpty() ? caption : std::nullopt, true, parent)
{
}

// --- SettingsNoteRow

SettingsNoteRow::SettingsNoteRow(DesignContext design, const QString &text, Tone tone,
                                 QWidget *parent)
    : SettingsDividedRow(design, parent)
    , m_tone(tone)
{
    m_label = new SettingsText(
        design, text, 11, QFont::Normal,
        [this] {
            switch (m_tone) {
            case Tone::warn:
                return SettingsColors::warning();
            case Tone::danger:
                return SettingsColors::danger();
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
    m_label->update();
}


// --- SettingsCapsuleButton

namespace {
constexpr int kSettingsCapsuleHPad = 14;
constexpr int kSettingsCapsuleVPad = 7;
constexpr int kSettingsCapsuleGap = 4;
} // namespace

SettingsCapsuleButton::SettingsCapsuleButton(DesignContext design, const QString &label,
                                             bool isPrimary, bool isDanger, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_primary(isPrimary)
    , m_danger(isDanger)
    , m_spinner(new ProgressSpinner(ProgressSpinner::ControlSize::small, this))
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->setScale(0.8);
    m_spinner->hide();
    settingsRepaintOnDesignChange(this, design);
}

void SettingsCapsuleButton::setPrimary(bool primary)
{
    m_primary = primary;
    updateGeometry();
    update();
}

void SettingsCapsuleButton::setDanger(bool danger)
{
    m_danger = danger;
    update();
}

void SettingsCapsuleButton::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    refreshEnabled();
    updateGeometry();
    resizeEvent(nullptr);
    update();
}

void SettingsCapsuleButton::setDisabledFlag(bool disabled)
{
    m_disabled = disabled;
    refreshEnabled();
}

void SettingsCapsuleButton::refreshEnabled() { setEnabled(!m_disabled && !m_busy); }

QFont SettingsCapsuleButton::labelFont() const
{
    return Theme::Typography::font(13, m_primary ? QFont::DemiBold : QFont::Normal);
}

QColor SettingsCapsuleButton::fillColor() const
{
    const ThemeColor fill
        = m_primary ? Theme::Colors::accent(m_design.themes) : SettingsColors::neutralCapsule();
    return WidgetAppearance::resolve(fill, this, m_design.appearance);
}

QColor SettingsCapsuleButton::labelColor() const
{
    ThemeColor color = SettingsColors::ink(m_design.themes);
    if (m_primary)
        color = Theme::Colors::onAccent(m_design.themes);
    else if (m_danger)
        color = SettingsColors::danger();
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

QSize SettingsCapsuleButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    qreal w = metrics.horizontalAdvance(text());
    qreal h = metrics.height();
    if (m_busy) {
        const QSize spin = m_spinner->sizeHint();
        w += spin.width() + kSettingsCapsuleGap;
        h = std::max<qreal>(h, spin.height());
    }
    return { qCeil(w) + 2 * kSettingsCapsuleHPad, qCeil(h) + 2 * kSettingsCapsuleVPad };
}

bool SettingsCapsuleButton::event(QEvent *event)
{
    FocusRing::track(this, event);
    return QAbstractButton::event(event);
}

void SettingsCapsuleButton::resizeEvent(QResizeEvent *)
{
    if (!m_busy)
        return;
    const QSize spin = m_spinner->sizeHint();
    const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
    const qreal contentWidth = spin.width() + kSettingsCapsuleGap + textWidth;
    const int x = qRound((width() - contentWidth) / 2);
    m_spinner->setGeometry(x, (height() - spin.height()) / 2, spin.width(), spin.height());
}

void SettingsCapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, fillColor());
    const QColor label = labelColor();
    m_spinner->setColor(label);
    p.setFont(labelFont());
    p.setPen(label);
    QRectF textRect = r.adjusted(kSettingsCapsuleHPad, 0, -kSettingsCapsuleHPad, 0);
    if (m_busy)
        textRect.setLeft(m_spinner->geometry().right() + 1 + kSettingsCapsuleGap);
    const QString shown
        = QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(textRect, m_busy ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter),
               shown);
    FocusRing::paint(p, m_design, this, FocusRing::outline(r, r.height() / 2));
}

} // namespace folivo
