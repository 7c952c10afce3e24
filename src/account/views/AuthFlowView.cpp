/*
 * Builds the sign-in screen as two stacked pages, welcome and e-mail, over one login model.
 * Buttons set the model's purpose and, where needed, the stage; the model's changed() signal then
 * leads to sync(), which rewrites headings, links and visibility from the model and the session.
 * The page in view is the view's own state, while the e-mail or code step within the second page
 * belongs to the model. A conflict in the model opens an alert, whose answer clears it and may
 * switch the purpose.
 */
#include "account/views/AuthFlowView.h"

#include "account/EmailLoginModel.h"
#include "account/SessionStore.h"
#include "account/views/ConsentGateView.h"
#include "account/views/EmailLoginSection.h"
#include "design/ThemeManager.h"
#include "telemetry/Analytics.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

AuthLogoBlock::AuthLogoBlock(DesignContext design, qreal scale, QWidget *parent)
    : FolivoStandardVerticalLockup(design, 88 * scale, parent)
{
}

AuthFlowView::AuthFlowView(DesignContext design, SessionStore &session, Clock &clock,
                           Analytics *analytics, Options options, QWidget *parent)
    : AccountSurface(design, parent)
    , m_session(session)
    , m_analytics(analytics)
    , m_options(std::move(options))
    , m_login(new EmailLoginModel(clock, false, EmailLoginModel::EmailPurpose::login, this))
{
    setObjectName(QStringLiteral("authFlow"));
    // The options parameter has been moved from by now, so the body reads m_options.
    if (!m_options.onClose)
        setMinimumSize(1000, 600);
    // setStage() selects pages by index, so welcome has to be added first (0) and e-mail second
    // (1).
    m_stages = new QStackedLayout(this);

    // --- welcome
    auto *welcome = new QWidget(this);
    auto *welcomeColumn = new QVBoxLayout(welcome);
    welcomeColumn->setSpacing(40);
    welcomeColumn->addStretch(1);
    auto *brand = new QVBoxLayout;
    brand->setSpacing(16);
    brand->addWidget(new AuthLogoBlock(design, 1.2, welcome), 0, Qt::AlignHCenter);
    brand->addWidget(text(tr("The AI reading tool that learns you as you read"), welcome,
                          QStringLiteral("tagline")));
    welcomeColumn->addLayout(brand);
    m_notice = text(m_session.signedOutNotice(), welcome, QStringLiteral("muted"));
    m_notice->setContentsMargins(28, 0, 28, 0);
    // With the default content width of 340 the notice may be 460 wide, and the margins of 28 on
    // both sides leave 404 for its text.
    m_notice->setMaximumWidth(m_options.contentWidth + 120);
    welcomeColumn->addLayout(centered(m_notice));
    auto *buttons = new QWidget(welcome);
    buttons->setFixedWidth(m_options.contentWidth);
    auto *buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(12);
    QPushButton *create = primaryButton(tr("Create Account"), buttons);
    QPushButton *logIn = plainButton(tr("I already have an account. Log in"), buttons);
    create->setFixedHeight(m_options.controlHeight);
    logIn->setFixedHeight(m_options.controlHeight);
    // Replaces the name plainButton() gave, which moves the button from the accountPlain rule to
    // the accountMuted one that restyle() adds. The underline on focus is kept, because the shared
    // sheet lists both names.
    logIn->setObjectName(QStringLiteral("accountMuted"));
    buttonColumn->addWidget(create);
    buttonColumn->addWidget(logIn);
    welcomeColumn->addWidget(buttons, 0, Qt::AlignHCenter);
    welcomeColumn->addStretch(1);
    if (m_options.onClose) {
        // Belongs to the welcome page and so disappears with it, but is in no layout:
        // resizeEvent() and restyle() place it in the top right corner.
        m_cancel = plainButton(tr("Cancel"), welcome);
        m_cancel->move(0, 0);
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            if (m_options.onClose)
                m_options.onClose();
        });
    }
    m_stages->addWidget(welcome);

    // --- e-mail
    auto *email = new QWidget(this);
    auto *emailColumn = new QVBoxLayout(email);
    emailColumn->setContentsMargins(28, 0, 28, 28);
    emailColumn->setSpacing(20);
    emailColumn->addStretch(1);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(8);
    // The heading, the subtitle and the purpose link start empty; sync() writes their texts.
    m_title = text(QString(), email, QStringLiteral("title"));
    m_subtitle = text(QString(), email, QStringLiteral("secondary"));
    heading->addWidget(m_title);
    heading->addWidget(m_subtitle);
    emailColumn->addLayout(heading);
    auto *formColumnHost = new QWidget(email);
    formColumnHost->setMaximumWidth(m_options.contentWidth);
    auto *formColumn = new QVBoxLayout(formColumnHost);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(12);
    m_form = new EmailLoginSection(design, session, *m_login, 30, 14, formColumnHost);
    formColumn->addWidget(m_form);
    m_choices = new ConsentChoicesView(design, formColumnHost);
    formColumn->addWidget(m_choices);
    m_purposeLink = linkButton(QString(), formColumnHost);
    m_purposeLink->setContentsMargins(0, 8, 0, 0);
    formColumn->addWidget(m_purposeLink, 0, Qt::AlignHCenter);
    emailColumn->addLayout(centered(formColumnHost));
    emailColumn->addStretch(1);
    m_back = plainButton(tr("Back"), email);
    emailColumn->addWidget(m_back, 0, Qt::AlignHCenter);
    m_stages->addWidget(email);

    connect(create, &QPushButton::clicked, this, [this] {
        // The purpose is set before the page turns, so the sync() inside setStage() already finds
        // the right texts.
        m_login->switchPurpose(EmailLoginModel::EmailPurpose::signup);
        setStage(Stage::email);
    });
    connect(logIn, &QPushButton::clicked, this, [this] {
        m_login->switchPurpose(EmailLoginModel::EmailPurpose::login);
        setStage(Stage::email);
    });
    connect(m_purposeLink, &QPushButton::clicked, this, [this] {
        // The page stays the same here, so the new texts depend on changed() reaching sync().
        m_login->switchPurpose(m_login->purpose() == EmailLoginModel::EmailPurpose::signup
                                   ? EmailLoginModel::EmailPurpose::login
                                   : EmailLoginModel::EmailPurpose::signup);
    });
    connect(m_back, &QPushButton::clicked, this, [this] {
        // From the code step, Back returns to entering the address on the same page; another press
        // from there leads to the welcome page.
        if (m_login->step() == EmailLoginModel::LoginStep::code)
            m_login->backToEmail();
        else
            setStage(Stage::welcome);
    });
    // This closes a circle: a tick goes to the model, whose changed() runs sync(), which writes
    // the value back into the choices. It comes to rest only if a setter stays quiet when its
    // value is unchanged.
    connect(m_choices, &ConsentChoicesView::acceptedChanged, m_login,
            &EmailLoginModel::setTermsAccepted);
    m_form->onVerified = [this] {
        if (m_options.onFinished)
            m_options.onFinished();
    };
    connect(m_login, &EmailLoginModel::changed, this, &AuthFlowView::sync);
    connect(&m_session, &SessionStore::wasDeviceRemovedChanged, this, &AuthFlowView::sync);
    // Fills in the texts and visibility once by hand, since no signal has arrived yet.
    sync();
}

