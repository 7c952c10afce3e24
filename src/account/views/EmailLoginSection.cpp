/*
 * Shows the two steps of the e-mail code form as a view of a model it does not own. Typing and
 * clicks go to the model, and its change signal leads back to one refresh that rewrites every
 * widget from the model's state. The section itself holds only the agreement hint, the step last
 * shown and the token of the resend countdown. That countdown runs only while the section is
 * visible: showing starts it, hiding or destroying cancels it. A successful check of the code ends
 * in the owner's callback.
 */
#include "account/views/EmailLoginSection.h"

#include "account/EmailLoginModel.h"
#include "account/SessionStore.h"
#include "design/ThemeManager.h"
#include "design/widgets/ProgressSpinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

namespace {

// A spinner standing in the middle of a primary button while it waits.
ProgressSpinner *spinnerIn(QPushButton *button)
{
    // The spinner gets a layout inside the button, which keeps it centred at any button width. It
    // starts hidden; sync() shows it and empties the button's text at the same time, so the two do
    // not overlap.
    auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, button);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    spinner->hide();
    return spinner;
}

QString confirmTitle(EmailLoginModel::EmailPurpose purpose)
{
    switch (purpose) {
    case EmailLoginModel::EmailPurpose::binding:
        return EmailLoginSection::tr("Link");
    case EmailLoginModel::EmailPurpose::login:
        return EmailLoginSection::tr("Log In");
    // Signup has no title of its own and leaves the switch for the shared "Continue" below.
    case EmailLoginModel::EmailPurpose::signup:
        break;
    }
    return EmailLoginSection::tr("Continue");
}

} // namespace

EmailLoginSection::EmailLoginSection(DesignContext design, SessionStore &session,
                                     EmailLoginModel &model, int controlHeight, int controlFontSize,
                                     QWidget *parent)
    : AccountSurface(design, parent)
    , m_session(session)
    , m_model(model)
    , m_controlHeight(controlHeight)
    , m_controlFontSize(controlFontSize)
{
    setFillsBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_emailStep = new QWidget(this);
    auto *emailLayout = new QVBoxLayout(m_emailStep);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->setSpacing(8);
    m_emailField = field(tr("Email address"), tr("Email address"), m_emailStep);
    m_sendButton = primaryButton(tr("Send Verification Code"), m_emailStep);
    // Set apart from the text because sync() empties the text while loading, and a screen reader
    // still needs a name.
    m_sendButton->setAccessibleName(tr("Send Verification Code"));
    m_sendSpinner = spinnerIn(m_sendButton);
    emailLayout->addWidget(m_emailField);
    emailLayout->addWidget(m_sendButton);
    layout->addWidget(m_emailStep);

    m_codeStep = new QWidget(this);
    auto *codeLayout = new QVBoxLayout(m_codeStep);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(8);
    auto *sentCaption = text(tr("Code sent to"), m_codeStep, QStringLiteral("muted"));
    m_sentTo = text(QString(), m_codeStep, QStringLiteral("emphasis"));
    m_sentTo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *sent = new QVBoxLayout;
    sent->setSpacing(2);
    sent->setContentsMargins(0, 0, 0, 2);
    sent->addWidget(sentCaption);
    sent->addWidget(m_sentTo);
    codeLayout->addLayout(sent);
    m_codeField = field(tr("6-digit code"), tr("Verification code"), m_codeStep);
    codeLayout->addWidget(m_codeField);
    m_confirmButton = primaryButton(QString(), m_codeStep);
    m_confirmSpinner = spinnerIn(m_confirmButton);
    codeLayout->addWidget(m_confirmButton);
    auto *links = new QHBoxLayout;
    links->setSpacing(16);
    links->addStretch();
    m_resendLink = linkButton(QString(), m_codeStep);
    m_changeEmailLink = linkButton(tr("Change email"), m_codeStep);
    links->addWidget(m_resendLink);
    links->addWidget(m_changeEmailLink);
    links->addStretch();
    codeLayout->addLayout(links);
    codeLayout->addWidget(text(tr("No code? Check spam."), m_codeStep, QStringLiteral("muted")));
    layout->addWidget(m_codeStep);

    m_errorRow = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    m_errorLabel = text(QString(), m_errorRow, QStringLiteral("error"));
    m_retryLink = linkButton(tr("Send the Code Again"), m_errorRow);
    errorLayout->addWidget(m_errorLabel);
    errorLayout->addWidget(m_retryLink, 0, Qt::AlignHCenter);
    layout->addWidget(m_errorRow);

    for (QWidget *control :
         { static_cast<QWidget *>(m_emailField), static_cast<QWidget *>(m_codeField),
           static_cast<QWidget *>(m_sendButton), static_cast<QWidget *>(m_confirmButton) })
        control->setFixedHeight(m_controlHeight);

    // textEdited fires for the user's edits but not for setText(), so the values sync() writes
    // into the fields are not sent back to the model.
    connect(m_emailField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setEmail(text); });
    connect(m_codeField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setCode(text); });
    // Return is not held back by the button's conditions: the model ignores
    // what it may not do.
    connect(m_emailField, &QLineEdit::returnPressed, this, [this] { requestCode(false); });
    connect(m_sendButton, &QPushButton::clicked, this, [this] { requestCode(false); });
    connect(m_codeField, &QLineEdit::returnPressed, this, &EmailLoginSection::confirm);
    connect(m_confirmButton, &QPushButton::clicked, this, &EmailLoginSection::confirm);
    connect(m_resendLink, &QPushButton::clicked, this, [this] { requestCode(true); });
    connect(m_changeEmailLink, &QPushButton::clicked, this, [this] { m_model.backToEmail(); });
    // The same link serves both steps: after a failed code check it checks the code again, and on
    // the address step it asks for a code as a first request, not as a resend.
    connect(m_retryLink, &QPushButton::clicked, this, [this] {
        if (m_model.step() == EmailLoginModel::LoginStep::code)
            confirm();
        else
            requestCode(false);
    });
    connect(&m_model, &EmailLoginModel::changed, this, &EmailLoginSection::sync);
    connect(&m_model, &EmailLoginModel::resendAvailableAtChanged, this,
            &EmailLoginSection::restartCountdown);
    setFocusProxy(m_emailField);
    sync();
}

