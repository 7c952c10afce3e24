/*
 * Converts the bodies of the requests made beside the answer stream, and the replies to two of
 * them, to and from JSON. Each type stands alone except the tool result, which nests one record
 * per query. Reading fails when a required key is missing or has the wrong type, while optional
 * keys may be absent. The key strings are repeated in each reader and writer pair and must stay
 * equal for a record to survive the round trip.
 */
#include "discuss/engine/DiscussSideRequests.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<MessageFeedbackRequest> MessageFeedbackRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    MessageFeedbackRequest m;
    m.turnId = r.required<QString>("turnId");
    m.bookId = r.required<QString>("bookId");
    // Read as plain text: a value other than the two named in the header is not turned away here.
    m.rating = r.required<QString>("rating");
    m.reasons = r.optional<QList<QString>>("reasons");
    m.comment = r.optional<QString>("comment");
    m.answerSnapshot = r.optional<QString>("answerSnapshot");
    return r.result(std::move(m));
}

QJsonObject MessageFeedbackRequest::toJson() const
{
    JsonWriter w;
    w.write("turnId", turnId);
    w.write("bookId", bookId);
    w.write("rating", rating);
    // Absent reasons leave the key out, and a present but empty list is written as such. The test
    // also has to come before the dereference.
    if (reasons)
        w.write("reasons", QList<QString>(*reasons));
    w.write("comment", comment);
    w.write("answerSnapshot", answerSnapshot);
    return w.object();
}

JsonResult<TitleRequest> TitleRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    TitleRequest t;
    // Only the question is needed to ask for a title; the answer and the two titles add context
    // when known.
    t.question = r.required<QString>("question");
    t.answer = r.optional<QString>("answer");
    t.bookTitle = r.optional<QString>("bookTitle");
    t.chapterTitle = r.optional<QString>("chapterTitle");
    return r.result(std::move(t));
}

QJsonObject TitleRequest::toJson() const
{
    JsonWriter w;
    w.write("question", question);
    w.write("answer", answer);
    w.write("bookTitle", bookTitle);
    w.write("chapterTitle", chapterTitle);
    return w.object();
}

JsonResult<TitleResponse> TitleResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    TitleResponse t;
    t.title = r.required<QString>("title");
    return r.result(std::move(t));
}

QJsonObject TitleResponse::toJson() const
{
    JsonWriter w;
    w.write("title", title);
    return w.object();
}

JsonResult<StartersRequest> StartersRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    StartersRequest s;
    s.bookTitle = r.optional<QString>("bookTitle");
    s.chapterTitle = r.optional<QString>("chapterTitle");
    // The excerpt and the interface language are required, while the book and chapter titles may
    // be unknown.
    s.excerpt = r.required<QString>("excerpt");
    s.uiLanguage = r.required<QString>("uiLanguage");
    return r.result(std::move(s));
}

QJsonObject StartersRequest::toJson() const
{
    JsonWriter w;
    w.write("bookTitle", bookTitle);
    w.write("chapterTitle", chapterTitle);
    w.write("excerpt", excerpt);
    w.write("uiLanguage", uiLanguage);
    return w.object();
}

JsonResult<StartersResponse> StartersResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    StartersResponse s;
    // The key must be there, but the list may be empty, so callers have to be ready for a
    // successful reply without questions.
    s.questions = r.required<QList<QString>>("questions");
    return r.result(std::move(s));
}

QJsonObject StartersResponse::toJson() const
{
    JsonWriter w;
    w.write("questions", QList<QString>(questions));
    return w.object();
}

JsonResult<DiscussToolQueryResult> DiscussToolQueryResult::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussToolQueryResult q;
    q.query = r.required<QString>("query");
    q.result = r.required<QString>("result");
    // Required, so the member's default of 0 does not stand in for a missing count; zero hits must
    // be stated.
    q.hits = r.required<qint64>("hits");
    return r.result(std::move(q));
}

QJsonObject DiscussToolQueryResult::toJson() const
{
    JsonWriter w;
    w.write("query", query);
    w.write("result", result);
    w.write("hits", hits);
    return w.object();
}

JsonResult<ToolResultDTO> ToolResultDTO::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    ToolResultDTO t;
    // Carries a call id, as DiscussToolRequest does, so a result can be matched to the request it
    // answers.
    t.callId = r.required<QString>("callId");
    t.result = r.required<QString>("result");
    // Absent perQuery differs from an empty list. The overall result text is required in either
    // case.
    t.perQuery = r.optional<QList<DiscussToolQueryResult>>("perQuery");
    t.timedOut = r.optional<bool>("timedOut");
    return r.result(std::move(t));
}

QJsonObject ToolResultDTO::toJson() const
{
    JsonWriter w;
    w.write("callId", callId);
    w.write("result", result);
    w.write("perQuery", perQuery);
    w.write("timedOut", timedOut);
    return w.object();
}

JsonResult<DiscussImageResultDTO> DiscussImageResultDTO::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussImageResultDTO d;
    d.callId = r.required<QString>("callId");
    // The image stays base64 text in both directions; nothing here decodes it or compares it with
    // the MIME type.
    d.imageBase64 = r.required<QString>("imageBase64");
    d.mimeType = r.required<QString>("mimeType");
    return r.result(std::move(d));
}

QJsonObject DiscussImageResultDTO::toJson() const
{
    JsonWriter w;
    w.write("callId", callId);
    w.write("imageBase64", imageBase64);
    w.write("mimeType", mimeType);
    return w.object();
}

} // namespace folivo