AuthFlowView::~AuthFlowView() = default;

QString AuthFlowView::wallTrigger(bool hasToken, bool isSignedIn)
{
    // "upgrade" stands for a session that has a token but is not signed in. Having no token, or
    // being signed in already, both give "startup".
    return hasToken && !isSignedIn ? QStringLiteral("upgrade") : QStringLiteral("startup");
}

void AuthFlowView::showEvent(QShowEvent *event)
{
    AccountSurface::showEvent(event);
    // Sent on each show event, so a flow that is hidden and shown again is counted again.
    // Analytics may be null.
    if (m_analytics)
        m_analytics->track(QStringLiteral("auth_wall_view"),
                           { { QStringLiteral("trigger"),
                               wallTrigger(m_session.hasToken(), m_session.isSignedIn()) } });
}

void AuthFlowView::resizeEvent(QResizeEvent *event)
{
    AccountSurface::resizeEvent(event);
    if (m_cancel) {
        // The size has to be settled before the position is worked out from it: in a flow 1000
        // wide, a button 60 wide goes to x = 920, which leaves 20 at the right.
        m_cancel->adjustSize();
        m_cancel->move(width() - m_cancel->width() - 20, 20);
        m_cancel->raise();
    }
}

void AuthFlowView::setStage(Stage stage)
{
    // Stage, page and contents change in this order, and focus waits for the event loop's next
    // turn. The timer is bound to the form, so nothing runs if the form is destroyed first.
    m_stage = stage;
    m_stages->setCurrentIndex(stage == Stage::welcome ? 0 : 1);
    sync();
    // Once the stage's widgets are on screen.
    if (stage == Stage::email)
        QTimer::singleShot(0, m_form, [form = m_form] { form->setFocus(Qt::OtherFocusReason); });
}

