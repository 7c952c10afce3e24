/*
 * Converts the share records to and from JSON and decides which links count as pages of the
 * service. Each fromJson() reads its fields through one reader and asks it for the result at the
 * end; each toJson() writes the same keys back, so a renamed key has to change in both.
 */
#include "share/ShareRecords.h"

#include "platform/Json.h"

namespace folivo {

JsonResult<ShareTurnDTO> ShareTurnDTO::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    ShareTurnDTO t;
    // Read as optional: a turn without an id or PDF pages is still a complete turn.
    t.turnId = r.optional<QString>("turnId");
    t.pdfPages = r.optional<QList<qint64>>("pdfPages");
    t.question = r.required<QString>("question");
    t.answer = r.required<QString>("answer");
    t.createdAt = r.required<QString>("createdAt");
    return r.result(std::move(t));
}

QJsonObject ShareTurnDTO::toJson() const
{
    JsonWriter w;
    w.write("turnId", turnId);
    w.write("pdfPages", pdfPages);
    w.write("question", question);
    w.write("answer", answer);
    w.write("createdAt", createdAt);
    return w.object();
}

JsonResult<CreateShareRequest> CreateShareRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    CreateShareRequest c;
    c.threadId = r.required<QString>("threadId");
    c.bookTitle = r.required<QString>("bookTitle");
    c.bookAuthor = r.optional<QString>("bookAuthor");
    c.title = r.required<QString>("title");
    c.locale = r.required<QString>("locale");
    // Each element is a ShareTurnDTO with required fields of its own.
    c.turns = r.required<QList<ShareTurnDTO>>("turns");
    return r.result(std::move(c));
}

QJsonObject CreateShareRequest::toJson() const
{
    JsonWriter w;
    w.write("threadId", threadId);
    w.write("bookTitle", bookTitle);
    w.write("bookAuthor", bookAuthor);
    w.write("title", title);
    w.write("locale", locale);
    w.write("turns", turns);
    return w.object();
}

JsonResult<ShareItem> ShareItem::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    ShareItem s;
    s.id = r.required<QString>("id");
    s.url = r.required<QString>("url");
    s.threadId = r.required<QString>("threadId");
    s.title = r.required<QString>("title");
    s.bookTitle = r.required<QString>("bookTitle");
    // The only field of a share that may be missing.
    s.turnCount = r.optional<qint64>("turnCount");
    s.createdAt = r.required<QString>("createdAt");
    s.updatedAt = r.required<QString>("updatedAt");
    return r.result(std::move(s));
}

QJsonObject ShareItem::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("url", url);
    w.write("threadId", threadId);
    w.write("title", title);
    w.write("bookTitle", bookTitle);
    w.write("turnCount", turnCount);
    w.write("createdAt", createdAt);
    w.write("updatedAt", updatedAt);
    return w.object();
}

// Each test can only refuse, so a link must pass them all. Ports are compared with 443 filled in:
// for an https service without an explicit port, a link naming 443 passes and one naming 8443 is
// refused. For an http service the link's port is not compared.
bool ShareItem::isServiceLink(const QString &url, const QUrl &serviceBase)
{
    const QUrl link(url, QUrl::StrictMode);
    if (!link.isValid() || link.scheme() != QLatin1String("https") || link.host().isEmpty())
        return false;
    // Refused even when the host matches, since text in front of the host can make an address read
    // like another one.
    if (!link.userInfo().isEmpty())
        return false;
    // The whole host must be equal apart from case, so a subdomain does not pass. As an empty link
    // host was refused above, a base without a host matches nothing.
    if (link.host().compare(serviceBase.host(), Qt::CaseInsensitive) != 0)
        return false;
    // A service reached over https publishes on its own origin; one reached
    // over plain http (a local service) still has to hand out https links.
    if (serviceBase.scheme() == QLatin1String("https") && link.port(443) != serviceBase.port(443))
        return false;
    return true;
}

} // namespace folivo
