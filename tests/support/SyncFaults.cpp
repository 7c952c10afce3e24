/*
 * Decides, request by request, whether a sync endpoint answers normally or with a fault. answer()
 * first serves a page kept from an earlier stale or repeated answer for the same endpoint and
 * user, and only then asks next() for a fault, which takes queued ones before drawing from the
 * random mix. The caller's run() does the real work, and each fault determines whether it is
 * called and what becomes of its reply. The name table links the faults to the text used for
 * parsing and counting.
 */
#include "SyncFaults.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace folivo {

namespace {

struct Named
{
    SyncFaults::Fault fault;
    const char *name;
};

// Searched in both directions, and its order is the order of names(). Fault::None is absent, so
// name() and fromName() handle "none" themselves.
constexpr Named namedFaults[] = {
    { SyncFaults::Fault::BadGateway, "502" },
    { SyncFaults::Fault::Unavailable, "503" },
    { SyncFaults::Fault::RateLimited, "429" },
    { SyncFaults::Fault::RateLimitedUntil, "429-date" },
    { SyncFaults::Fault::Stall, "stall" },
    { SyncFaults::Fault::CutBody, "cut" },
    { SyncFaults::Fault::Refused, "refused" },
    { SyncFaults::Fault::AppliedThenBadGateway, "applied-502" },
    { SyncFaults::Fault::AppliedThenCut, "applied-cut" },
    { SyncFaults::Fault::AppliedThenStall, "applied-stall" },
    { SyncFaults::Fault::PageTwice, "page-twice" },
    { SyncFaults::Fault::Unauthorized, "401" },
    { SyncFaults::Fault::StaleMore, "stale-more" },
};

// The C locale keeps day and month names English whatever the system language, and the time must
// be UTC because "GMT" is literal text in the format.
QByteArray httpDate(const QDateTime &at)
{
    return QLocale::c()
        .toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// Integer division: a 101-byte body is cut after 50 bytes, an empty one right after the headers.
ServiceReply cut(const ServiceReply &reply) { return reply.cutAfter(reply.body().size() / 2); }

} // namespace

QString SyncFaults::name(Fault fault)
{
    for (const Named &n : namedFaults) {
        if (n.fault == fault)
            return QString::fromLatin1(n.name);
    }
    return QStringLiteral("none");
}

std::optional<SyncFaults::Fault> SyncFaults::fromName(const QString &name)
{
    for (const Named &n : namedFaults) {
        if (name == QLatin1String(n.name))
            return n.fault;
    }
    if (name == QLatin1String("none"))
        return Fault::None;
    return std::nullopt;
}

QStringList SyncFaults::names()
{
    QStringList out;
    for (const Named &n : namedFaults)
        out.append(QString::fromLatin1(n.name));
    return out;
}

// One unknown name rejects the whole list. An empty string gives an empty list, but "502, ,503"
// fails, because the blank part is not empty until it is trimmed.
std::optional<QList<SyncFaults::Fault>> SyncFaults::parseList(const QString &names)
{
    QList<Fault> faults;
    for (const QString &part : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const std::optional<Fault> fault = fromName(part.trimmed());
        if (!fault)
            return std::nullopt;
        faults.append(*fault);
    }
    return faults;
}

// Consulted when drawing from the mix; faults queued through inject() are not filtered by it.
bool SyncFaults::canHappenAt(Fault fault, const QString &endpoint)
{
    switch (fault) {
    case Fault::AppliedThenBadGateway:
    case Fault::AppliedThenCut:
    case Fault::AppliedThenStall:
        return endpoint == QLatin1String("mutations");
    case Fault::PageTwice:
        return endpoint == QLatin1String("bootstrap") || endpoint == QLatin1String("changes");
    case Fault::StaleMore:
        return endpoint == QLatin1String("changes");
    default:
        return true;
    }
}

void SyncFaults::inject(const QString &endpoint, const QList<Fault> &faults)
{
    // Added behind any faults still waiting for this endpoint; each is used up by one call to
    // next().
    m_queued[endpoint].append(faults);
}

void SyncFaults::setMix(const QList<Fault> &faults, double rate, quint64 seed)
{
    m_mix = faults;
    m_rate = std::clamp(rate, 0.0, 1.0);
    m_random.seed(seed);
}

void SyncFaults::clear()
{
    // Drops planned faults and kept pages. The counts and the random generator's state stay as
    // they are.
    m_queued.clear();
    m_mix.clear();
    m_rate = 0.0;
    m_repeat.clear();
    m_stale.clear();
}

SyncFaults::Fault SyncFaults::next(const QString &endpoint)
{
    QList<Fault> &queued = m_queued[endpoint];
    if (!queued.isEmpty())
        return queued.takeFirst();
    QList<Fault> possible;
    for (Fault f : std::as_const(m_mix)) {
        if (canHappenAt(f, endpoint))
            possible.append(f);
    }
    if (possible.isEmpty() || m_rate <= 0.0)
        return Fault::None;
    // Both draws every time, so the sequence depends on the requests only.
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    const auto pick = std::uniform_int_distribution<qsizetype>(0, possible.size() - 1)(m_random);
    // The roll is below 1, so a rate of 1 always faults. At 0.25, a roll of 0.2 gives the picked
    // fault and 0.3 gives none.
    return roll < m_rate ? possible.at(pick) : Fault::None;
}

ServiceReply SyncFaults::answer(const QString &endpoint, const QString &user,
                                const std::function<ServiceReply()> &run,
                                const std::function<QDateTime()> &now, const QString &cursor)
{
    const QString repeatKey = endpoint + QLatin1Char(' ') + user;
    if (const auto stale = m_stale.find(repeatKey); stale != m_stale.end()) {
        // The stuck page was stored with requests at 1 for its first sending, so a limit of 3
        // means three sendings in all. After that, or as soon as another cursor is asked for, the
        // entry goes and the request is handled afresh.
        if (stale->cursor == cursor && stale->requests < staleRepeatLimit) {
            ++stale->requests;
            ++m_staleAnswers;
            return stale->page;
        }
        m_stale.erase(stale);
    }
    // The page again only for the request it answered, or the one its own
    // cursor leads to: handed to another device of the account (another
    // cursor), it would move that device past records it never got.
    if (const auto repeat = m_repeat.find(repeatKey);
        repeat != m_repeat.end() && (cursor == repeat->asked || cursor == repeat->reached)) {
        // Copied before the erase, which destroys the stored entry. The page is therefore repeated
        // once.
        const ServiceReply again = repeat->page;
        m_repeat.erase(repeat);
        return again;
    }
    Fault fault = next(endpoint);
    // Both faults run the request and cut its reply, so this changes only the name it is counted
    // under.
    if (fault == Fault::CutBody && endpoint == QLatin1String("mutations"))
        fault = Fault::AppliedThenCut;
    if (fault != Fault::None)
        ++m_counts[name(fault)];
    switch (fault) {
    case Fault::None:
        return run();
    case Fault::BadGateway:
        return ServiceReply::error(502, QStringLiteral("bad_gateway"));
    case Fault::Unavailable:
        return ServiceReply::error(503, QStringLiteral("unavailable"));
    case Fault::RateLimited:
        return ServiceReply::error(429, QStringLiteral("rate_limited"))
            .withHeader("Retry-After", "1");
    case Fault::RateLimitedUntil:
        return ServiceReply::error(429, QStringLiteral("rate_limited"))
            .withHeader("Retry-After", httpDate(now().addSecs(1)));
    case Fault::Stall:
        return ServiceReply::stall();
    case Fault::Refused:
        if (refuseConnections)
            refuseConnections();
        return ServiceReply::hangUp();
    case Fault::Unauthorized:
        return ServiceReply::error(401, QStringLiteral("unauthorized"));
    case Fault::CutBody:
    case Fault::AppliedThenCut:
        return cut(run());
    // run() is called for its effects and its reply dropped: the client sees a failure although
    // the work was done.
    case Fault::AppliedThenBadGateway:
        run();
        return ServiceReply::error(502, QStringLiteral("bad_gateway"));
    case Fault::AppliedThenStall:
        run();
        return ServiceReply::stall();
    case Fault::StaleMore: {
        const ServiceReply page = run();
        QJsonObject body = QJsonDocument::fromJson(page.body()).object();
        // Only a 200 with a non-empty JSON object can be made stale; anything else goes out
        // unchanged and nothing is kept.
        if (page.statusCode() != 200 || body.isEmpty())
            return page;
        body.insert(QStringLiteral("hasMore"), true);
        // Handing back the request's own cursor with hasMore set leads a client that follows it to
        // ask the same question again.
        body.insert(QStringLiteral("cursor"), cursor);
        const ServiceReply stuck = ServiceReply::json(body);
        m_stale.insert(repeatKey, Stale { cursor, stuck, 1 });
        ++m_staleAnswers;
        return stuck;
    }
    case Fault::PageTwice: {
        const ServiceReply page = run();
        if (page.statusCode() == 200) {
            const QString reached = QJsonDocument::fromJson(page.body())
                                        .object()
                                        .value(QStringLiteral("cursor"))
                                        .toString();
            // Kept under both cursors: if the request asked from "5" and the page leads to "9", a
            // following request with either one gets this page again.
            m_repeat.insert(repeatKey, Repeat { cursor, reached, page });
        }
        return page;
    }
    }
    return run();
}

} // namespace folivo
