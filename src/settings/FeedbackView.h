#pragma once

#include "design/DesignContext.h"
#include "settings/FeedbackFormModel.h"

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace folivo {

class Clock;
class FolivoSelectionRow;
struct SettingsEnvironment;

// The feedback form, shown as a sheet: a message, an optional e-mail for a
// reply and, when the opener gives one, a screenshot to attach. It is sent as
// a user-feedback record through the crash and error reporting client, so
// only while reporting runs; otherwise the form says so and "Send" stays
// disabled. After sending, the thanks state shows and the form closes by
// itself about a second later. `onClose` is called once the form closes.
class FeedbackView : public QDialog
{
    Q_OBJECT
public:
    FeedbackView(const SettingsEnvironment &environment, std::optional<QByteArray> screenshot,
                 std::function<void()> onClose, QWidget *parent = nullptr);
    // The same form on another reporter (tests pass a recording one).
    FeedbackView(DesignContext design, Clock &clock, FeedbackReporter reporter,
                 std::optional<QByteArray> screenshot, std::function<void()> onClose,
                 QWidget *parent = nullptr);
    ~FeedbackView() override;

    FeedbackFormModel &model() const { return *m_model; }
    QPlainTextEdit *messageEditor() const { return m_message; }
    QLineEdit *emailField() const { return m_email; }
    QAbstractButton *sendButton() const { return m_send; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *closeButton() const { return m_close; }
    QWidget *warningRow() const { return m_warning; }
    FolivoSelectionRow *attachRow() const { return m_attach; }
    QLabel *thumbnail() const { return m_thumbnail; }
    QWidget *thanksState() const { return m_thanks; }

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build(std::optional<QByteArray> screenshot);
    void refresh();

    DesignContext m_design;
    std::shared_ptr<bool> m_closed;
    std::function<void()> m_onClose;
    FeedbackFormModel *m_model = nullptr;
    QVBoxLayout *m_states = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLineEdit *m_email = nullptr;
    QWidget *m_messageBox = nullptr;
    QWidget *m_emailBox = nullptr;
    FolivoSelectionRow *m_attach = nullptr;
    QLabel *m_thumbnail = nullptr;
    QWidget *m_warning = nullptr;
    QAbstractButton *m_send = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QAbstractButton *m_close = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_thanks = nullptr;
};

} // namespace folivo
