#pragma once

#include "design/DesignContext.h"

#include <QTextEdit>

#include <functional>

namespace folivo {

class NotificationCenter;

// The multi-line input of the composer. Return asks to send (the host
// decides) and never inserts a line; Shift+Return inserts one line break;
// Escape gives the focus away. While an input method is composing, Return
// belongs to it and a text pushed by the host does not overwrite the
// composition. It measures the height its content needs (the placeholder's
// while empty) and reports it; the host sizes it. Programmatic text changes
// (setComposerText) are never reported as edits, so they save no draft.
// "FolivoFocusDiscussComposer" on the notification centre asks for the
// keyboard focus while the input is editable.
class Composer : public QTextEdit
{
    Q_OBJECT
public:
    static inline const QString focusRequestNotification
        = QStringLiteral("FolivoFocusDiscussComposer");
    static constexpr int insetY = 4;
    static constexpr int linePadding = 4;

    Composer(DesignContext design, NotificationCenter *notifications, double fontSize = 14,
             double lineSpacing = 4, QWidget *parent = nullptr);

    QString composerText() const { return toPlainText(); }
    // The host's text; ignored while an input method composes.
    void setComposerText(const QString &text);
    void setPlaceholder(const QString &placeholder);
    QString placeholder() const { return m_placeholder; }
    void setEditable(bool editable);
    bool isComposing() const { return !m_preedit.isEmpty(); }
    // The height the content needs at the current width.
    double measuredContentHeight() const;

Q_SIGNALS:
    // The user changed the text (typing, pasting, deleting, committing IME).
    void edited(const QString &text);
    void sendRequested();
    void focusChanged(bool focused);
    // The measured height moved by more than half a point.
    void contentHeightChanged(double height);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reportHeight();

    DesignContext m_design;
    QString m_placeholder;
    QString m_preedit;
    double m_fontSize;
    double m_lineSpacing;
    double m_reportedHeight = 0;
    bool m_programmatic = false;
};

} // namespace folivo
