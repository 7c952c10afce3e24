/*
 * Builds and tears down the surroundings of one test: a temporary home, a root of services over
 * it, and a service double the root sends to. start() comes first, because buildRoot() takes the
 * double's address for the root's options. reset() then replaces everything but the running
 * double, while restartRoot() replaces the root alone. The accessors go through the current root
 * and assert that there is one.
 */
#include "ServiceFixture.h"

#include "RunToEnd.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "platform/ManualClock.h"
#include "service/ServiceTransport.h"

#include <QTcpServer>

namespace folivo {

ServiceFixture::ServiceFixture() = default;

ServiceFixture::~ServiceFixture() { end(); }

bool ServiceFixture::start() { return m_service.start(); }

void ServiceFixture::reset()
{
    end();
    m_service.clearRoutes();
    m_service.clearRequests();
    m_home = std::make_unique<TestHome>();
    buildRoot();
}

void ServiceFixture::restartRoot()
{
    Q_ASSERT_X(m_root, "ServiceFixture", "reset() builds the first root");
    // Dropped before buildRoot(), since assigning the new root directly would construct it while
    // the old one still used the same home.
    m_root.reset();
    buildRoot();
}

void ServiceFixture::buildRoot()
{
    // Runs for restartRoot() too, so the record of notifications starts afresh with each root.
    m_posted.clear();
    TestServices::Options options;
    options.manualClock = true;
    options.serviceAddress = m_service.baseUrl();
    m_root = std::make_unique<TestServices>(*m_home, options);
    // Registered before the bootstrap below, so that what the start-up posts is recorded as well.
    m_root->root().notifications().addObserver(
        QString(), nullptr, [this](const Notification &n) { m_posted.append(n); });
    // As the application's launch does before anything else: Recently
    // Deleted's refreshes wait for the session's start-up. A session the
    // test stores later is the test's to start.
    if (!m_root->root().session().bootstrapped())
        runToEnd(m_root->root().session().bootstrap());
}

void ServiceFixture::end()
{
    // The root goes first because it was built over *m_home. Both resets do nothing on empty
    // pointers, so calling this twice or before reset() is fine.
    m_root.reset();
    m_home.reset();
}

AppServices &ServiceFixture::root()
{
    Q_ASSERT_X(m_root, "ServiceFixture", "reset() builds the root");
    return m_root->root();
}

ServiceTransport &ServiceFixture::transport() { return root().transport(); }

ManualClock &ServiceFixture::clock()
{
    Q_ASSERT_X(m_root, "ServiceFixture", "reset() builds the root");
    return m_root->manualClock();
}

NotificationCenter &ServiceFixture::center() { return root().notifications(); }

QString ServiceFixture::homePath() const
{
    Q_ASSERT_X(m_root, "ServiceFixture", "reset() builds the root");
    return m_root->homePath();
}

QStringList ServiceFixture::postedNames() const
{
    QStringList names;
    for (const Notification &n : m_posted)
        names.append(n.name);
    return names;
}

std::unique_ptr<ServiceTransport> ServiceFixture::transportTo(const QUrl &base)
{
    AppServices &services = root();
    return std::make_unique<ServiceTransport>(base, services.network(), services.clock(),
                                              services.notifications(), services.keychain(),
                                              services.sessionToken().reader());
}

std::unique_ptr<ServiceTransport> ServiceFixture::transportToNowhere()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return nullptr;
    // Listening without a port number lets the system pick a free one. It is read before close(),
    // after which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return transportTo(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
}

} // namespace folivo
