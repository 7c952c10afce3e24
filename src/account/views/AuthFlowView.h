#pragma once

#include "account/views/AccountSurface.h"
#include "design/brand/BrandViews.h"

#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedLayout;

namespace folivo {

class Analytics;
class Clock;
class ConsentChoicesView;
class EmailLoginModel;
class EmailLoginSection;
class SessionStore;

// The sign-in flow's logo: the standard lockup, 88 points wide times
// `scale`, a single accessible element "Folivo".
class AuthLogoBlock : public FolivoStandardVerticalLockup
{
    Q_OBJECT
public:
    AuthLogoBlock(DesignContext design, qreal scale, QWidget *parent = nullptr);
};

// The sign-in screen: a welcome stage (the logo, the tagline, "Create
// Account" and the log-in link) and an e-mail stage around the e-mail code
// form (headings, the agreement of a new account, the switch between
// creating an account and logging in, "Back"), with the notice of a
// session the service ended and the alert of an address that does not fit
// the chosen purpose. It sends nothing itself; the form signs in.
class AuthFlowView : public AccountSurface
{
    Q_OBJECT
public:
    enum class Stage { welcome, email };

    struct Options
    {
        // Without it the flow is the whole window: no Cancel, at least 1000 x 600.
        std::function<void()> onClose;
        std::function<void()> onFinished;
        int contentWidth = 340;
        int controlHeight = 30;
        int controlFontSize = 14;
    };

    AuthFlowView(DesignContext design, SessionStore &session, Clock &clock, Analytics *analytics,
                 Options options, QWidget *parent = nullptr);
    ~AuthFlowView() override;

    Stage stage() const { return m_stage; }
    EmailLoginModel &login() const { return *m_login; }
    EmailLoginSection *form() const { return m_form; }
    ConsentChoicesView *choices() const { return m_choices; }
    // The conflict alert while it is shown.
    QMessageBox *conflictAlert() const { return m_alert; }

    // The "trigger" of the wall event for the session's state.
    static QString wallTrigger(bool hasToken, bool isSignedIn);

protected:
    void restyle() override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setStage(Stage stage);
    void sync();
    void presentConflict();

    SessionStore &m_session;
    Analytics *m_analytics;
    Options m_options;
    EmailLoginModel *m_login;
    Stage m_stage = Stage::welcome;

    QStackedLayout *m_stages;
    QLabel *m_notice;
    QPushButton *m_cancel = nullptr;
    QLabel *m_title;
    QLabel *m_subtitle;
    EmailLoginSection *m_form;
    ConsentChoicesView *m_choices;
    QPushButton *m_purposeLink;
    QPushButton *m_back;
    QMessageBox *m_alert = nullptr;
};

} // namespace folivo
