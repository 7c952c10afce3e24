#pragma once

#include <QCoreApplication>

class QNetworkAccessManager;

namespace folivo {

// Checks that something did not happen without waiting a fixed time: each
// drain puts a marker behind the work that could still be on its way and
// waits for the marker, never longer than the time-out (which only a stuck
// test reaches). Then "nothing arrived" means nothing was sent.
namespace Drain {

// Runs every event already posted to `context`'s thread (this thread by
// default): posts a marker behind them and turns this thread's event loop
// until the marker has run. Each further round drains what the previous one
// posted. False when a marker did not run in time.
bool events(QObject *context = QCoreApplication::instance(), int rounds = 1, int timeoutMs = 5000);

// Waits until every request started on `network` has finished: whatever a
// client sent through it has reached the server and been answered.
bool network(QNetworkAccessManager *network, int timeoutMs = 5000);

// Delivers the window system's events up to now (a round trip to the display
// server), then drains the events they posted.
bool windowSystem(int timeoutMs = 5000);

} // namespace Drain

} // namespace folivo
