#pragma once

#include "design/DesignContext.h"
#include "search/SearchHit.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace folivo {

class FolivoIcon;

// The query field of the search panels: a rounded field with the magnifying
// glass, the text, a clear button while there is text, the scope chip and
// the "esc" hint, and an optional "Cancel" button after it. It never changes
// the text or hides itself: every gesture is a signal for its owner.
class SearchInputBar : public QWidget
{
    Q_OBJECT
public:
    SearchInputBar(DesignContext design, SearchScope scope, bool showsKeyHints, bool hasCancel,
                   qreal height = 38, QWidget *parent = nullptr);

    QString text() const;
    // Shows `text` without reporting it as typed.
    void setText(const QString &text);
    // Gives the field the keyboard focus; gaining it selects the whole text.
    void focusField();
    // Focuses the field now and again over the next moments while `panel` is
    // visible: a panel that just appeared may lose it to its window's own
    // focus handling as it is shown.
    void focusFieldWhileShown(QWidget *panel);

    QLineEdit *field() const { return m_field; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QLabel *keyHint() const { return m_keyHint; }

Q_SIGNALS:
    // Each keystroke's text.
    void textEdited(const QString &text);
    void clearRequested();
    // Return in the field.
    void submitted();
    void cancelRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateClear();
    void applyColors();

    DesignContext m_design;
    QWidget *m_frame = nullptr;
    FolivoIcon *m_icon = nullptr;
    QLineEdit *m_field = nullptr;
    QAbstractButton *m_clear = nullptr;
    QLabel *m_scope = nullptr;
    QLabel *m_keyHint = nullptr;
    QAbstractButton *m_cancel = nullptr;
};

} // namespace folivo
