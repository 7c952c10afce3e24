#pragma once

#include "settings/SettingsEnvironment.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QVBoxLayout;

namespace folivo {

class SettingsAccountPageModel;
class TextCapsuleButton;
class SettingsRow;
class SettingsRowButton;
class ThemedText;
class SignedInDevicesModel;

// The Account page: who is signed in and how, the sign-in sheet, linking an
// e-mail to an Apple account, the signed-in devices, the shared links,
// sign-out and the deletion of the account (or, for a session that is not
// signed in, of its cloud data). Rebuilt from its model whenever the
// session's identity or the page's busy state changes.
class SettingsAccountPage : public QWidget
{
    Q_OBJECT
public:
    SettingsAccountPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);
    ~SettingsAccountPage() override;

    SettingsAccountPageModel &model() const { return *m_model; }
    // The controls on screen now (null when the form has none).
    ThemedText *waitingText() const { return m_waiting; }
    SettingsRow *identityRow() const { return m_identity; }
    TextCapsuleButton *linkEmailButton() const { return m_linkEmail; }
    TextCapsuleButton *logInButton() const { return m_logIn; }
    TextCapsuleButton *manageLinksButton() const { return m_manageLinks; }
    SettingsRowButton *logOutRow() const { return m_logOut; }
    SettingsRowButton *deleteRow() const { return m_delete; }
    QWidget *devicesView() const { return m_devices; }
    QDialog *loginSheet() const { return m_loginSheet; }
    QDialog *sharedLinksSheet() const { return m_sharedLinks; }

    // The deletion's confirmation, raised through the dialog centre.
    void confirmDeletion();

private:
    void rebuild();
    void refreshBusy();
    void presentLoginSheet(bool binding);
    void presentSharedLinks();
    void presentDeleteError();

    SettingsEnvironment m_environment;
    SettingsAccountPageModel *m_model;
    SignedInDevicesModel *m_devicesModel = nullptr;
    QVBoxLayout *m_layout;
    int m_builtForm = -1;
    bool m_errorShown = false;

    ThemedText *m_waiting = nullptr;
    SettingsRow *m_identity = nullptr;
    TextCapsuleButton *m_linkEmail = nullptr;
    TextCapsuleButton *m_logIn = nullptr;
    TextCapsuleButton *m_manageLinks = nullptr;
    SettingsRowButton *m_logOut = nullptr;
    SettingsRowButton *m_delete = nullptr;
    QWidget *m_devices = nullptr;
    QPointer<QDialog> m_loginSheet;
    QPointer<QDialog> m_sharedLinks;
};

} // namespace folivo
