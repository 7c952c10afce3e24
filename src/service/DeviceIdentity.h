#pragma once

#include <QNetworkRequest>
#include <QString>

namespace folivo {

class Keychain;

// Which installation and machine a request comes from: the persistent device
// id, the application version, the computer's name and the platform, sent
// as four headers on every request to the service's "/api/" paths.
//
// Callable from any thread.
namespace DeviceIdentity {

// The installation's device id, kept in the keychain under "folivo.deviceId"
// and created (upper-case UUID) when missing. When the keychain refuses to
// store a new id, the same id is kept for the life of the process and its
// save is retried on later calls, so requests never carry a new id each.
QString ensure(Keychain &keychain);

// The application version ("0.1.0"), or "unknown" when the build has none.
QString appVersion();

// Where the firmware states the machine's product name.
inline QString productNamePath() { return QStringLiteral("/sys/class/dmi/id/product_name"); }

// The friendly name of this machine: its own product name (read from the
// firmware's file at `productNamePath`) when that is a real one, else
// "Linux computer" (what the support message names the machine by).
QString modelName(const QString &productNamePath);
QString modelName();
// The product description as read, or an empty text.
QString machineProductName(const QString &path);
QString machineProductName();

// Where the desktop keeps the computer's pretty host name (systemd's
// machine-info, "PRETTY_HOSTNAME=").
inline QString machineInfoPath() { return QStringLiteral("/etc/machine-info"); }

// This computer's own name, as the person named it and the devices list
// shows it: the desktop's pretty host name (from the machine-info file at
// `machineInfoPath`), else `hostName`, else the model name. Read once per
// process by the second form.
QString computerName(const QString &machineInfoPath, const QString &hostName);
QString computerName();
// The pretty host name the machine-info file holds, unquoted; empty when it
// holds none.
QString prettyHostName(const QString &machineInfoPath);

// The friendly model name for a Mac hardware model identifier ("MacBookPro18,3"
// gives "MacBook Pro", "Mac14,2" gives "MacBook Air", anything else "Mac").
// The service knows Mac names by this table; kept as the pure mapping.
QString macModelName(const QString &hardwareIdentifier);

// "linux".
QString platform();

// Sets "X-Device-Id", "X-App-Version", "X-Device-Name" (the computer's
// name) and "X-Device-Platform", replacing values already present.
void addHeaders(QNetworkRequest &request, Keychain &keychain);

} // namespace DeviceIdentity

// The device class that layout and import decisions take as an argument.
struct DeviceIdiom
{
    enum class Kind { phone, pad, mac };

    Kind kind = Kind::mac;

    // A desktop: the `mac` class, whose layouts this platform shares.
    static DeviceIdiom current() { return DeviceIdiom { Kind::mac }; }
    bool isPhone() const { return kind == Kind::phone; }
    bool isPad() const { return kind == Kind::pad; }
    bool isMac() const { return kind == Kind::mac; }
    bool isPadOrMac() const { return kind != Kind::phone; }
    bool operator==(const DeviceIdiom &other) const { return kind == other.kind; }
};

} // namespace folivo
