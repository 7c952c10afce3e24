/*
 * Reports whether notifications can be shown and turns a clicked one into a book to open. A click
 * passes from the activated signal through handleNotificationUserInfo(), which finds the book id,
 * to route(), which may drop it, show a stored failure or publish the selected book. Clicks are
 * followed only after setup(), while status changes are forwarded from construction on.
 */
#include "notifications/PushNotificationManager.h"

#include "notifications/BookNotificationCoordinator.h"
#include "notifications/PushNotificationPrefs.h"
#include "platform/Defaults.h"
#include "platform/SystemNotifications.h"

#include <QPointer>
#include <QTimer>

namespace folivo {

// The defaults, notifications and coordinator pointers are used without a check, and so is
// currentUserId once a notification names an account. The other callbacks may be left empty.
PushNotificationManager::PushNotificationManager(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    connect(m_services.notifications, &SystemNotifications::availabilityChanged, this,
            &PushNotificationManager::authorizationStatusChanged);
    connect(m_services.defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == PushNotificationPrefs::asked.name)
            Q_EMIT authorizationStatusChanged();
    });
}

PushNotificationManager::~PushNotificationManager() = default;

void PushNotificationManager::setup()
{
    // A second connection would route each click twice.
    if (m_isSettingUp)
        return;
    m_isSettingUp = true;
    connect(m_services.notifications, &SystemNotifications::activated, this,
            [this](const QString &, const QVariantMap &userInfo) {
                handleNotificationUserInfo(userInfo);
            });
    publishAuthorizationStatus();
}

void PushNotificationManager::publishAuthorizationStatus()
{
    auto refresh = m_services.notifications->refreshAvailability();
    Q_UNUSED(refresh);
}

void PushNotificationManager::requestAuthorization()
{
    // With the master switch off, "asked" stays as it was.
    if (!m_services.defaults->get(PushNotificationPrefs::enabled))
        return;
    m_services.defaults->set(PushNotificationPrefs::asked, true);
    publishAuthorizationStatus();
}

void PushNotificationManager::setEnabled(bool value)
{
    // The order matters: requestAuthorization() reads this switch back from the store and would
    // return early if it still found false.
    m_services.defaults->set(PushNotificationPrefs::enabled, value);
    m_services.coordinator->removeDisallowedNotifications();
    if (value)
        requestAuthorization();
}

bool PushNotificationManager::isAvailable() const
{
    return m_services.notifications->isAvailable();
}

PushNotificationManager::AuthorizationStatus PushNotificationManager::authorizationStatus() const
{
    // Availability comes first: without a server the status is denied even if "asked" is true.
    // With a server, "asked" decides between authorized and notDetermined.
    if (!isAvailable())
        return AuthorizationStatus::denied;
    return m_services.defaults->get(PushNotificationPrefs::asked)
        ? AuthorizationStatus::authorized
        : AuthorizationStatus::notDetermined;
}

void PushNotificationManager::clearSelectedBookId()
{
    if (!m_selectedBookId)
        return;
    // Cleared before the signal, so a listener that reads the selection finds none.
    m_selectedBookId.reset();
    Q_EMIT selectedBookIdChanged();
}

void PushNotificationManager::handleNotificationUserInfo(const QVariantMap &userInfo)
{
    // "bookId", else the service's "book_id"; none (a batch): nothing.
    const QVariant value = userInfo.contains(QStringLiteral("bookId"))
        ? userInfo.value(QStringLiteral("bookId"))
        : userInfo.value(QStringLiteral("book_id"));
    // A present "bookId" wins even when unusable: with "bookId" 7 and "book_id" "a" the click ends
    // here, without trying the second.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return;
    const QString bookId = value.toString();
    // The lambda holds its own copies, as the caller's map may be gone by then. With this as
    // context, the call is dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [this, bookId, userInfo] { route(bookId, userInfo); });
}

void PushNotificationManager::route(const QString &bookId, const QVariantMap &userInfo)
{
    const QVariant account = userInfo.value(QStringLiteral("accountID"));
    // Without a string "accountID" the check is skipped. With one, a click is dropped when another
    // user, or nobody, is signed in.
    if (account.typeId() == QMetaType::QString) {
        const std::optional<QString> user = m_services.currentUserId();
        if (!user || *user != account.toString())
            return;
    }
    if (m_services.isBookGone && m_services.isBookGone(bookId))
        return;
    // Done before the type is looked at, so the book's notifications are withdrawn even if the
    // book is not opened below.
    m_services.coordinator->withdrawBookNotifications(bookId);
    const QString type = userInfo.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("digest_failed")) {
        if (m_services.showStoredFailure)
            m_services.showStoredFailure(bookId);
        // A failed digest never selects the book, whether or not the callback is set.
        return;
    }
    // Only "digest_ready" is checked; with no callback the book counts as ready.
    if (type == QStringLiteral("digest_ready") && m_services.isDigestReady
        && !m_services.isDigestReady(bookId))
        return;
    m_selectedBookId = bookId;
    // Emitted even if the same book was already selected, so a repeated click is noticed.
    Q_EMIT selectedBookIdChanged();
}

} // namespace folivo
