#pragma once

#include "ServiceReply.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <random>

namespace folivo {

// Faults of the double's account sync service, given per endpoint (a queue
// of faults for its next requests) or as a seeded mix over every request.
//
// Rules, written down here:
// - Endpoints are named "status", "consent", "retention-plan", "mutations",
//   "bootstrap", "changes" and "migration/complete". A queued fault of an
//   endpoint is used before the mix is asked.
// - The mix draws, per request, "none" with probability 1 - rate, else one of
//   its faults that can happen at that endpoint, uniformly; the draws come
//   from one generator seeded by the seed, so a seed replays the same faults
//   for the same sequence of requests.
// - "applied-502", "applied-cut" and "applied-stall" happen only at
//   "mutations" (the batch is applied, then answered 502, with a cut body or
//   never); "page-twice" only at
//   "bootstrap" and "changes" (the page is answered as usual and the next
//   request of that endpoint for that account that asks with the cursor the
//   page answered, or with the cursor the page gave, gets the same page
//   again: the same client asking twice, or asking on from it; a request
//   with another cursor, another device's, gets its own page meanwhile, as
//   a page names no cursor it starts from and would move that device past
//   records it never got).
//   "cut" at "mutations" is "applied-cut": a body can only be cut once it exists.
// - "refused" closes the connection without a byte of answer and refuses new
//   connections for 100 ms (refuseConnections), so the client's resend on a
//   new connection is refused.
// - "stall" accepts the request and never answers; "429" carries
//   "Retry-After: 1", "429-date" an HTTP date one second after the double's now.
// - "401" answers {"error":"unauthorized"} without running the endpoint.
// - "stale-more" happens only at "changes": the page is answered as usual but
//   with "hasMore": true and the cursor the request sent, unchanged; the
//   account's next requests of the feed with that same cursor get the same
//   bad page, up to staleRepeatLimit of them in all (a service stuck so for
//   a while), then the feed goes on. staleAnswers() counts every such page
//   served, so a caller can tell how many one pull followed.
class SyncFaults
{
public:
    enum class Fault {
        None,
        BadGateway, // "502"
        Unavailable, // "503"
        RateLimited, // "429"
        RateLimitedUntil, // "429-date"
        Stall, // "stall"
        CutBody, // "cut"
        Refused, // "refused"
        AppliedThenBadGateway, // "applied-502"
        AppliedThenCut, // "applied-cut"
        AppliedThenStall, // "applied-stall"
        PageTwice, // "page-twice"
        Unauthorized, // "401"
        StaleMore, // "stale-more"
    };
    static constexpr int staleRepeatLimit = 6;

    static QString name(Fault fault);
    static std::optional<Fault> fromName(const QString &name);
    // Every fault's name, in the order above (without "none").
    static QStringList names();
    // "502,503,stall": the faults named; none when a name is unknown.
    static std::optional<QList<Fault>> parseList(const QString &names);
    static bool canHappenAt(Fault fault, const QString &endpoint);

    // Queues faults for the endpoint's next requests, one each.
    void inject(const QString &endpoint, const QList<Fault> &faults);
    // Draws from `faults` for `rate` of the requests (0 to 1), seeded.
    void setMix(const QList<Fault> &faults, double rate, quint64 seed);
    void clear();
    // Forgets the faults queued for endpoints (the mix stays).
    void clearQueued() { m_queued.clear(); }

    // The fault of the endpoint's next request.
    Fault next(const QString &endpoint);

    // Answers a request of `endpoint` for `user`: `run` produces the
    // endpoint's own reply; the fault drawn for the request shapes it (or
    // replaces it, not running the endpoint where the fault says so).
    // `cursor` is the cursor the request sent (the feed's "stale-more" keeps it).
    ServiceReply answer(const QString &endpoint, const QString &user,
                        const std::function<ServiceReply()> &run,
                        const std::function<QDateTime()> &now, const QString &cursor = {});
    int staleAnswers() const { return m_staleAnswers; }

    // Stops the server accepting connections for a while (the routes set it).
    std::function<void()> refuseConnections;

    // Faults used so far, by name (for a test or the program's log).
    QHash<QString, int> counts() const { return m_counts; }

private:
    QHash<QString, QList<Fault>> m_queued;
    QList<Fault> m_mix;
    double m_rate = 0.0;
    std::mt19937_64 m_random;
    // Per "<endpoint> <user>": a page to deliver again, with the cursor it
    // was asked with and the one it gave.
    struct Repeat
    {
        QString asked;
        QString reached;
        ServiceReply page;
    };
    QHash<QString, Repeat> m_repeat;
    QHash<QString, int> m_counts;
    // Per "<endpoint> <user>": the stuck cursor and the requests answered with it so far.
    struct Stale
    {
        QString cursor;
        ServiceReply page;
        int requests = 0;
    };
    QHash<QString, Stale> m_stale;
    int m_staleAnswers = 0;
};

} // namespace folivo
