#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace folivo {

// The base of the account session's screens: a widget styled from the
// skin and the appearance, styled again whenever either changes or the
// widget is pinned to a scheme.
class AccountSurface : public QWidget
{
    Q_OBJECT
public:
    explicit AccountSurface(DesignContext design, QWidget *parent = nullptr);

    DesignContext design() const { return m_design; }
    // `color` as this widget shows it now.
    QColor resolve(const ThemeColor &color) const;
    // "rgba(r, g, b, a)" for a style sheet.
    QString css(const ThemeColor &color) const;

    // The shared colours of these screens.
    static ThemeColor mutedGrey(); // notices, taglines
    static ThemeColor secondaryGrey(); // "Cancel", "Back", captions
    static ThemeColor fieldFill();
    static ThemeColor fieldBorder();
    static ThemeColor inactiveTitle();
    static ThemeColor errorText();

    // The building blocks, named for their style sheet rules.
    static QLineEdit *field(const QString &placeholder, const QString &accessibleName,
                            QWidget *parent);
    static QPushButton *primaryButton(const QString &title, QWidget *parent);
    static QPushButton *linkButton(const QString &title, QWidget *parent);
    static QPushButton *plainButton(const QString &title, QWidget *parent);
    static QLabel *text(const QString &text, QWidget *parent, const QString &role);
    // `widget` centred in a row of its own. A widget that wraps text keeps
    // its height for its width there, which an aligned layout item loses.
    static QLayout *centered(QWidget *widget);

    // Whether the surface paints the skin's background (not when it stands
    // inside another surface).
    void setFillsBackground(bool fills);

    // The rules every account screen shares, for its colours.
    QString sharedStyleSheet(int controlHeight, int controlFontSize) const;

protected:
    // Applies the current colours; the base fills the background.
    virtual void restyle();
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void restyleTree();

    DesignContext m_design;
    bool m_fillsBackground = true;
};

} // namespace folivo
