#pragma once

#include "design/DesignContext.h"

#include <QWidget>

#include <optional>

namespace folivo {

class BooleanRowLabel;
class FolivoSwitch;
class ProgressSpinner;

// A settings row: a two-line label and, in a 44-point column at the
// trailing edge, a switch (or a progress indicator while loading). A click
// on the label toggles the switch when the row is enabled, not loading and
// has no disabled reason. With a disabled reason the switch is disabled and
// the reason is shown when the row has no description of its own; it is
// also the switch's accessibility hint. In a settings card the row has
// 12 points of vertical padding, the fixed smaller fonts and a divider along
// its bottom; elsewhere it is at least 56 high and its fonts scale.
class FolivoPreferenceRow : public QWidget
{
    Q_OBJECT
public:
    explicit FolivoPreferenceRow(DesignContext design, const QString &title,
                                 const std::optional<QString> &description = std::nullopt,
                                 bool inSettingsCard = false, QWidget *parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    void setDisabledReason(const std::optional<QString> &reason);
    void setTitle(const QString &title);
    void setDescription(const std::optional<QString> &description);
    bool inSettingsCard() const { return m_inCard; }
    void setInSettingsCard(bool inCard);
    // The last row of a card draws no divider under it.
    bool showsDivider() const { return m_divider; }
    void setShowsDivider(bool shows);

    // True when a click on the label would toggle.
    bool labelToggles() const;

    BooleanRowLabel *label() const { return m_label; }
    FolivoSwitch *switchControl() const { return m_switch; }
    ProgressSpinner *spinner() const { return m_spinner; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    qreal verticalPadding() const { return m_inCard ? 12 : 0; }
    qreal minHeight() const;
    QRectF labelRect() const;

    DesignContext m_design;
    QString m_title;
    std::optional<QString> m_description;
    std::optional<QString> m_disabledReason;
    bool m_loading = false;
    bool m_inCard;
    bool m_divider = true;
    BooleanRowLabel *m_label;
    FolivoSwitch *m_switch;
    ProgressSpinner *m_spinner;
};

} // namespace folivo
