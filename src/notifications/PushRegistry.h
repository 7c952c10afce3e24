#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>

namespace folivo {

// Where pushes of the service arrive and are handed to those who act on
// them. This platform has no push transport, so nothing receives pushes from
// the service yet; receive() is the one way in, for whatever delivers them
// (and for tests injecting a payload). Main thread.
class PushRegistry : public QObject
{
    Q_OBJECT

public:
    // Gets a push's user info (its "type" and the type's own keys).
    using Handler = std::function<void(const QVariantMap &userInfo)>;

    using QObject::QObject;

    // Handlers run in the order they were added, each for every push.
    void addHandler(Handler handler);

    // A push arrived.
    void receive(const QVariantMap &userInfo);

private:
    QList<Handler> m_handlers;
};

} // namespace folivo
