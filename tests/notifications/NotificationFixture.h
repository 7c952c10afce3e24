/*
 * Builds the notification stack from the bottom up: a private bus, a test server on it, the real
 * D-Bus client, then the coordinator and the manager that uses it. Their service callbacks read
 * the plain fields of the fixture, so a test steers decisions by setting those fields and reads
 * what was excluded or shown from the two recording lists. start() has to succeed before deliver()
 * or handled() is used. Work completes through the event loop, so start() and deliver() both wait
 * in it.
 */
#pragma once

#include "EventLoopWait.h"
#include "PrivateBus.h"
#include "TestNotificationServer.h"

#include "notifications/BookNotificationCoordinator.h"
#include "notifications/PushNotificationManager.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/SystemNotifications.h"

#include <QDBusConnection>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace folivo {

// A coordinator and manager over the real D-Bus client, talking to a test
// notification server on a bus of the test's own; the book facts are the
// test's to set.
struct NotificationFixture
{
    // Declared first, so it is destroyed last, after everything connected to it is gone.
    PrivateBus bus;
    std::unique_ptr<TestNotificationServer> server;
    QTemporaryDir home;
    std::unique_ptr<Defaults> defaults;
    ManualClock clock;
    std::unique_ptr<SystemNotifications> notifications;
    std::unique_ptr<BookNotificationCoordinator> coordinator;
    std::unique_ptr<PushNotificationManager> manager;
    QString connectionName;

    std::optional<QString> user = QStringLiteral("user-a");
    bool foreground = false;
    QSet<QString> readyBooks;
    QSet<QString> goneBooks;
    QHash<QString, QString> titles;
    QStringList excluded;
    QStringList failuresShown;

    // Returns false when the bus, the home directory or the server fails. With withServer false
    // the server object exists but is not started, and the result is true without waiting for
    // availability.
    bool start(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
               bool withServer = true)
    {
        if (!bus.start() || !home.isValid())
            return false;
        server = std::make_unique<TestNotificationServer>(bus.address());
        if (withServer && !server->start())
            return false;
        defaults = std::make_unique<Defaults>(home.filePath(QStringLiteral("defaults.json")));
        // Qt shares connections by name within a process, so a random name gives each fixture its
        // own. It is kept because the destructor needs it to disconnect.
        connectionName
            = QStringLiteral("folivo-client-") + QUuid::createUuid().toString(QUuid::Id128);
        SystemNotifications::Options options;
        options.timeout = timeout;
        notifications = std::make_unique<SystemNotifications>(
            QDBusConnection::connectToBus(bus.address(), connectionName), options);
        BookNotificationCoordinator::Services s;
        s.defaults = defaults.get();
        s.clock = &clock;
        s.notifications = notifications.get();
        s.isForeground = [this] { return foreground; };
        s.currentUserId = [this] { return user; };
        s.isBookGone = [this](const QString &id) { return goneBooks.contains(id); };
        // Read once on the GUI thread before any run: the pool only reads copies.
        s.isDigestReady = [ready = &readyBooks](const QString &id) { return ready->contains(id); };
        s.storedTitle = [titles = &titles](const QString &id) -> std::optional<QString> {
            // Looks the entry up instead of taking a default value, so a book without a stored
            // title gives nullopt and stays distinct from one with an empty title.
            const auto it = titles->constFind(id);
            return it == titles->cend() ? std::nullopt : std::optional<QString>(*it);
        };
        s.excludeBook = [this](const QString &id) { excluded.append(id); };
        coordinator = std::make_unique<BookNotificationCoordinator>(std::move(s));
        PushNotificationManager::Services p;
        p.defaults = defaults.get();
        p.notifications = notifications.get();
        p.coordinator = coordinator.get();
        p.currentUserId = [this] { return user; };
        p.isBookGone = [this](const QString &id) { return goneBooks.contains(id); };
        p.isDigestReady = [this](const QString &id) { return readyBooks.contains(id); };
        p.showStoredFailure = [this](const QString &id) { failuresShown.append(id); };
        manager = std::make_unique<PushNotificationManager>(std::move(p));
        manager->setup();
        // The client learns about the server through the event loop, so a test that began earlier
        // could see notifications as unavailable.
        return !withServer || waitInEventLoop([this] { return notifications->isAvailable(); });
    }

    ~NotificationFixture()
    {
        // Tears down in reverse order of construction: the manager points to the coordinator and
        // the client, and the coordinator points to the client. The connection is dropped after
        // its user is gone, and the server stops last.
        manager.reset();
        coordinator.reset();
        notifications.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        server.reset();
    }

    // Runs the decision of one result to its end.
    void deliver(const QString &bookId, const QString &eventId, const QDateTime &startedAt,
                 bool isCompletion, std::optional<QString> fallback = std::nullopt)
    {
        // The values go in as parameters, not captures, because a coroutine keeps its parameters
        // in its own frame, while the captures of this temporary lambda would die at the end of
        // the statement.
        bool done = false;
        [](NotificationFixture *self, QString book, QString event, QDateTime started,
           bool completion, std::optional<QString> title, bool *finished) -> QCoro::Task<void> {
            co_await self->coordinator->deliverDigestResult(book, event, started, completion,
                                                            title);
            *finished = true;
        }(this, bookId, eventId, startedAt, isCompletion, fallback, &done);
        waitInEventLoop([&done] { return done; });
    }

    QVariantMap handled() const
    {
        // Dereferences user, so one must be set. For the default user the key is
        // "folivo.bookNotifications.user-a.handled", which keeps each user's record separate.
        return defaults->dictionary(QStringLiteral("folivo.bookNotifications.") + *user
                                    + QStringLiteral(".handled"));
    }
};

} // namespace folivo
