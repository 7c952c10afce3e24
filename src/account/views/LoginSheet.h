#pragma once

#include "design/DesignContext.h"

#include <QDialog>

#include <functional>

class QLabel;

namespace folivo {

class Analytics;
class AuthFlowView;
class Clock;
class EmailLoginModel;
class EmailLoginSection;
class SessionStore;

// The sheet through which the user signs in from anywhere in the window
// (login: the whole sign-in flow in a 460 x 620 sheet) or links an e-mail
// address to the signed-in account (bind: the word mark, the tagline and the
// e-mail code form). Window-modal; what follows a sign-in is the
// presenter's onLoginSuccess.
class LoginSheet : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { login, bind };

    struct Services
    {
        DesignContext design;
        SessionStore &session;
        Clock &clock;
        Analytics *analytics = nullptr;
    };

    LoginSheet(Services services, Mode mode, bool isGate, QWidget *parent);
    ~LoginSheet() override;

    // Called after a successful sign-in, before the sheet closes.
    std::function<void()> onLoginSuccess;

    bool isBinding() const { return m_mode == Mode::bind; }
    bool isGate() const { return m_isGate; }
    // Login mode: the embedded flow.
    AuthFlowView *flow() const { return m_flow; }
    // Bind mode: the form, its model, and the signed-out notice.
    EmailLoginSection *form() const { return m_form; }
    EmailLoginModel *login() const { return m_login; }
    QLabel *notice() const { return m_notice; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void succeeded(bool closeAfter);

    Services m_services;
    Mode m_mode;
    bool m_isGate;
    AuthFlowView *m_flow = nullptr;
    EmailLoginSection *m_form = nullptr;
    EmailLoginModel *m_login = nullptr;
    QLabel *m_notice = nullptr;
};

} // namespace folivo
