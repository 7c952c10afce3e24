#pragma once

#include "app/WelcomeGateModel.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace folivo {

class AppServices;
class AuthFlowView;
class ConsentGateView;
class LoginSheet;

// The account session's screens in one main window: the sign-in flow or
// the consent gate over the whole window while the launch gate asks for
// them, the sign-in sheet wherever the window asks for a sign-in, and the
// session's notices to the user.
class AccountScreens : public QObject
{
    Q_OBJECT
public:
    AccountScreens(AppServices &services, QWidget *window);
    ~AccountScreens() override;

    // Shows what the launch gate asks for: the sign-in flow, the consent
    // gate, or neither (the window's own content).
    void follow(WelcomeGateModel::Content content);
    // Keeps the gate's screen over the whole window.
    void fitToWindow();

    // The sign-in sheet (login mode); `onSuccess` runs after a sign-in. A
    // sheet already open is raised instead.
    LoginSheet *presentLoginSheet(std::function<void()> onSuccess = {});

    AuthFlowView *signInScreen() const;
    ConsentGateView *consentScreen() const;
    LoginSheet *loginSheet() const;

private:
    AppServices &m_services;
    QWidget *m_window;
    QPointer<AuthFlowView> m_signIn;
    QPointer<ConsentGateView> m_consent;
    QPointer<LoginSheet> m_sheet;
};

} // namespace folivo
