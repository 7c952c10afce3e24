#pragma once

#include "ServiceDouble.h"
#include "TestServices.h"

#include "platform/NotificationCenter.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace folivo {

class AppServices;
class ManualClock;
class ServiceTransport;

// The set-up of the tests of the service's clients: the service double, and a
// composition root whose clients send to it, on a ManualClock.
//
//   ServiceFixture m_fixture;
//   void initTestCase() { QVERIFY(m_fixture.start()); }
//   void init() { m_fixture.reset(); }
//   void cleanup() { m_fixture.end(); }
//
// reset() gives each test function a double without routes or logged
// requests, a signed-out session and a root of its own (its home, clock,
// network manager, keychain and notification centre), and records every
// notification that root posts.
class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture &) = delete;
    ServiceFixture &operator=(const ServiceFixture &) = delete;

    // Starts the double; once, before the first reset().
    bool start();
    // Clears the double and the session, and builds a new root.
    void reset();
    // Signs out and drops the root, so nothing of a test function reaches the next.
    void end();
    // Drops the root and builds another over the same home, as the next
    // launch would: it finds what the last one stored; the double keeps its
    // routes, state and logged requests.
    void restartRoot();

    ServiceDouble &service() { return m_service; }
    AppServices &root();
    ServiceTransport &transport();
    ManualClock &clock();
    NotificationCenter &center();
    QString homePath() const;

    // What the root's centre posted since reset(), oldest first.
    const QList<Notification> &posted() const { return m_posted; }
    QStringList postedNames() const;
    void clearPosted() { m_posted.clear(); }

    // Another transport of the root (its network manager, clock, centre,
    // keychain and session token) towards `base`: the double under another
    // path, or a port where nothing listens.
    std::unique_ptr<ServiceTransport> transportTo(const QUrl &base);
    // The same towards a loopback port where nothing listens (it refuses
    // every connection); none when no port could be found.
    std::unique_ptr<ServiceTransport> transportToNowhere();

private:
    void buildRoot();

    ServiceDouble m_service;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<TestServices> m_root;
    QList<Notification> m_posted;
};

} // namespace folivo
