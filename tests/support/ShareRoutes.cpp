/*
 * Answers the share endpoints from one in-memory state object that the route handlers hold jointly
 * with install()'s caller, so a test can change the state while the double runs. The API handlers
 * refuse a request without a bearer token, then pick the account's list through accountOf() and
 * sharesOf() and work on it in place. Posting also stores the body under the share's id, and the
 * page route renders from that store rather than from the lists. Listings can be parked with their
 * body already built and sent later by releaseListings().
 */
#include "ShareRoutes.h"

#include "ServiceDouble.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace folivo {

namespace {

QString stamp(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// Returns the first match, or -1. A share lacking the key reads as an empty string, so an empty
// value would match it.
qsizetype indexOf(const QList<QJsonObject> &shares, const QString &key, const QString &value)
{
    for (qsizetype i = 0; i < shares.size(); ++i) {
        if (shares.at(i).value(key).toString() == value)
            return i;
    }
    return -1;
}

// Checks types only: empty strings and an empty turns array pass, and the turns' own contents are
// not looked at. bookAuthor may be missing, but a JSON null there is refused.
bool validBody(const QJsonObject &body)
{
    for (const char *key : { "threadId", "bookTitle", "title", "locale" }) {
        if (!body.value(QLatin1String(key)).isString())
            return false;
    }
    if (body.contains(QLatin1String("bookAuthor"))
        && !body.value(QLatin1String("bookAuthor")).isString())
        return false;
    return body.value(QLatin1String("turns")).isArray();
}

// Whose shares a request sees: the signed-in account of its token when the
// double's accounts know it (every device of one user sees the same links),
// else the token itself, as tests that use a bare token expect.
QString accountOf(ServiceDouble *service, const ServiceRequest &r)
{
    if (const std::optional<QString> user = service->accounts().userForRequest(r))
        return ShareServiceState::userAccount(*user);
    return QString::fromUtf8(r.bearerToken());
}

} // namespace

QString ShareServiceState::pageUrl(const QString &id) const
{
    if (pageBase)
        return pageBase->resolved(QUrl(QStringLiteral("s/") + id)).toString();
    return QStringLiteral("https://%1/s/%2").arg(linkHost, id);
}

QList<QJsonObject> &ShareServiceState::sharesOf(const QString &account)
{
    // An account seen for the first time gets an empty list here, so even a lookup adds an entry.
    // The reference points into the hash; do not keep it across a call that may insert another
    // account.
    return account == defaultAccount ? shares : otherAccounts[account];
}

QJsonObject ShareServiceState::add(const QString &threadId, const QString &title, int turnCount,
                                   const QString &account)
{
    // One counter serves all accounts, so an id is unique across them and can key `pages` by
    // itself. Deleting a share does not free its number.
    const QString id = QStringLiteral("sh%1").arg(nextId++);
    const QString at = stamp(now());
    QJsonObject share { { "id", id },
                        { "url", pageUrl(id) },
                        { "threadId", threadId },
                        { "title", title },
                        { "bookTitle", QStringLiteral("Walden") },
                        { "turnCount", turnCount },
                        { "createdAt", at },
                        { "updatedAt", at } };
    // Prepending keeps the list newest first and puts the new share at index 0, which the POST
    // handler relies on.
    sharesOf(account).prepend(share);
    return share;
}

int ShareServiceState::releaseListings()
{
    int answered = 0;
    // The list is emptied before anything is sent, so a listing held during the loop lands in the
    // fresh list instead of changing the one being walked. holdListings is left as it is: while it
    // stays true, later listings are held too.
    const QList<HeldListing> held = std::exchange(heldListings, {});
    for (const HeldListing &listing : held) {
        // The exchange may have been destroyed while it waited, which turns the QPointer null, or
        // its client may have gone. Such listings are dropped and not counted.
        if (!listing.exchange || !listing.exchange->isConnected())
            continue;
        listing.exchange->respond(ServiceReply::raw(200, listing.body, "application/json"));
        ++answered;
    }
    return answered;
}

namespace ShareRoutes {

std::shared_ptr<ShareServiceState> install(ServiceDouble &double_)
{
    // The handlers capture this pointer by value, so the state lives as long as either they or the
    // caller need it. The double is captured as a plain pointer and must outlive any call to them.
    auto state = std::make_shared<ShareServiceState>();
    // Asked at each request: the default routes replace the accounts after this.
    ServiceDouble *service = &double_;
    const auto unauthorized
        = [] { return ServiceReply::error(401, QStringLiteral("unauthorized")); };

    double_.on(
        "POST", QStringLiteral("/api/shares"),
        [service, state, unauthorized](const ServiceRequest &r) {
            if (r.bearerToken().isEmpty())
                return unauthorized();
            const QJsonObject body = r.json().object();
            if (!validBody(body))
                return ServiceReply::error(400, QStringLiteral("invalid_body"));
            // Recorded only after the token and body checks pass, so a refused post leaves no
            // trace in the state.
            state->createBodies.append(body);
            QList<QJsonObject> &shares = state->sharesOf(accountOf(service, r));
            const QString threadId = body.value(QLatin1String("threadId")).toString();
            const int turnCount = int(body.value(QLatin1String("turns")).toArray().size());
            // The search covers this account's list only: two accounts posting the same thread
            // each get their own share.
            const qsizetype at = indexOf(shares, QStringLiteral("threadId"), threadId);
            QJsonObject share;
            if (at < 0) {
                share = state->add(threadId, body.value(QLatin1String("title")).toString(),
                                   turnCount, accountOf(service, r));
                share.insert(QStringLiteral("bookTitle"), body.value(QLatin1String("bookTitle")));
                // add() stored its own default book title and returned a copy. The copy now has
                // the posted title, so it must be written back over the stored one at index 0.
                shares[0] = share;
            } else {
                share = shares.at(at);
                share.insert(QStringLiteral("title"), body.value(QLatin1String("title")));
                share.insert(QStringLiteral("bookTitle"), body.value(QLatin1String("bookTitle")));
                share.insert(QStringLiteral("turnCount"), turnCount);
                share.insert(QStringLiteral("updatedAt"), stamp(state->now()));
                // Updating in place keeps the id, url, createdAt and list position. Posting a
                // thread again with 3 turns instead of 2 changes turnCount to 3 under the same
                // link.
                shares[at] = share;
            }
            state->pages.insert(share.value(QLatin1String("id")).toString(), body);
            return ServiceReply::json(share);
        });

    // The page a link opens: nothing but the conversation's texts, escaped.
    double_.on("GET", QStringLiteral("/s/{id}"), [state](const ServiceRequest &r) {
        const auto page = state->pages.constFind(r.capture("id"));
        if (page == state->pages.constEnd())
            return ServiceReply::error(404, QStringLiteral("not_found"));
        const auto text = [&page](const char *key) {
            return page->value(QLatin1String(key)).toString().toHtmlEscaped();
        };
        // Both texts go into a single arg() call, which substitutes in one pass, so a title
        // containing "%2" is not itself filled in. Chained calls would break that.
        QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                      "<title>%1</title></head><body>\n<h1>%1</h1>\n<p>%2</p>\n")
                           .arg(text("title"), text("bookTitle"));
        for (const QJsonValue &turn : page->value(QLatin1String("turns")).toArray()) {
            const QJsonObject t = turn.toObject();
            html += QStringLiteral("<h2>%1</h2>\n<p>%2</p>\n")
                        .arg(t.value(QLatin1String("question")).toString().toHtmlEscaped(),
                             t.value(QLatin1String("answer")).toString().toHtmlEscaped());
        }
        html += QStringLiteral("</body></html>\n");
        return ServiceReply::raw(200, html.toUtf8(), "text/html; charset=utf-8");
    });
    double_.onExchange(
        "GET", QStringLiteral("/api/shares"), [service, state](ServiceExchange *exchange) {
            const ServiceRequest &r = exchange->request();
            if (r.bearerToken().isEmpty()) {
                exchange->respond(ServiceReply::error(401, QStringLiteral("unauthorized")));
                return;
            }
            QJsonArray list;
            for (const QJsonObject &share : std::as_const(state->sharesOf(accountOf(service, r))))
                list.append(share);
            const QByteArray body = QJsonDocument(list).toJson(QJsonDocument::Compact);
            // The body is already serialised here, so shares added or deleted while the listing is
            // held do not show in it.
            if (state->holdListings)
                state->heldListings.append({ exchange, body });
            else
                exchange->respond(ServiceReply::raw(200, body, "application/json"));
        });
    double_.on("GET", QStringLiteral("/api/shares/by-thread/{threadId}"),
               [service, state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   const QList<QJsonObject> &shares = state->sharesOf(accountOf(service, r));
                   const qsizetype at = indexOf(shares, QStringLiteral("threadId"),
                                                r.capture(QStringLiteral("threadId")));
                   if (at < 0)
                       return ServiceReply::error(404, QStringLiteral("share_not_found"));
                   return ServiceReply::json(shares.at(at));
               });
    double_.on("DELETE", QStringLiteral("/api/shares/{id}"),
               [service, state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   QList<QJsonObject> &shares = state->sharesOf(accountOf(service, r));
                   const qsizetype at
                       = indexOf(shares, QStringLiteral("id"), r.capture(QStringLiteral("id")));
                   if (at < 0)
                       return ServiceReply::error(404, QStringLiteral("share_not_found"));
                   shares.removeAt(at);
                   return ServiceReply::noContent();
               });
    double_.on("DELETE", QStringLiteral("/api/shares"),
               [service, state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   // Empties this account's list alone, and answers ok even when it held nothing.
                   state->sharesOf(accountOf(service, r)).clear();
                   return ServiceReply::json({ { QStringLiteral("ok"), true } });
               });
    return state;
}

} // namespace ShareRoutes

} // namespace folivo
