#pragma once

#include "settings/SettingsEnvironment.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QVBoxLayout;

namespace folivo {

class SettingsAccountPageModel;
class SettingsCapsuleButton;
class SettingsRow;
class SettingsRowButton;
class SettingsText;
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
    SettingsText *waitingText() const { return m_waiting; }
    SettingsRow *identityRow() const { return m_identity; }
    SettingsCapsuleButton *linkEmailButton() const { return m_linkEmail; }
    SettingsCapsuleButton *logInButton() const { return m_logIn; }
    SettingsCapsuleButton *manageLinksButton() const { return m_manageLinks; }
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

    SettingsText *m_waiting = nullptr;
    SettingsRow *m_identity = nullptr;
    SettingsCapsuleButton *m_linkEmail = nullptr;
    SettingsCapsuleButton *m_logIn = nullptr;
    SettingsCapsuleButton *m_manageLinks = nullptr;
    SettingsRowButton *m_logOut = nullptr;
    SettingsRowButton *m_delete = nullptr;
    QWidget *m_devices = nullptr;
    QPointer<QDialog> m_loginSheet;
    QPointer<QDialog> m_sharedLinks;
};

} // namespace folivo