// The model belongs to the owner and can outlive this section, so its countdown has to be stopped
// here.
EmailLoginSection::~EmailLoginSection() { m_countdown.cancel(); }

// The hint appears only for a first request with a typed address and no agreement. A blank address
// goes on to the model, which decides what to do with it, and a resend skips the check because it
// comes from the code step.
void EmailLoginSection::requestCode(bool isResend)
{
    // Nothing is sent without the agreement; the person is told why.
    if (!isResend && !m_model.agreementSatisfied()
        && !EmailLoginModel::trimmed(m_model.email()).isEmpty()) {
        m_agreementHint = true;
        sync();
        return;
    }
    m_model.requestCode(m_session, isResend);
}

void EmailLoginSection::confirm()
{
    // The wait can outlast this section, so the pointer is checked before onVerified is looked up.
    // The model and the session are passed as plain pointers and must live until the check ends.
    // As parameters, all three are copied into the coroutine frame and do not depend on the lambda
    // object.
    QPointer<EmailLoginSection> self(this);
    auto run = [](QPointer<EmailLoginSection> section, EmailLoginModel *model,
                  SessionStore *session) -> QCoro::Task<void> {
        const bool verified = co_await model->verifyCode(*session);
        if (verified && section && section->onVerified)
            section->onVerified();
    };
    run(self, &m_model, &m_session);
}

// Replaces any running countdown: the old token is cancelled first, then a fresh one is made,
// because the cancelled one cannot serve a new run. While the section is hidden nothing is
// started; showEvent() comes back here later.
void EmailLoginSection::restartCountdown()
{
    m_countdown.cancel();
    m_countdown = CancellationToken();
    if (isVisible())
        m_model.runResendCountdown(m_countdown);
}

void EmailLoginSection::showEvent(QShowEvent *event)
{
    AccountSurface::showEvent(event);
    // Qt marks a widget visible before it sends the show event, so the isVisible() test in
    // restartCountdown() passes here.
    restartCountdown();
}

void EmailLoginSection::hideEvent(QHideEvent *event)
{
    AccountSurface::hideEvent(event);
    m_countdown.cancel();
}

