#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace folivo {

class BookNotificationCoordinator;
class Defaults;
class SystemNotifications;

// The owner of the application's dealings with the desktop's notifications:
// whether they can be shown, the master switch, and the routing of a clicked
// notification to its book.
//
// The desktop has no permission model: notifications are "authorized" when a
// notification server answers on the session bus, "denied" (unavailable)
// when none does. "Not determined" is the application's own flag "asked",
// set once the user has answered the offer to turn notifications on. Linux
// has no push transport, so no device token exists and nothing is uploaded;
// the master switch is kept on this device only. Main thread.
class PushNotificationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AuthorizationStatus authorizationStatus READ authorizationStatus NOTIFY
                   authorizationStatusChanged)
public:
    enum class AuthorizationStatus { notDetermined, denied, authorized };
    Q_ENUM(AuthorizationStatus)

    struct Services
    {
        Defaults *defaults = nullptr;
        SystemNotifications *notifications = nullptr;
        BookNotificationCoordinator *coordinator = nullptr;
        // The signed-in user's id, or nothing.
        std::function<std::optional<QString>()> currentUserId;
        // The book is tombstoned or locally removed.
        std::function<bool(const QString &bookId)> isBookGone;
        // The book's current vector index is on this device.
        std::function<bool(const QString &bookId)> isDigestReady;
        // Shows the book's stored processing failure (cloud import).
        std::function<void(const QString &bookId)> showStoredFailure;
    };

    explicit PushNotificationManager(Services services, QObject *parent = nullptr);
    ~PushNotificationManager() override;

    // Follows clicks and asks whether notifications can be shown; once.
    void setup();
    // Asks the desktop again whether a notification server answers.
    void publishAuthorizationStatus();
    // With the master switch on: records that the user answered the offer
    // and asks the desktop again.
    void requestAuthorization();
    // The master switch's setter: stores it, removes what it no longer
    // allows and, turned on, asks as above.
    void setEnabled(bool value);

    AuthorizationStatus authorizationStatus() const;
    bool isAvailable() const;

    // A book the user asked to open by clicking a notification; the window
    // consumes it and clears it.
    const std::optional<QString> &selectedBookId() const { return m_selectedBookId; }
    void clearSelectedBookId();

    // Routes a clicked notification by its user info ("bookId" or "book_id",
    // "accountID", "type"); runs on the next turn of the event loop.
    void handleNotificationUserInfo(const QVariantMap &userInfo);

Q_SIGNALS:
    void authorizationStatusChanged();
    void selectedBookIdChanged();

private:
    void route(const QString &bookId, const QVariantMap &userInfo);

    Services m_services;
    std::optional<QString> m_selectedBookId;
    bool m_isSettingUp = false;
};

} // namespace folivo
