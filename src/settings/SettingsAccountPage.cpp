/*
 * Builds the Account page as a column of blocks that depends on the model's form: waiting, signed
 * out or signed in. Every change of the model runs through one handler, which rebuilds the blocks
 * if the form differs, then updates the busy rows, then raises the alert for a failed deletion.
 * Clicks go back to the model or open a sheet or dialog, and their results return through the same
 * signal. Sheets and dialogs can outlive the page or its blocks, so they are tracked or captured
 * through QPointer.
 */
#include "settings/SettingsAccountPage.h"

#include "account/SessionStore.h"
#include "account/SignedInDevicesModel.h"
#include "account/views/LoginSheet.h"
#include "account/views/SignedInDevicesSettingsView.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/ProgressSpinner.h"
#include "platform/AppLanguage.h"
#include "settings/SettingsAccountPageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"
#include "share/SharedLinksModel.h"
#include "share/SharedLinksView.h"

#include <QBoxLayout>

namespace folivo {

namespace {

// Makes a new spinner for each call. The name tells assistive tools which action is running, since
// the spinner itself has no text.
ProgressSpinner *accountRowSpinner(const QString &name)
{
    auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small);
    spinner->setAccessibleName(name);
    return spinner;
}

} // namespace

SettingsAccountPage::SettingsAccountPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(new SettingsAccountPageModel(environment.session, this))
    , m_layout(new QVBoxLayout(this))
{
    setAccessibleName(tr("Account"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(20);
    // The order matters: rebuild() may replace the rows, and refreshBusy() must then act on the
    // new ones. The m_errorShown test stops a second alert when the model changes for another
    // reason while the first is still open.
    connect(m_model, &SettingsAccountPageModel::changed, this, [this] {
        rebuild();
        refreshBusy();
        if (m_model->deleteError() && !m_errorShown)
            presentDeleteError();
    });
    rebuild();
    refreshBusy();
}

// The sheets are opened on window() and not on the page, so they are closed here explicitly.
// Either pointer is null if its sheet was never opened or is already gone.
SettingsAccountPage::~SettingsAccountPage()
{
    if (m_loginSheet)
        m_loginSheet->close();
    if (m_sharedLinks)
        m_sharedLinks->close();
}

void SettingsAccountPage::rebuild()
{
    using Form = SettingsAccountPageModel::Form;
    const Form form = m_model->form();
    // The identity's texts are set in place; the blocks change with the form.
    if (int(form) == m_builtForm) {
        if (m_identity) {
            m_identity->setTitle(m_model->identityTitle());
            m_identity->setCaption(m_model->identityCaption());
            m_linkEmail->setVisible(m_model->offersLinkEmail());
        }
        return;
    }
    m_builtForm = int(form);
    // takeAt() hands over the layout item but not its widget, so both are disposed of. The widget
    // goes through deleteLater() because a rebuild may be running inside the click of a button
    // that is being removed.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old controls are still alive until the event loop runs, but the getters and
    // refreshBusy() must not reach them any more. Controls that the new form lacks stay null.
    m_waiting = nullptr;
    m_identity = nullptr;
    m_linkEmail = m_logIn = m_manageLinks = nullptr;
    m_logOut = m_delete = nullptr;
    m_devices = nullptr;
    // Queued after the devices view, which was given a reference to this model, so that the view
    // is deleted first.
    if (m_devicesModel) {
        m_devicesModel->deleteLater();
        m_devicesModel = nullptr;
    }

    const DesignContext design = m_environment.design;
    if (form == Form::waiting) {
        m_waiting = new ThemedText(
            design, tr("Retrieving account info…"), 11, QFont::Normal,
            [] { return SettingsColors::tertiary(); }, this);
        m_layout->addWidget(m_waiting);
        // Leaves both the log-out and the delete row null, so nothing can be deleted until a user
        // id exists.
        return;
    }

    const bool signedIn = form == Form::signedIn;
    // 1. Identity.
    {
        auto *card = new SettingsCard(design);
        if (signedIn) {
            m_linkEmail = new TextCapsuleButton(design, tr("Link Email"));
            connect(m_linkEmail, &QAbstractButton::clicked, this,
                    [this] { presentLoginSheet(true); });
            m_identity = new SettingsRow(design, m_model->identityTitle(),
                                         m_model->identityCaption(), m_linkEmail);
            // Set only after the button has been handed to its row: setVisible(true) on a widget
            // without a parent would open it as a window of its own.
            m_linkEmail->setVisible(m_model->offersLinkEmail());
            card->addRow(m_identity);
            m_layout->addWidget(
                new SettingsSection(design, tr("Signed In As"), std::nullopt, card));
        } else {
            m_logIn = new TextCapsuleButton(design, tr("Log In"), true);
            connect(m_logIn, &QAbstractButton::clicked, this, [this] { presentLoginSheet(false); });
            card->addRow(new SettingsRow(design, tr("Not signed in"),
                                         tr("Records stay on this device"), m_logIn));
            m_layout->addWidget(new SettingsSection(design, std::nullopt, std::nullopt, card));
        }
    }
    if (signedIn) {
        // 2. The signed-in devices.
        SignedInDevicesModel::Services services;
        services.session = &m_environment.session;
        services.api = &m_environment.api;
        services.cache = &m_environment.deviceListCache;
        services.clock = &m_environment.clock;
        // Parented to the page, so it goes with the page at the latest; a change of form removes
        // it earlier in rebuild().
        m_devicesModel = new SignedInDevicesModel(services, this);
        m_devices = new SignedInDevicesSettingsView(design, *m_devicesModel, true, true);
        m_layout->addWidget(m_devices);

        // 3. Sharing.
        auto *card = new SettingsCard(design);
        m_manageLinks = new TextCapsuleButton(design, tr("Manage"));
        m_manageLinks->setAccessibleName(tr("Manage Shared Links"));
        connect(m_manageLinks, &QAbstractButton::clicked, this,
                &SettingsAccountPage::presentSharedLinks);
        card->addRow(new SettingsRow(design, tr("Shared Links"), std::nullopt, m_manageLinks));
        m_layout->addWidget(new SettingsSection(design, tr("Sharing"),
                                                tr("Discussion links others can open."), card));
    }
    // 4. Sign-out and deletion.
    auto *card = new SettingsCard(design);
    if (signedIn) {
        m_logOut = new SettingsRowButton(design, tr("Log Out"));
        // The task is dropped on purpose. The coroutine runs on without it and reports through the
        // model's changed signal.
        connect(m_logOut, &QAbstractButton::clicked, this, [this] { (void)m_model->signOut(); });
        card->addRow(m_logOut);
    }
    // Present both signed in and signed out. The title is read once, which suffices because a
    // change between the two forms builds a new row.
    m_delete = new SettingsRowButton(design, m_model->deleteTitle(),
                                     tr("Erases cloud memory and chats permanently."));
    m_delete->row()->setDanger(true);
    connect(m_delete, &QAbstractButton::clicked, this, &SettingsAccountPage::confirmDeletion);
    card->addRow(m_delete);
    m_layout->addWidget(new SettingsSection(design, std::nullopt, std::nullopt, card));
}

void SettingsAccountPage::refreshBusy()
{
    // The waiting form has neither row and the signed-out form only the delete row, hence a null
    // test for each.
    if (m_logOut) {
        const bool busy = m_model->isSigningOut();
        m_logOut->setEnabled(!busy);
        m_logOut->row()->setTrailing(busy ? accountRowSpinner(tr("Logging out")) : nullptr);
    }
    if (m_delete) {
        const bool busy = m_model->isDeleting();
        m_delete->setEnabled(!busy);
        m_delete->row()->setTrailing(busy ? accountRowSpinner(tr("Deleting")) : nullptr);
    }
}

void SettingsAccountPage::presentLoginSheet(bool binding)
{
    // A sheet that is already open is brought forward instead of opening a second one, whichever
    // mode was asked for.
    if (m_loginSheet) {
        m_loginSheet->raise();
        return;
    }
    LoginSheet::Services services { m_environment.design, m_environment.session,
                                    m_environment.clock, &m_environment.analytics };
    auto *sheet = new LoginSheet(
        services, binding ? LoginSheet::Mode::bind : LoginSheet::Mode::login, false, window());
    // Closing destroys the sheet, which resets the QPointer and lets the next click open a new
    // one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_loginSheet = sheet;
    // open() returns at once, so the outcome arrives through the session's signals and not as a
    // result here.
    sheet->open();
}

void SettingsAccountPage::presentSharedLinks()
{
    if (m_sharedLinks) {
        m_sharedLinks->raise();
        return;
    }
    // Filled by position, so the order must match the fields of SharedLinksModel::Services. The
    // language is passed as a function and is read when it is called.
    SharedLinksModel::Services services {
        m_environment.shares,   m_environment.clock,   m_environment.dialogs,
        m_environment.copyText, m_environment.openUrl, [] { return AppLanguage::isChineseUI(); }
    };
    m_sharedLinks = SharedLinksView::present(window(), m_environment.design, std::move(services));
}

void SettingsAccountPage::confirmDeletion()
{
    // confirmDeletion() is public, so a call can arrive while the row is disabled by a running
    // deletion.
    if (m_model->isDeleting())
        return;
    LivoDialogSpec spec;
    spec.title = m_model->confirmTitle();
    spec.message = m_model->confirmDetail();
    // The dialog belongs to the dialog centre and may be answered after the page and its model are
    // gone; the action then does nothing.
    QPointer<SettingsAccountPageModel> model(m_model);
    spec.actions.append(LivoDialogSpec::Action::make(m_model->deleteTitle(),
                                                     LivoDialogSpec::Action::Role::destructive,
                                                     [model](const LivoDialogSpec::Outcome &) {
                                                         if (model)
                                                             (void)model->deleteAccount();
                                                     }));
    spec.cancelTitle = tr("Cancel");
    m_environment.dialogs.present(spec);
}

void SettingsAccountPage::presentDeleteError()
{
    // Raised before the dialog is presented, so a changed signal in the meantime does not present
    // it again.
    m_errorShown = true;
    LivoDialogSpec spec;
    spec.title = m_model->errorTitle();
    spec.message = m_model->errorMessage();
    spec.cancelTitle = tr("OK");
    QPointer<SettingsAccountPage> self(this);
    // The dialog has no action besides its cancel button, so "OK" arrives here. clearDeleteError()
    // empties the error before it emits changed, so the constructor's handler finds nothing to
    // show although the flag is already down.
    spec.onCancel = [self] {
        if (!self)
            return;
        self->m_errorShown = false;
        self->m_model->clearDeleteError();
    };
    m_environment.dialogs.present(spec);
}

// Returns a plain QWidget, so the caller can create the page without knowing its class. The parent
// owns it, if one is given.
QWidget *createAccountPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsAccountPage(environment, parent);
}

} // namespace folivo