// Rewrites every widget from the model and may run at any time and any number of times. Steps that
// would disturb the user when repeated, such as setting a field's text, repolishing or moving the
// focus, are done only on a real change.
void EmailLoginSection::sync()
{
    const bool codeStep = m_model.step() == EmailLoginModel::LoginStep::code;
    const bool loading = m_model.isLoading();
    m_emailStep->setVisible(!codeStep);
    m_codeStep->setVisible(codeStep);
    // setText() moves the cursor to the end. Each keystroke comes back here through the model, so
    // without the comparison typing in the middle of an address would throw the cursor to its end.
    if (m_emailField->text() != m_model.email())
        m_emailField->setText(m_model.email());
    if (m_codeField->text() != m_model.code())
        m_codeField->setText(m_model.code());

    const bool blank = EmailLoginModel::trimmed(m_model.email()).isEmpty();
    const bool inactive = !m_model.canSendCode();
    // A style sheet does not notice a changed dynamic property on its own; unpolish and polish
    // make it match its selectors again. The comparison spares that work when the value is the
    // same.
    if (m_sendButton->property("inactive").toBool() != inactive) {
        m_sendButton->setProperty("inactive", inactive);
        m_sendButton->style()->unpolish(m_sendButton);
        m_sendButton->style()->polish(m_sendButton);
    }
    m_sendButton->setEnabled(!loading && !blank && m_model.agreementSatisfied());
    m_sendButton->setText(loading ? QString() : tr("Send Verification Code"));
    // Both buttons share one loading flag, and the step decides which spinner turns.
    m_sendSpinner->setVisible(loading && !codeStep);

    m_sentTo->setText(m_model.email());
    const QString title = confirmTitle(m_model.purpose());
    m_confirmButton->setText(loading ? QString() : title);
    m_confirmButton->setAccessibleName(title);
    m_confirmButton->setEnabled(!loading && !EmailLoginModel::trimmed(m_model.code()).isEmpty());
    m_confirmSpinner->setVisible(loading && codeStep);
    m_resendLink->setText(m_model.resendTitle());
    m_resendLink->setEnabled(!loading && m_model.resendSecondsRemaining() == 0);

    const std::optional<QString> error = m_model.errorMessage();
    // The hint has done its work once the agreement is given or the code step is reached. It is
    // dropped here for good, so unticking the box later does not bring it back by itself.
    if (m_model.agreementSatisfied() || codeStep)
        m_agreementHint = false;
    // A real error goes before the hint. The row serves both, but the retry link appears only with
    // an error, since repeating the request would not help against a missing agreement.
    const bool hint = !error && m_agreementHint;
    m_errorRow->setVisible(error.has_value() || hint);
    m_errorLabel->setText(hint ? tr("Tick the agreement below to get your code.")
                               : error.value_or(QString()));
    // The link says what it does again: check the code, or send one.
    const QString retry = codeStep ? tr("Check the Code Again") : tr("Send the Code Again");
    m_retryLink->setText(retry);
    m_retryLink->setAccessibleName(retry);
    m_retryLink->setVisible(error.has_value());
    m_retryLink->setEnabled(!loading);

    // The shown step starts at -1, so the first pass always counts as a change: it sets the focus
    // proxy but does not take the focus. A later move, such as 0 to 1 when the code was sent, also
    // puts the cursor into the new field.
    const int step = codeStep ? 1 : 0;
    if (m_shownStep != step) {
        const bool first = m_shownStep < 0;
        m_shownStep = step;
        setFocusProxy(codeStep ? m_codeField : m_emailField);
        if (!first) {
            // After the step's widgets are shown.
            QPointer<QLineEdit> target = codeStep ? m_codeField : m_emailField;
            QTimer::singleShot(0, this, [target] {
                if (target)
                    target->setFocus(Qt::OtherFocusReason);
            });
        }
    }
}

void EmailLoginSection::restyle()
{
    AccountSurface::restyle();
    setStyleSheet(sharedStyleSheet(m_controlHeight, m_controlFontSize));
    const QColor onAccent = resolve(design().themes.spec().onAccent);
    // The spinners get their colour through a setter, not from the style sheet, so a theme change
    // has to be passed on to them here.
    m_sendSpinner->setColor(onAccent);
    m_confirmSpinner->setColor(onAccent);
}

} // namespace folivo
