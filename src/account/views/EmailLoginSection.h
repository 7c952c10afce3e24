#pragma once

#include "account/views/AccountSurface.h"
#include "platform/CancellationToken.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace folivo {

class EmailLoginModel;
class ProgressSpinner;
class SessionStore;

// The e-mail one-time-code form: the address step (address field, "Send
// Verification Code") or the code step (where the code went, the code
// field, the confirm button, "Resend" with its countdown, "Change email" and
// the spam hint), and under either the error with "Retry". It drives a model
// its owner keeps and calls onVerified after a successful verification.
class EmailLoginSection : public AccountSurface
{
    Q_OBJECT
public:
    EmailLoginSection(DesignContext design, SessionStore &session, EmailLoginModel &model,
                      int controlHeight = 30, int controlFontSize = 14, QWidget *parent = nullptr);
    ~EmailLoginSection() override;

    std::function<void()> onVerified;

    QLineEdit *emailField() const { return m_emailField; }
    QLineEdit *codeField() const { return m_codeField; }

protected:
    void restyle() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void sync();
    void requestCode(bool isResend);
    void confirm();
    void restartCountdown();

    SessionStore &m_session;
    EmailLoginModel &m_model;
    int m_controlHeight;
    int m_controlFontSize;

    QWidget *m_emailStep;
    QLineEdit *m_emailField;
    QPushButton *m_sendButton;
    ProgressSpinner *m_sendSpinner;
    QWidget *m_codeStep;
    QLabel *m_sentTo;
    QLineEdit *m_codeField;
    QPushButton *m_confirmButton;
    ProgressSpinner *m_confirmSpinner;
    QPushButton *m_resendLink;
    QPushButton *m_changeEmailLink;
    QWidget *m_errorRow;
    QLabel *m_errorLabel;
    QPushButton *m_retryLink;
    // Return pressed before the agreement was ticked: why nothing was sent.
    bool m_agreementHint = false;
    int m_shownStep = -1;
    CancellationToken m_countdown;
};

} // namespace folivo
