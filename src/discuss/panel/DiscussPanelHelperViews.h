#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/ThemePaint.h"
#include "discuss/engine/UiTurn.h"
#include "discuss/panel/FeedbackForm.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QVariantAnimation;

namespace folivo {

// An action button's tooltip: its text on one line, white on a dark
// bubble in either appearance. A child of the button's window, so it is
// drawn over the neighbours and never past the window's edges; it takes
// neither the pointer nor the focus.
class ActionTipBubble : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal fontSize = 10;

    explicit ActionTipBubble(QWidget *window);
    void setText(const QString &text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// The small icon button of the discussion views: an icon of 13 points in a
// 26-point square that lights on hover, in a selected colour when selected.
// Under the pointer its tooltip hangs below it at once, as a dark bubble.
class ActionButtonMac : public HoverButton
{
    Q_OBJECT

public:
    // How far the bubble's lower edge hangs below the button's.
    static constexpr int tipDrop = 28;

    ActionButtonMac(DesignContext design, const QString &icon, const QString &tooltip,
                    QWidget *parent = nullptr);
    ~ActionButtonMac() override;
    QString tipText() const { return m_tipText; }
    // The bubble while it shows; null otherwise.
    ActionTipBubble *tipBubble() const;
    void setIconName(const QString &icon);
    QString iconName() const { return m_icon; }
    void setSelected(bool selected, std::optional<ThemeColor> selectedColor = std::nullopt);
    bool isSelected() const { return m_selected; }
    // The colour the icon is drawn in now.
    QColor iconColor() const;
    QSize sizeHint() const override { return { 26, 26 }; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showTip();
    void hideTip();
    void placeTip();

    DesignContext m_design;
    QString m_icon;
    QString m_tipText;
    QPointer<ActionTipBubble> m_tip;
    // The button's ancestors below its window, watched for moves while the
    // bubble shows (a scrolled list moves the button under a still pointer).
    QList<QPointer<QWidget>> m_watched;
    bool m_selected = false;
    std::optional<ThemeColor> m_selectedColor;
};

// Copy, like, dislike and regenerate under a finished answer. A rated answer
// shows only the button of its rating, selected; the copy button shows a
// check mark for 1.5 s after a click.
class MessageActionRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int copiedMs = 1500;

    explicit MessageActionRow(DesignContext design, QWidget *parent = nullptr);
    void setRating(const std::optional<QString> &rating);
    ActionButtonMac *copyButton() const { return m_copy; }
    ActionButtonMac *likeButton() const { return m_like; }
    ActionButtonMac *dislikeButton() const { return m_dislike; }
    ActionButtonMac *regenerateButton() const { return m_regenerate; }
    bool isCopied() const { return m_copied; }

Q_SIGNALS:
    void copyClicked();
    void likeClicked();
    void dislikeClicked();
    void regenerateClicked();

private:
    void setCopied(bool copied);

    DesignContext m_design;
    ActionButtonMac *m_copy;
    ActionButtonMac *m_like;
    ActionButtonMac *m_dislike;
    ActionButtonMac *m_regenerate;
    bool m_copied = false;
};

// The passage a question quoted: an accent bar, at most two lines of the
// passage and its page ("p.12"). A click goes back to the page.
class QuoteAnchorBlock : public QWidget
{
    Q_OBJECT

public:
    QuoteAnchorBlock(DesignContext design, const UiQuote &quote,
                     std::function<void(const QString &)> onJump, QWidget *parent = nullptr);
    // The passage as drawn: two lines at most, the second elided.
    QStringList shownLines() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QStringList linesFor(int textWidth) const;

    DesignContext m_design;
    UiQuote m_quote;
    std::function<void(const QString &)> m_onJump;
};

// A line of status text that fades to 35 % and back, 1.2 s each way, while
// it is shown.
class BreathingText : public QWidget
{
    Q_OBJECT

public:
    BreathingText(DesignContext design, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // Whether it breathes (a thinking line without progress does not).
    void setBreathing(bool breathing);
    bool isBreathing() const { return m_breathing; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    DesignContext m_design;
    QString m_text;
    bool m_breathing = true;
    qreal m_opacity = 1.0;
    QVariantAnimation *m_animation;
};

// The circular button at the end of the composer's row: stop while an answer
// streams (always enabled), else send (enabled with text while ready).
class SendOrStopButtonMac : public HoverButton
{
    Q_OBJECT

public:
    explicit SendOrStopButtonMac(DesignContext design, QWidget *parent = nullptr);
    void setState(bool streaming, bool hasInput, bool isReady);
    bool isStop() const { return m_streaming; }
    bool canSend() const { return m_hasInput && m_isReady; }
    QSize sizeHint() const override { return { 22, 22 }; }

Q_SIGNALS:
    void sendClicked();
    void stopClicked();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    bool m_streaming = false;
    bool m_hasInput = false;
    bool m_isReady = false;
};

// The form of a disliked answer: six reasons to tick, a comment, Cancel and
// Submit. It never closes itself: its host does on either signal.
class FeedbackSheet : public QDialog
{
    Q_OBJECT

public:
    FeedbackSheet(DesignContext design, const UiTurn &turn, QWidget *parent = nullptr);
    const UiTurn &turn() const { return m_turn; }
    const FeedbackForm &form() const { return m_form; }
    QAbstractButton *chip(const QString &code) const;
    QPlainTextEdit *commentEditor() const { return m_comment; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *submitButton() const { return m_submit; }

Q_SIGNALS:
    void submitted(const QStringList &reasons, const QString &comment);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void reject() override;

private:
    void sync();

    DesignContext m_design;
    UiTurn m_turn;
    FeedbackForm m_form;
    QList<QAbstractButton *> m_chips;
    QPlainTextEdit *m_comment;
    QAbstractButton *m_cancel;
    QAbstractButton *m_submit;
};

// A vertical drag handle for a panel to its right: dragging left widens the
// panel within its bounds (the maximum wins when they cross), the end of a
// drag commits the width rounded to a whole point, a double click asks for
// the default width.
class DiscussSplitterView : public QWidget
{
    Q_OBJECT

public:
    DiscussSplitterView(DesignContext design, double minWidth, double maxWidth,
                        QWidget *parent = nullptr);
    double currentWidth() const { return m_width; }
    void setCurrentWidth(double width) { m_width = width; }
    bool isDragging() const { return m_dragging; }
    // The width a drag gives from where it started.
    static double dragWidth(double startWidth, double translationX, double minWidth,
                            double maxWidth);
    static double committedWidth(double width);
    QSize sizeHint() const override { return { 20, 44 }; }

Q_SIGNALS:
    void widthChanged(double width);
    void committed(double width);
    void resetToDefault();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    DesignContext m_design;
    double m_min;
    double m_max;
    double m_width = 0;
    double m_startWidth = 0;
    double m_pressX = 0;
    bool m_pressed = false;
    bool m_dragging = false;
};

} // namespace folivo
