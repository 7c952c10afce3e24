#pragma once

#include "design/DesignContext.h"
#include "design/LivoDialogSpec.h"
#include "design/widgets/HoverButton.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace folivo {

class GlassSurface;
class FolivoSelectionRow;

// One dialog of the dialog centre on screen: the window dimmed, and in its
// centre a glass card with the title, the message, the optional text field
// and checkbox, and the row of buttons (the actions in order, then cancel).
// Escape, the cancel button and a click on the dimmed area cancel; Return
// runs the first action, whatever its role, only while the text field has
// focus. Every answer reads the outcome first, then dismisses, then runs the
// callback, so the next queued dialog is already current when it runs.
// Created by LivoDialogHost only.
class LivoDialogView : public QWidget
{
    Q_OBJECT
public:
    // A button of the dialog's row: equal share of the width, 38 high,
    // rounded 10, tinted by role; `destructive` in the danger colour.
    class DialogButton : public HoverButton
    {
    public:
        enum class Role { normal, destructive, cancel };

        DialogButton(DesignContext design, const QString &title, Role role,
                     QWidget *parent = nullptr);
        Role role() const { return m_role; }
        // Caption and background colours for the current hover state.
        QColor captionColor() const;
        QColor backgroundColor() const;

        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
        DesignContext m_design;
        Role m_role;
    };

    LivoDialogView(DesignContext design, const LivoDialogSpec &spec, std::function<void()> dismiss,
                   QWidget *parent = nullptr);

    const LivoDialogSpec &spec() const { return m_spec; }
    // The checkbox and the field as they are now.
    LivoDialogSpec::Outcome outcome() const;

    GlassSurface *card() const { return m_card; }
    QLineEdit *field() const { return m_field; }
    FolivoSelectionRow *checkbox() const { return m_checkbox; }
    QList<DialogButton *> buttons() const { return m_buttons; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

    // The three answers.
    void performAction(int index);
    void submitField();
    void cancel();

    static constexpr qreal maxCardWidth = 320;
    static constexpr qreal outerPadding = 24;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyColors();
    void layoutCard();

    DesignContext m_design;
    LivoDialogSpec m_spec;
    std::function<void()> m_dismiss;
    bool m_answered = false;
    GlassSurface *m_card;
    QLabel *m_title;
    QLabel *m_message = nullptr;
    QWidget *m_fieldBox = nullptr;
    QLineEdit *m_field = nullptr;
    FolivoSelectionRow *m_checkbox = nullptr;
    QList<DialogButton *> m_buttons;
};

} // namespace folivo
