#pragma once

#include <QObject>

namespace folivo {

// Whether the network can be used, for work that waits for it to come back.
// The system source follows QNetworkInformation's reachability; where no
// backend loads (no network manager on the bus) the network counts as
// usable, since nothing could ever report it back. A manual source starts
// usable and changes only through report(), for tests and for roots that
// must not react to the machine's network.
//
// Every report is an update, the first one included: the system source's
// start() sends the state as it is then (on the next turn of the event
// loop), and each change of the system's reachability sends one more.
class NetworkReachability : public QObject
{
    Q_OBJECT
public:
    enum class Source { System, Manual };

    explicit NetworkReachability(Source source, QObject *parent = nullptr);

    Source source() const { return m_source; }
    bool isUsable() const { return m_usable; }
    // Begins the updates (the system source's first follows on the event loop).
    void start();
    // An update with this state (what the system source does on a change).
    void report(bool usable);

Q_SIGNALS:
    void updated(bool usable);

private:
    static bool systemUsable();

    Source m_source;
    bool m_usable = true;
    bool m_started = false;
};

} // namespace folivo
