#pragma once

#include "account/views/AccountSurface.h"
#include "service/SignedInDevice.h"

#include <functional>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace folivo {

class ProgressSpinner;
class SignedInDevicesModel;

// A rounded list of device rows: the icon, the name ("This device" beside
// the current one), the last activity and "Remove", which asks first.
class SignedInDeviceList : public AccountSurface
{
    Q_OBJECT
public:
    SignedInDeviceList(DesignContext design, QWidget *parent = nullptr);

    // `lastActive` gives a device's last-active text.
    void setDevices(const QList<SignedInDevice> &devices, bool canRemoveCurrent, bool busy,
                    const std::function<QString(const SignedInDevice &)> &lastActive);
    // Called once the user confirmed a removal.
    std::function<void(const SignedInDevice &)> onRemove;
    QMessageBox *confirmation() const { return m_confirm; }

protected:
    void restyle() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void confirm(const SignedInDevice &device);

    QVBoxLayout *m_rows;
    QMessageBox *m_confirm = nullptr;
};

// The signed-in devices page, laid out as a card of settings rows or as a
// plain list, inline in a host page or as a scrolling page of its own.
class SignedInDevicesSettingsView : public AccountSurface
{
    Q_OBJECT
public:
    SignedInDevicesSettingsView(DesignContext design, SignedInDevicesModel &model, bool isInline,
                                bool settingsCard, QWidget *parent = nullptr);

    SignedInDevicesModel &model() const { return m_model; }
    // The list on screen (either presentation) while a list is held.
    SignedInDeviceList *deviceList() const { return m_list; }

    // The confirmation's texts.
    static QString confirmTitle();
    static QString confirmMessage();

protected:
    void restyle() override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void rebuildCard();
    void rebuildPlain();
    SignedInDevicesModel &m_model;
    bool m_card;
    QWidget *m_content;
    QVBoxLayout *m_layout;
    SignedInDeviceList *m_list = nullptr;
    bool m_started = false;
};

} // namespace folivo
