/*
 * Reads and writes a discussion thread with its turns, and builds the caption naming its source.
 * The strict reader stops at the first bad turn, while the reader for stored threads keeps what it
 * can and lists the paths of what it left out. Only the id is required in both. The caller passes
 * in the current time, which serves as the fallback date of the thread and is handed on to its
 * turns.
 */
#include "discuss/engine/DiscussThread.h"
#include "platform/Json.h"

#include <QLocale>
#include <QRegularExpression>

namespace folivo {

namespace {

// Each call uses a new reader, so a bad value in one field does not mark the next one as failed.
// `dropped` may be null when the caller does not want the list.
template <typename T>
std::optional<T> lenientField(const QJsonObject &obj, const char *key, QStringList *dropped)
{
    JsonReader r(obj);
    std::optional<T> value = r.optional<T>(key);
    if (!r.ok() && dropped)
        dropped->append(QString::fromLatin1(key));
    return value;
}

} // namespace

JsonResult<DiscussThread> DiscussThread::fromJson(const QJsonObject &obj, const QDateTime &now)
{
    const QDateTime &moment = now;
    JsonReader r(obj);
    DiscussThread t;
    t.id = r.required<QString>("id");
    t.title = r.optional<QString>("title").value_or(QString());
    t.updatedAt = r.optional<QDateTime>("updatedAt").value_or(moment);
    t.startAnchorPage = r.optional<qint64>("startAnchorPage");
    t.unread = r.optional<bool>("unread").value_or(false);
    t.source = r.optional<QString>("source");
    t.sourceDay = r.optional<QString>("sourceDay");
    // Taken as a raw array, because UiTurn::fromJson needs the current time as well as the object.
    const std::optional<QJsonArray> turns = r.optional<QJsonArray>("turns");
    // Errors of the thread's own fields are returned before any turn is looked at.
    if (!r.ok())
        return *r.error();
    if (turns) {
        for (qsizetype i = 0; i < turns->size(); ++i) {
            const QJsonValue value = turns->at(i);
            // The error path is built from the inside out, first the index and then the key, so
            // the third turn is reported as index 2 under "turns".
            if (!value.isObject())
                return JsonError::typeMismatch(value, "an object").underIndex(i).underKey(u"turns");
            JsonResult<UiTurn> turn = UiTurn::fromJson(value.toObject(), moment);
            if (!turn)
                return turn.error().underIndex(i).underKey(u"turns");
            t.turns.append(std::move(turn).value());
        }
    }
    return t;
}

JsonResult<DiscussThread> DiscussThread::fromStoredJson(const QJsonObject &obj,
                                                        const QDateTime &now, QStringList *dropped)
{
    const QDateTime &moment = now;
    JsonReader r(obj);
    DiscussThread t;
    t.id = r.required<QString>("id");
    if (!r.ok())
        return *r.error();
    t.title = lenientField<QString>(obj, "title", dropped).value_or(QString());
    t.updatedAt = lenientField<QDateTime>(obj, "updatedAt", dropped).value_or(moment);
    t.startAnchorPage = lenientField<qint64>(obj, "startAnchorPage", dropped);
    t.unread = lenientField<bool>(obj, "unread", dropped).value_or(false);
    t.source = lenientField<QString>(obj, "source", dropped);
    t.sourceDay = lenientField<QString>(obj, "sourceDay", dropped);

    // Read without the reader, so a value of the wrong type costs only the turns and not the
    // thread.
    const QJsonValue turns = obj.value(QLatin1String("turns"));
    if (turns.isArray()) {
        const QJsonArray array = turns.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Indexes are those of the stored array, not of the turns kept: if entry 1 is skipped,
            // the next is still "turns[2]".
            const QString where = QStringLiteral("turns[%1]").arg(i);
            const QJsonValue value = array.at(i);
            if (!value.isObject()) {
                if (dropped)
                    dropped->append(where);
                continue;
            }
            // Collected apart, so that each name can be given its turn's path, as in
            // "turns[2].name". When the turn itself fails, only "turns[2]" is listed and these
            // names are discarded.
            QStringList droppedFields;
            JsonResult<UiTurn> turn
                = UiTurn::fromStoredJson(value.toObject(), moment, &droppedFields);
            if (!turn) {
                if (dropped)
                    dropped->append(where);
                continue;
            }
            if (dropped) {
                for (const QString &field : std::as_const(droppedFields))
                    dropped->append(where + QLatin1Char('.') + field);
            }
            t.turns.append(std::move(turn).value());
        }
    } else if (!turns.isUndefined() && !turns.isNull() && dropped) {
        // A missing or null value simply means no turns and is not reported; any other type that
        // is not an array is.
        dropped->append(QStringLiteral("turns"));
    }
    return t;
}

// Defaults filled in while reading are written as real values: a thread read without a date keeps
// the time of that reading from then on.
QJsonObject DiscussThread::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("title", title);
    w.write("turns", turns);
    w.write("updatedAt", updatedAt);
    w.write("startAnchorPage", startAnchorPage);
    w.write("unread", unread);
    w.write("source", source);
    w.write("sourceDay", sourceDay);
    return w.object();
}

QDate DiscussThread::parseSourceDay(const QString &text)
{
    // The fixed "yyyy-MM-dd" pattern: four-digit year, two-digit month and day.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern checks only the shape. A month of 13 passes it, and fromString then returns an
    // invalid date, so callers must test isValid().
    if (!pattern.match(text).hasMatch())
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// Falls back in steps: without a source the title is used, and a source whose day is missing or
// unreadable is named without a date.
QString DiscussThread::sourceCaption() const
{
    if (!source || source->isEmpty())
        return title;
    if (sourceDay) {
        const QDate day = parseSourceDay(*sourceDay);
        if (day.isValid()) {
            const QLocale locale;
            const QString format = locale.language() == QLocale::Chinese ? QStringLiteral("M月d日")
                                                                         : QStringLiteral("MMM d");
            // Both values go into a single arg() call, so a source name that contains "%2" is not
            // itself replaced.
            return tr("From %1 · %2").arg(*source, locale.toString(day, format));
        }
    }
    return tr("From %1").arg(*source);
}

} // namespace folivo
