/*
 * Turns chat turns and their quotes into JSON and back. Reading comes in two strengths: fromJson
 * leaves the verdict on the whole object to the JsonReader, while fromStoredJson insists on four
 * fields and drops other unreadable ones, naming them for a caller who passes a list. Both share
 * readId, and toJson writes the same keys they read, so a new field has to be added in all three
 * places.
 */
#include "discuss/engine/UiTurn.h"
#include "platform/Json.h"

namespace folivo {

namespace {

std::optional<QUuid> uuidFrom(const QString &text)
{
    // The canonical 36-character form only, in either case.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString returns the null UUID for unreadable text, but the all-zero UUID is also a valid
    // value, so the text itself tells the two apart.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// Reads "id" as a UUID into `turn`; false (with the error in `reader`) when not one.
void readId(JsonReader &reader, UiTurn &turn)
{
    const QString text = reader.required<QString>("id");
    if (!reader.ok())
        return;
    if (const auto id = uuidFrom(text))
        turn.id = *id;
    else
        reader.fail("id", QStringLiteral("not a UUID: \"%1\"").arg(text));
}

} // namespace

JsonResult<UiQuote> UiQuote::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    UiQuote q;
    q.text = r.required<QString>("text");
    q.page = r.optional<qint64>("page");
    return r.result(std::move(q));
}

QJsonObject UiQuote::toJson() const
{
    JsonWriter w;
    w.write("text", text);
    w.write("page", page);
    return w.object();
}

// Gives each turn a fresh id and the current UTC time; the optional fields are left for the caller
// to fill.
UiTurn UiTurn::make(QString role, QString content, bool isThinking)
{
    UiTurn t;
    t.id = QUuid::createUuid();
    t.role = std::move(role);
    t.content = std::move(content);
    t.isThinking = isThinking;
    t.createdAt = QDateTime::currentDateTimeUtc();
    return t;
}

JsonResult<UiTurn> UiTurn::fromJson(const QJsonObject &obj, const QDateTime &now)
{
    JsonReader r(obj);
    UiTurn t;
    readId(r, t);
    t.role = r.required<QString>("role");
    t.content = r.required<QString>("content");
    t.isThinking = r.required<bool>("isThinking");
    t.meta = r.optional<DiscussMeta>("meta");
    // A turn without a time takes the caller's `now`, so the result does not depend on reading the
    // clock here.
    t.createdAt = r.optional<QDateTime>("createdAt").value_or(now);
    t.rating = r.optional<QString>("rating");
    t.webSearch = r.optional<bool>("webSearch");
    t.scope = r.optional<DiscussScope>("scope");
    t.anchor = r.optional<DiscussAnchor>("anchor");
    t.quote = r.optional<UiQuote>("quote");
    t.source = r.optional<QString>("source");
    t.failure = r.optional<QString>("failure");
    t.failureDetail = r.optional<QString>("failureDetail");
    return r.result(std::move(t));
}

JsonResult<UiTurn> UiTurn::fromStoredJson(const QJsonObject &obj, const QDateTime &now,
                                          QStringList *dropped)
{
    JsonReader r(obj);
    UiTurn t;
    readId(r, t);
    t.role = r.required<QString>("role");
    t.content = r.required<QString>("content");
    t.isThinking = r.required<bool>("isThinking");
    // Just the four fields above can reject the turn; from here on a bad value costs its own field
    // and the turn survives.
    if (!r.ok())
        return *r.error();

    const QJsonValue meta = obj.value(QLatin1String("meta"));
    if (meta.isObject()) {
        // meta is read by hand rather than through readLenient, because the keys dropped inside it
        // are passed up with a prefix: a lost key x is reported as "meta.x".
        QStringList metaDropped;
        JsonResult<DiscussMeta> decoded
            = DiscussMeta::fromStoredJson(meta.toObject(), &metaDropped);
        if (decoded)
            t.meta = std::move(decoded).value();
        if (dropped) {
            if (!decoded)
                dropped->append(QStringLiteral("meta"));
            for (const QString &key : std::as_const(metaDropped))
                dropped->append(QStringLiteral("meta.") + key);
        }
    } else if (!meta.isUndefined() && !meta.isNull() && dropped) {
        // An absent or null meta is normal and not reported; a value of another type, such as a
        // string or number, is.
        dropped->append(QStringLiteral("meta"));
    }
    t.createdAt = readLenient<QDateTime>(obj, "createdAt", dropped).value_or(now);
    t.rating = readLenient<QString>(obj, "rating", dropped);
    t.webSearch = readLenient<bool>(obj, "webSearch", dropped);
    t.scope = readLenient<DiscussScope>(obj, "scope", dropped);
    t.anchor = readLenient<DiscussAnchor>(obj, "anchor", dropped);
    t.quote = readLenient<UiQuote>(obj, "quote", dropped);
    t.source = readLenient<QString>(obj, "source", dropped);
    t.failure = readLenient<QString>(obj, "failure", dropped);
    t.failureDetail = readLenient<QString>(obj, "failureDetail", dropped);
    return t;
}

QJsonObject UiTurn::toJson() const
{
    JsonWriter w;
    w.write("id", idText(id));
    w.write("role", role);
    w.write("content", content);
    w.write("isThinking", isThinking);
    w.write("meta", meta);
    w.write("createdAt", createdAt);
    w.write("rating", rating);
    w.write("webSearch", webSearch);
    w.write("scope", scope);
    w.write("anchor", anchor);
    w.write("quote", quote);
    w.write("source", source);
    w.write("failure", failure);
    w.write("failureDetail", failureDetail);
    return w.object();
}

// The written form is upper case without braces, 36 characters long; uuidFrom accepts that length
// in either case, so it reads back.
QString UiTurn::idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// An empty role matches on the id alone; -1 means not found.
qsizetype UiTurn::indexIn(const QList<UiTurn> &turns, const QUuid &id, const QString &role)
{
    for (qsizetype i = 0; i < turns.size(); ++i) {
        if (turns[i].id == id && (role.isEmpty() || turns[i].role == role))
            return i;
    }
    return -1;
}

} // namespace folivo
