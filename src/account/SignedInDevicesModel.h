#pragma once

#include "service/SignedInDevice.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace folivo {

class APIClient;
class Clock;
class SessionStore;

// The last device list the service gave for a bearer token, kept in memory
// for the life of the root so the page shows it at once when it opens again.
struct DeviceListCache
{
    std::optional<QString> token;
    DeviceListResponse response;

    // The stored reply while `currentToken` is the one it was fetched with.
    std::optional<DeviceListResponse> lookup(const std::optional<QString> &currentToken) const;
    void store(const QString &currentToken, const DeviceListResponse &reply);
};

// The signed-in devices page: the account's devices from the service, kept
// fresh, and the removal of another device (which signs it out). Only the
// latest list request may change what is shown; answers that arrive after
// the session's token changed are dropped.
//
// Main thread.
class SignedInDevicesModel : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        SessionStore *session = nullptr; // required
        APIClient *api = nullptr; // required
        DeviceListCache *cache = nullptr; // required
        Clock *clock = nullptr; // required: "now" of the last-active texts
    };

    explicit SignedInDevicesModel(Services services, QObject *parent = nullptr);
    ~SignedInDevicesModel() override;

    const std::optional<DeviceListResponse> &list() const { return m_list; }
    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_loading || m_removing; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

    // Called with every accepted reply.
    std::function<void(const DeviceListResponse &)> onListChanged;

    // Shows the cached list for the current token (or none) and reloads;
    // runs when the page appears and whenever the user changes.
    void start();
    QCoro::Task<void> refresh();
    QCoro::Task<void> remove(SignedInDevice device);

    // "Last active 5 min. ago", or an empty text when the date does not parse.
    static QString lastActiveText(const QString &lastSeenAt, const QDateTime &now);
    QString lastActiveText(const SignedInDevice &device) const;
    // The card row's caption: "This device", or the last-active text.
    QString caption(const SignedInDevice &device) const;
    // Parses an internet date and time with or without fractional seconds.
    static std::optional<QDateTime> parseLastSeen(const QString &text);

Q_SIGNALS:
    void changed();

private:
    Services m_services;
    std::optional<DeviceListResponse> m_list;
    bool m_loading = false;
    int m_refreshGeneration = 0;
    bool m_removing = false;
    std::optional<QString> m_errorMessage;
    int m_loadEpoch = 0; // bumped when the load task starts again
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
