/*
 * Puts the sign-in flow, the consent gate and the sign-in sheet over one main window, and creates
 * or retires them on demand. follow() turns the gate's content into at most one wanted screen,
 * schedules the other for deletion and leaves size and stacking to fitToWindow(). The sheet lives
 * apart from the gate, through presentLoginSheet(). QPointer members hold all three and turn null
 * once a widget is destroyed, so they alone tell whether a screen exists.
 */
#include "app/AccountScreens.h"

#include "account/SessionStore.h"
#include "account/views/AuthFlowView.h"
#include "account/views/ConsentGateView.h"
#include "account/views/LoginSheet.h"
#include "app/AppServices.h"

#include <QMessageBox>

namespace folivo {

AccountScreens::AccountScreens(AppServices &services, QWidget *window)
    : QObject(window)
    , m_services(services)
    , m_window(window)
{
    // What the session cannot show on a screen of its own (a sign-in only
    // for this run, a sign-in the keyring kept) is said in the window.
    connect(&services.session(), &SessionStore::userNotice, this, [this](const QString &text) {
        // A notice that arrives while the window is hidden is dropped, not kept for later.
        if (!m_window->isVisible())
            return;
        auto *notice = new QMessageBox(QMessageBox::Information, tr("Sign-in"), text,
                                       QMessageBox::Ok, m_window);
        // open() returns at once, so the box lives on the heap and deletes itself when closed.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::WindowModal);
        notice->open();
    });
}

AccountScreens::~AccountScreens() = default;

AuthFlowView *AccountScreens::signInScreen() const { return m_signIn; }

ConsentGateView *AccountScreens::consentScreen() const { return m_consent; }

LoginSheet *AccountScreens::loginSheet() const { return m_sheet; }

void AccountScreens::follow(WelcomeGateModel::Content content)
{
    const bool signIn = content == WelcomeGateModel::Content::signIn;
    const bool consent = content == WelcomeGateModel::Content::consentGate;
    // deleteLater() waits for the event loop, so a screen whose own signal led here is not
    // destroyed inside its handler.
    if (!signIn && m_signIn)
        m_signIn->deleteLater();
    if (!consent && m_consent)
        m_consent->deleteLater();
    if (signIn && !m_signIn) {
        // The whole window: no close, no finish; the gate moves on when the
        // session is signed in.
        m_signIn = new AuthFlowView(m_services.design(), m_services.session(), m_services.clock(),
                                    &m_services.analytics(), {}, m_window);
        // setGeometry() cannot go below a widget's minimum size; clearing it lets the screen
        // follow a small window.
        m_signIn->setMinimumSize(0, 0);
        m_signIn->show();
    }
    if (consent && !m_consent) {
        m_consent = new ConsentGateView(m_services.design(), m_services.session(), m_window);
        m_consent->show();
    }
    fitToWindow();
}

void AccountScreens::fitToWindow()
{
    for (QWidget *screen :
         { static_cast<QWidget *>(m_signIn.data()), static_cast<QWidget *>(m_consent.data()) }) {
        if (!screen)
            continue;
        screen->setGeometry(m_window->rect());
        screen->raise();
    }
}

LoginSheet *AccountScreens::presentLoginSheet(std::function<void()> onSuccess)
{
    // The sheet already open keeps its first callback; this call's `onSuccess` is not used.
    if (m_sheet) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return m_sheet;
    }
    LoginSheet::Services services { m_services.design(), m_services.session(), m_services.clock(),
                                    &m_services.analytics() };
    m_sheet = new LoginSheet(services, LoginSheet::Mode::login, false, m_window);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->onLoginSuccess = std::move(onSuccess);
    m_sheet->open();
    return m_sheet;
}

} // namespace folivo
