#pragma once

#include "platform/DefaultsKey.h"

#include <QDateTime>
#include <QString>

namespace folivo {

class Defaults;

// The notification preferences: global to the installation (never scoped to
// the account, untouched by sign-out). Each switch reads as on until it is
// explicitly stored as false; readers read it anew every time.
namespace PushNotificationPrefs {

// The master switch of the whole feature.
inline const DefaultsKey<bool> enabled { QStringLiteral("folivo.pushNotification.enabled"), true };
// Notify when a book (or a batch) finished cloud processing.
inline const DefaultsKey<bool> completed { QStringLiteral("folivo.pushNotification.completed"),
                                           true };
// Notify when cloud processing of a book (or a batch) failed.
inline const DefaultsKey<bool> failed { QStringLiteral("folivo.pushNotification.failed"), true };
// Local notifications play the desktop's sound.
inline const DefaultsKey<bool> sound { QStringLiteral("folivo.pushNotification.sound"), true };
// The last push token. No push transport exists here, so nothing writes it;
// it is read so a token stored by another build is never mistaken for none.
inline const DefaultsKey<QString> lastToken { QStringLiteral("folivo.pushNotification.lastToken") };

// Whether the user has answered the offer to turn notifications on (the
// primer's "Turn On" or the settings page's request). The desktop has no
// permission prompt; this flag stands for "the system has asked".
inline const DefaultsKey<bool> asked { QStringLiteral("folivo.pushNotification.asked"), false };

// The primer's back-off: how often "Not Now" was chosen, and when last.
inline const DefaultsKey<qint64> primerDismissCount {
    QStringLiteral("folivo.notificationPrimer.dismissCount"), 0
};
inline const DefaultsKey<QDateTime> primerLastDismissedAt { QStringLiteral(
    "folivo.notificationPrimer.lastDismissedAt") };

// The per-account records of the book notification coordinator: event id
// (or book id) to seconds since 1970. Keyed by the raw user id.
inline QString handledKey(const QString &userId)
{
    return QStringLiteral("folivo.bookNotifications.") + userId + QStringLiteral(".handled");
}
inline QString withdrawnKey(const QString &userId)
{
    return QStringLiteral("folivo.bookNotifications.") + userId + QStringLiteral(".withdrawn");
}

} // namespace PushNotificationPrefs

} // namespace folivo
