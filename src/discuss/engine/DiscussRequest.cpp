/*
 * Converts a question for the discussion service, with its anchor, selection and earlier turns, to
 * and from JSON. The request is a tree: it reads and writes the anchor and the history through
 * their own types, and the anchor does the same with the selection. Each reader collects its
 * fields first and lets result() decide between the filled record and an error, so callers get no
 * half-read request.
 */
#include "discuss/engine/DiscussRequest.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<DiscussTurn> DiscussTurn::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussTurn t;
    t.role = r.required<QString>("role");
    t.content = r.required<QString>("content");
    return r.result(std::move(t));
}

QJsonObject DiscussTurn::toJson() const
{
    JsonWriter w;
    w.write("role", role);
    w.write("content", content);
    return w.object();
}

JsonResult<DiscussSelection> DiscussSelection::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussSelection s;
    s.uids = r.required<QList<QString>>("uids");
    s.text = r.required<QString>("text");
    return r.result(std::move(s));
}

QJsonObject DiscussSelection::toJson() const
{
    JsonWriter w;
    // Passed as QList<QString>, the same list type fromJson asks for, so order and duplicates come
    // back as they were.
    w.write("uids", QList<QString>(uids));
    w.write("text", text);
    return w.object();
}

JsonResult<DiscussAnchor> DiscussAnchor::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussAnchor a;
    // Required, unlike the other anchor fields: an anchor without pages still needs an empty list
    // under this key, or it cannot be read back.
    a.pageUids = r.required<QList<QString>>("pageUids");
    a.pdfPage = r.optional<qint64>("pdfPage");
    a.pdfPages = r.optional<QList<qint64>>("pdfPages");
    a.selection = r.optional<DiscussSelection>("selection");
    a.attachedPages = r.optional<bool>("attachedPages");
    return r.result(std::move(a));
}

QJsonObject DiscussAnchor::toJson() const
{
    JsonWriter w;
    w.write("pageUids", QList<QString>(pageUids));
    w.write("pdfPage", pdfPage);
    w.write("pdfPages", pdfPages);
    w.write("selection", selection);
    w.write("attachedPages", attachedPages);
    return w.object();
}

JsonResult<DiscussRequest> DiscussRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussRequest q;
    q.bookId = r.required<QString>("bookId");
    // The struct's default of BookSource::User does not stand in for a missing key; a body without
    // a source is refused.
    q.source = r.required<BookSource>("source");
    q.anchor = r.required<DiscussAnchor>("anchor");
    q.question = r.required<QString>("question");
    q.responseLanguage = r.optional<QString>("responseLanguage");
    q.sessionId = r.optional<QString>("sessionId");
    // An absent history and an empty list stay two different values, and operator== tells them
    // apart.
    q.history = r.optional<QList<DiscussTurn>>("history");
    q.loadedChapterText = r.optional<QString>("loadedChapterText");
    // The optional flags have three states: true, false and not stated. Reading them with a
    // default of false would lose the last one.
    q.supportsToolRoundtrip = r.optional<bool>("supportsToolRoundtrip");
    q.supportsMultiQuery = r.optional<bool>("supportsMultiQuery");
    q.bookTitle = r.optional<QString>("bookTitle");
    q.extend = r.optional<bool>("extend");
    q.web = r.optional<bool>("web");
    return r.result(std::move(q));
}

QJsonObject DiscussRequest::toJson() const
{
    JsonWriter w;
    w.write("bookId", bookId);
    w.write("source", source);
    w.write("anchor", anchor);
    w.write("question", question);
    w.write("responseLanguage", responseLanguage);
    w.write("sessionId", sessionId);
    w.write("history", history);
    w.write("loadedChapterText", loadedChapterText);
    w.write("supportsToolRoundtrip", supportsToolRoundtrip);
    w.write("supportsMultiQuery", supportsMultiQuery);
    w.write("bookTitle", bookTitle);
    w.write("extend", extend);
    w.write("web", web);
    return w.object();
}

} // namespace folivo
