#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/TextCapsuleButton.h"
#include "design/widgets/ThemedText.h"
#include "design/widgets/TintedBadge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace folivo {

// The small views every settings page is stacked from: sections of cards of
// rows. They hold no state of their own and take their colours from the
// current skin and appearance each time they are drawn.
namespace SettingsColors {
// The skin's ink (main text).
ThemeColor ink(const ThemeManager &themes);
const ThemeColor &secondary();
// Chevrons and toggle-row descriptions.
const ThemeColor &tertiary();
// Row dividers and the card's border.
const ThemeColor &hairline();
const ThemeColor &cardBackground();
const ThemeColor &neutralCapsule();
const ThemeColor &danger();
const ThemeColor &warning();
} // namespace SettingsColors

// A heading with an optional caption above a block of content (usually one
// card), 8 points apart.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    SettingsSection(DesignContext design, const std::optional<QString> &title,
                    const std::optional<QString> &caption, QWidget *content,
                    QWidget *parent = nullptr);

    ThemedText *titleLabel() const { return m_title; }
    ThemedText *captionLabel() const { return m_caption; }
    QWidget *content() const { return m_content; }

private:
    ThemedText *m_title = nullptr;
    ThemedText *m_caption = nullptr;
    QWidget *m_content;
};

// The rounded, filled block holding rows. Rows bring their own padding and
// dividers; the last visible row's divider is left out, so dividers show
// only between rows. A 0.5-point border in the light scheme only.
class SettingsCard : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsCard(DesignContext design, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    QVBoxLayout *rows() const { return m_rows; }
    // Whether the card draws its border in the current appearance.
    bool drawsBorder() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshDividers();

    DesignContext m_design;
    QVBoxLayout *m_rows;
};

// A row of a card: it draws a 1-point hairline along its bottom edge, which
// the card leaves out under its last row.
class SettingsDividedRow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsDividedRow(DesignContext design, QWidget *parent = nullptr);

    bool showsDivider() const { return m_divider; }
    void setShowsDivider(bool shows);

protected:
    void paintEvent(QPaintEvent *event) override;

    DesignContext m_design;

private:
    bool m_divider = true;
};

// Title, optional caption and a trailing view. The title turns to the danger
// colour with `isDanger`, the caption to the warning colour with
// `captionIsWarn`. Draws a 1-point hairline along its bottom edge.
class SettingsRow : public SettingsDividedRow
{
    Q_OBJECT
public:
    SettingsRow(DesignContext design, const QString &title,
                const std::optional<QString> &caption = std::nullopt, QWidget *trailing = nullptr,
                QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setCaption(const std::optional<QString> &caption);
    void setDanger(bool isDanger);
    void setCaptionIsWarn(bool warn);
    // Replaces the trailing view (the old one is deleted); null: none.
    void setTrailing(QWidget *trailing);
    QWidget *trailing() const { return m_trailing; }
    ThemedText *titleLabel() const { return m_title; }
    ThemedText *captionLabel() const { return m_caption; }
    bool isDanger() const { return m_danger; }
    bool captionIsWarn() const { return m_warn; }

private:
    ThemedText *m_title;
    ThemedText *m_caption;
    QHBoxLayout *m_layout;
    QWidget *m_trailing = nullptr;
    bool m_danger = false;
    bool m_warn = false;
};

// A read-only value on a row's trailing side.
class SettingsValue : public ThemedText
{
    Q_OBJECT
public:
    SettingsValue(DesignContext design, const QString &text, QWidget *parent = nullptr);
};

// A whole row that is a button (plain style: no bezel, no hover of its own):
// a click anywhere on it, or Space/Return with the focus, runs its action.
class SettingsRowButton : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsRowButton(DesignContext design, const QString &title,
                      const std::optional<QString> &caption = std::nullopt,
                      QWidget *parent = nullptr);

    SettingsRow *row() const { return m_row; }
    bool showsDivider() const { return m_row->showsDivider(); }
    void setShowsDivider(bool shows) { m_row->setShowsDivider(shows); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    DesignContext m_design;

private:
    SettingsRow *m_row;
};

// A row that leads somewhere: the title, an optional value and a chevron.
class SettingsLinkRow : public SettingsRowButton
{
    Q_OBJECT
public:
    SettingsLinkRow(DesignContext design, const QString &title,
                    const std::optional<QString> &value = std::nullopt, QWidget *parent = nullptr);

    void setValue(const std::optional<QString> &value);
    SettingsValue *valueLabel() const { return m_value; }

private:
    SettingsValue *m_value;
};

// A switch row in its in-card form: it matches SettingsRow, so the two mix
// in one card. An empty caption shows no description line.
class SettingsToggleRow : public FolivoPreferenceRow
{
    Q_OBJECT
public:
    SettingsToggleRow(DesignContext design, const QString &title,
                      const std::optional<QString> &caption = std::nullopt,
                      QWidget *parent = nullptr);
};

// An explanatory line inside a card.
class SettingsNoteRow : public SettingsDividedRow
{
    Q_OBJECT
public:
    enum class Tone { normal, warn, danger };

    SettingsNoteRow(DesignContext design, const QString &text, Tone tone = Tone::normal,
                    QWidget *parent = nullptr);

    void setText(const QString &text);
    void setTone(Tone tone);
    Tone tone() const { return m_tone; }
    ThemedText *label() const { return m_label; }

private:
    ThemedText *m_label;
    Tone m_tone;
};

} // namespace folivo
