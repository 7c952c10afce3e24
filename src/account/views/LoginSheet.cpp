/*
 * Hosts either the complete sign-in flow or a smaller form that links an e-mail address, chosen
 * once at construction. Both report success to the same method, which first runs the presenter's
 * callback and then closes the sheet if asked to. As a gate, the sheet offers no close or cancel
 * control of its own, and the sign-in flow leaves it open after success. The members of the layout
 * that was not built stay null.
 */
#include "account/views/LoginSheet.h"

#include "account/EmailLoginModel.h"
#include "account/SessionStore.h"
#include "account/views/AuthFlowView.h"
#include "account/views/EmailLoginSection.h"
#include "design/brand/BrandViews.h"
#include "design/widgets/SheetShadow.h"
#include "telemetry/Analytics.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

namespace {

// The binding layout's surface: the notice and tagline greys, the "Cancel"
// grey of the sheet.
class BindingSurface : public AccountSurface
{
public:
    using AccountSurface::AccountSurface;

protected:
    void restyle() override
    {
        AccountSurface::restyle();
        const ThemeColor cancel
            = ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.4 },
                                   ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
                                   { QStringLiteral("#6E6E73"), 1.0 },
                                   ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
        // The extra rules come after the shared ones, so they win where both match with equal
        // weight.
        setStyleSheet(sharedStyleSheet(30, 14)
                      + QStringLiteral("QLabel#tagline { font-weight: 500; }"
                                       "QPushButton#accountPlain { color: %1; }")
                            .arg(css(cancel)));
    }
};

} // namespace

LoginSheet::LoginSheet(Services services, Mode mode, bool isGate, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_mode(mode)
    , m_isGate(isGate)
{
    setWindowModality(Qt::WindowModal);
    SheetShadow::cast(m_services.design, this);
    setWindowTitle(mode == Mode::bind ? tr("Link Email") : tr("Sign In"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    if (mode == Mode::login) {
        AuthFlowView::Options options;
        // Without onClose the flow has no way to close the sheet, which is how a gate differs
        // here.
        if (!isGate)
            options.onClose = [this] { reject(); };
        // In login mode a gate runs the callback but stays open; a normal sheet also closes. So
        // isGate true gives succeeded(false), and false gives succeeded(true).
        options.onFinished = [this] { succeeded(!m_isGate); };
        m_flow = new AuthFlowView(services.design, services.session, services.clock,
                                  services.analytics, std::move(options), this);
        outer->addWidget(m_flow);
        if (!isGate)
            setFixedSize(460, 620);
        // The rest of the constructor belongs to bind mode. In login mode form(), login() and
        // notice() therefore return null, and in bind mode flow() does.
        return;
    }

    auto *surface = new BindingSurface(services.design, this);
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    m_notice = AccountSurface::text(services.session.signedOutNotice(), surface,
                                    QStringLiteral("muted"));
    m_notice->setContentsMargins(16, 0, 16, 0);
    m_notice->setVisible(services.session.wasDeviceRemoved());
    column->addWidget(m_notice);
    column->addSpacing(8);
    column->addStretch(1);
    auto *inner = new QWidget(surface);
    inner->setMaximumWidth(420);
    auto *groups = new QVBoxLayout(inner);
    groups->setContentsMargins(28, 0, 28, 0);
    groups->setSpacing(28);
    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    auto *lockup = new FolivoVerticalLockup(services.design,
                                            FolivoVerticalLockup::signInWordmarkWidth(), inner);
    lockup->setObjectName(QStringLiteral("lockup"));
    header->addWidget(lockup, 0, Qt::AlignHCenter);
    header->addWidget(AccountSurface::text(tr("The reading app that learns how you read."), inner,
                                           QStringLiteral("tagline")));
    groups->addLayout(header);
    auto *form = new QVBoxLayout;
    form->setSpacing(12);
    // The form keeps a reference to this model, so the sheet owns both: the model as a direct
    // child, the form through the surface.
    m_login = new EmailLoginModel(services.clock, true, std::nullopt, this);
    m_form = new EmailLoginSection(services.design, services.session, *m_login, 30, 14, inner);
    // Linking closes the sheet after success even when it is a gate, unlike the login flow above.
    m_form->onVerified = [this] { succeeded(true); };
    form->addWidget(m_form);
    if (!isGate) {
        QPushButton *cancel = AccountSurface::plainButton(tr("Cancel"), inner);
        cancel->setContentsMargins(0, 4, 0, 0);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        form->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    groups->addLayout(form);
    column->addWidget(inner);
    column->addStretch(1);
    // The notice can change while the sheet is open. The lambda reads m_services because the
    // constructor's own `services` parameter no longer exists when the signal arrives.
    connect(&services.session, &SessionStore::wasDeviceRemovedChanged, this, [this] {
        m_notice->setText(m_services.session.signedOutNotice());
        m_notice->setVisible(m_services.session.wasDeviceRemoved());
    });
    setFixedSize(420, 420);
}

LoginSheet::~LoginSheet() = default;

// Reports at each show event, not once per sheet. Analytics is optional and may be null; the
// trigger is "startup" for a gate and "bind" otherwise.
void LoginSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The flow reports its own wall; the binding layout reports this one.
    if (m_mode == Mode::bind && m_services.analytics)
        m_services.analytics->track(
            QStringLiteral("auth_wall_view"),
            { { QStringLiteral("trigger"),
                m_isGate ? QStringLiteral("startup") : QStringLiteral("bind") } });
}

// The callback runs while the sheet is still open, and it may be unset. With closeAfter false the
// sheet remains, and what happens to it is left to the callback's owner.
void LoginSheet::succeeded(bool closeAfter)
{
    if (onLoginSuccess)
        onLoginSuccess();
    if (closeAfter)
        accept();
}

} // namespace folivo
