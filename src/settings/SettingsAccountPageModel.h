#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class SessionStore;

// What the Account page shows and does, read from the session each time it
// changes: who is signed in and how, and the sign-out and deletion with
// their busy flags. The lasting effects go through the session; the page
// keeps only view state, which starts empty each time it is built. A
// deletion that fails leaves everything as it was and keeps its error
// description for the alert. Main thread.
class SettingsAccountPageModel : public QObject
{
    Q_OBJECT
public:
    // No user id: only the waiting text; a user id without sign-in: the
    // "Not signed in" row and "Clear All Data"; signed in: the identity,
    // devices, sharing, "Log Out" and "Delete Account".
    enum class Form { waiting, signedOut, signedIn };

    explicit SettingsAccountPageModel(SessionStore &session, QObject *parent = nullptr);
    ~SettingsAccountPageModel() override;

    Form form() const;
    bool isSignedIn() const;

    // "Signed in with Email" for the e-mail provider, "Signed in with
    // Apple" for any other, also for none.
    static QString providerText(const std::optional<QString> &authProvider);
    // The e-mail address, else the Apple address, else the provider text.
    QString identityTitle() const;
    // The provider text under an address; none under the provider text.
    std::optional<QString> identityCaption() const;
    // An Apple account without an e-mail address of its own can link one.
    bool offersLinkEmail() const;

    // The danger row and the confirmation's destructive button.
    QString deleteTitle() const;
    QString confirmTitle() const;
    static QString confirmMessage();
    // Signed in: the explanation, then what becomes of the synced books.
    QString confirmDetail() const;
    QString errorTitle() const;
    // The fixed explanation, a blank line and the error's description.
    QString errorMessage() const;

    bool isSigningOut() const { return m_signingOut; }
    bool isDeleting() const { return m_deleting; }
    std::optional<QString> deleteError() const { return m_deleteError; }
    void clearDeleteError();

    // Each ignores a second start while the first runs. The session's work
    // runs to its end even when the page goes first.
    QCoro::Task<void> signOut();
    QCoro::Task<void> deleteAccount();

Q_SIGNALS:
    void changed();

private:
    SessionStore &m_session;
    bool m_signingOut = false;
    bool m_deleting = false;
    std::optional<QString> m_deleteError;
};

} // namespace folivo
