#pragma once

#include "design/DesignContext.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace folivo {

// The two-line label of the Boolean rows: the title, and under it the
// description when there is one. Both wrap and are never truncated. In a
// settings card the fonts are fixed (13 and 11, spacing 2, description in
// textTertiary); elsewhere they scale with the text size (15 and 12,
// spacing 4, description in textSecondary). Drawn by itself, so it is no
// accessibility element of its own: the control or row speaks for it.
class BooleanRowLabel : public QWidget
{
    Q_OBJECT
public:
    explicit BooleanRowLabel(DesignContext design, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setDescription(const std::optional<QString> &description);
    std::optional<QString> description() const { return m_description; }
    void setInSettingsCard(bool inCard);
    bool inSettingsCard() const { return m_inCard; }

    QFont titleFont() const;
    QFont descriptionFont() const;
    qreal titleSize() const;
    qreal spacing() const { return m_inCard ? 2 : 4; }
    bool showsDescription() const { return m_description && !m_description->isEmpty(); }

    // Baseline of the title's first line, from the top.
    qreal firstBaseline() const;
    // Height needed at `width`.
    qreal heightAt(qreal width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    DesignContext m_design;
    QString m_title;
    std::optional<QString> m_description;
    bool m_inCard = false;
};

} // namespace folivo
