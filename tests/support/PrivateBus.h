#pragma once

#include <QProcess>
#include <QString>

namespace folivo {

// A D-Bus daemon of the test's own (session configuration), so a test that
// takes a well-known name (the notification server's) shares it with no
// other test running at the same time. Ends with the object.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Starts the daemon and reads its address; false when it did not start.
    bool start();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace folivo
