#pragma once

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "service/ServiceTransport.h"

#include <QNetworkAccessManager>

#include <memory>

namespace folivo {

// A service transport for one test, towards `base` (the service double): a
// network manager of its own, the in-memory keychain for the device id, the
// test's clock and notification centre, and the session token of `session`
// (a root's) or else one of its own (empty until the test sets it), as the
// application wires them.
class TestTransport
{
public:
    TestTransport(const QUrl &base, Clock &clock, NotificationCenter &center,
                  const AuthTokenStore *session = nullptr)
        : m_keychain(std::make_shared<KeychainMemoryBackend>(), QStringLiteral("tests"))
        , m_transport(base, m_network, clock, center, m_keychain,
                      (session ? session : &m_token)->reader())
    {
    }

    ServiceTransport &operator*() { return m_transport; }
    ServiceTransport *operator->() { return &m_transport; }
    QNetworkAccessManager &network() { return m_network; }
    Keychain &keychain() { return m_keychain; }
    AuthTokenStore &sessionToken() { return m_token; }

private:
    AuthTokenStore m_token;
    QNetworkAccessManager m_network;
    Keychain m_keychain;
    ServiceTransport m_transport;
};

} // namespace folivo
