/*
 * Derives the Account page's form, texts and offers from the session at each call, so there is no
 * copy of the identity to keep in step. Its own state is two busy flags and the last deletion
 * error. Sign-out and deletion are coroutines that raise their flag, wait for the session, then
 * lower it, with changed emitted after each step so that the view can follow.
 */
#include "settings/SettingsAccountPageModel.h"

#include "account/SessionStore.h"

#include <QPointer>

namespace folivo {

SettingsAccountPageModel::SettingsAccountPageModel(SessionStore &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    // All three signals lead to the same changed, so listeners must cope with several emissions
    // for one sign-in or sign-out.
    connect(&session, &SessionStore::userIdChanged, this, &SettingsAccountPageModel::changed);
    connect(&session, &SessionStore::isSignedInChanged, this, &SettingsAccountPageModel::changed);
    connect(&session, &SessionStore::identityChanged, this, &SettingsAccountPageModel::changed);
}

SettingsAccountPageModel::~SettingsAccountPageModel() = default;

SettingsAccountPageModel::Form SettingsAccountPageModel::form() const
{
    // Tested before the sign-in state: without a user id the form is waiting, even if the session
    // reports a sign-in.
    if (!m_session.userId())
        return Form::waiting;
    return m_session.isSignedIn() ? Form::signedIn : Form::signedOut;
}

bool SettingsAccountPageModel::isSignedIn() const { return m_session.isSignedIn(); }

QString SettingsAccountPageModel::providerText(const std::optional<QString> &authProvider)
{
    // An empty optional compares unequal to a string, so a missing provider takes the line below.
    if (authProvider == QStringLiteral("email"))
        return tr("Signed in with Email");
    return tr("Signed in with Apple");
}

QString SettingsAccountPageModel::identityTitle() const
{
    if (const std::optional<QString> email = m_session.userEmail())
        return *email;
    if (const std::optional<QString> apple = m_session.appleEmail())
        return *apple;
    return providerText(m_session.authProvider());
}

std::optional<QString> SettingsAccountPageModel::identityCaption() const
{
    // Tests the same two addresses as identityTitle(), so the provider text appears as title or as
    // caption but not as both.
    if (m_session.userEmail() || m_session.appleEmail())
        return providerText(m_session.authProvider());
    return std::nullopt;
}

bool SettingsAccountPageModel::offersLinkEmail() const
{
    // False for a missing provider too, and it turns false as soon as the session has an e-mail
    // address.
    return m_session.authProvider() == QStringLiteral("apple") && !m_session.userEmail();
}

QString SettingsAccountPageModel::deleteTitle() const
{
    return isSignedIn() ? tr("Delete Account") : tr("Clear All Data");
}

QString SettingsAccountPageModel::confirmTitle() const
{
    return isSignedIn() ? tr("Delete account?") : tr("Clear all data?");
}

QString SettingsAccountPageModel::confirmMessage()
{
    return tr("This will permanently and irreversibly clear your Memory and chat history on the "
              "server. (Your own files are not affected.)");
}

QString SettingsAccountPageModel::confirmDetail() const
{
    if (!isSignedIn())
        return confirmMessage();
    // Deleting the account leaves the library of this device alone: only the
    // account's own copies (on the service) and its records here go.
    return confirmMessage() + QStringLiteral("\n\n")
        + tr("Your books stay in the library on this computer. Their copies in the cloud, and "
             "the reading progress, bookmarks and discussions synced with the account, are "
             "deleted with it; your other devices can no longer download them.");
}

QString SettingsAccountPageModel::errorTitle() const
{
    return isSignedIn() ? tr("Couldn't delete the account") : tr("Couldn't clear the data");
}

QString SettingsAccountPageModel::errorMessage() const
{
    return tr("Nothing was deleted — your account and data are still there. Check your "
              "connection and try again.")
        + QStringLiteral("\n\n") + m_deleteError.value_or(QString());
}

void SettingsAccountPageModel::clearDeleteError()
{
    // Nothing to clear means no signal, which spares the page a pointless refresh.
    if (!m_deleteError)
        return;
    m_deleteError.reset();
    Q_EMIT changed();
}

QCoro::Task<void> SettingsAccountPageModel::signOut()
{
    if (m_signingOut)
        co_return;
    // Raised before the first suspension, so a second call during the wait returns at the test
    // above.
    m_signingOut = true;
    Q_EMIT changed();
    // The page, and this model with it, can be destroyed while the session works. Members are
    // touched again only if self is still set.
    QPointer<SettingsAccountPageModel> self(this);
    co_await m_session.signOut();
    if (!self)
        co_return;
    m_signingOut = false;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsAccountPageModel::deleteAccount()
{
    if (m_deleting)
        co_return;
    m_deleting = true;
    Q_EMIT changed();
    QPointer<SettingsAccountPageModel> self(this);
    const Expected<void> deleted = co_await m_session.deleteAccount();
    if (!self)
        co_return;
    // The error is stored before the flag falls and the signal goes out, so one changed shows the
    // listener both the idle row and the reason. After a success m_deleteError is left as it was.
    if (!deleted)
        m_deleteError = deleted.error().localizedDescription;
    m_deleting = false;
    Q_EMIT changed();
}

} // namespace folivo