void AuthFlowView::sync()
{
    // Everything is derived afresh from the model and the session and nothing from the previous
    // call, so extra calls do no harm and no signal needs to say what changed.
    const bool signup = m_login->purpose() == EmailLoginModel::EmailPurpose::signup;
    const bool codeStep = m_login->step() == EmailLoginModel::LoginStep::code;
    m_notice->setText(m_session.signedOutNotice());
    m_notice->setVisible(m_session.wasDeviceRemoved());
    m_title->setText(codeStep ? tr("Check your email")
                              : (signup ? tr("Create your account") : tr("Welcome back")));
    m_subtitle->setVisible(!codeStep);
    m_subtitle->setText(
        signup ? tr("Enter your email and we will send you a 6-digit code. No password.")
               : tr("Enter the email you signed up with and we will send you a code."));
    // The agreement is asked for only when creating an account, and only before the code step.
    m_choices->setVisible(!codeStep && signup);
    m_choices->setAccepted(m_login->termsAccepted());
    m_purposeLink->setVisible(!codeStep);
    m_purposeLink->setText(signup ? tr("Have an account? Log in")
                                  : tr("No account yet? Create one"));
    // The conflict stays in the model until the alert is answered, so without the m_alert test
    // another change meanwhile would open a second alert.
    if (m_login->conflict() && !m_alert)
        presentConflict();
}

void AuthFlowView::presentConflict()
{
    // Requires a conflict to be present, which sync() has checked. The value is copied because the
    // alert outlasts this call.
    const EmailLoginModel::EmailConflict conflict = *m_login->conflict();
    const bool registered = conflict == EmailLoginModel::EmailConflict::alreadyRegistered;
    const QString address = EmailLoginModel::trimmed(m_login->email());
    auto *alert = new QMessageBox(window());
    m_alert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::NoIcon);
    alert->setText(registered ? tr("This email already has an account")
                              : tr("No account for this email"));
    alert->setInformativeText(
        registered ? tr("%1 is already registered. Just log in.").arg(address)
                   : tr("%1 is not registered yet. Create an account with it?").arg(address));
    QPushButton *action = alert->addButton(registered ? tr("Log In") : tr("Create Account"),
                                           QMessageBox::AcceptRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(action);
    // clickedButton() separates the action from Cancel and from closing the alert another way.
    // m_alert is reset because the box deletes itself after closing. The conflict is cleared
    // before the purpose is switched; otherwise the sync() that follows the switch would find it
    // still set, with no alert open, and present it again.
    connect(alert, &QMessageBox::finished, this, [this, alert, action, registered] {
        const bool chosen = alert->clickedButton() == action;
        m_alert = nullptr;
        m_login->clearConflict();
        if (chosen)
            m_login->switchPurpose(registered ? EmailLoginModel::EmailPurpose::login
                                              : EmailLoginModel::EmailPurpose::signup);
    });
    // open() returns at once, so the answer arrives through finished() and sync() is not held up.
    alert->open();
}

void AuthFlowView::restyle()
{
    AccountSurface::restyle();
    // Colours are written into the sheet as plain values, so the whole sheet is built anew each
    // time. The extra rule serves the welcome page's log-in button, at the flow's own control
    // size.
    setStyleSheet(sharedStyleSheet(m_options.controlHeight, m_options.controlFontSize)
                  + QStringLiteral("QPushButton#accountMuted { background: transparent; "
                                   "border: none; color: %1; font-size: %2px; min-height: %3px; }")
                        .arg(css(mutedGrey()))
                        .arg(m_options.controlFontSize)
                        .arg(m_options.controlHeight));
    if (m_cancel) {
        // The new sheet can change the button's font and padding, so it is measured and placed
        // again without waiting for a resize.
        m_cancel->adjustSize();
        m_cancel->move(width() - m_cancel->width() - 20, 20);
    }
}

} // namespace folivo
