/*
 * Converts text units and their kinds to and from JSON, and builds the uid of a page's unit.
 */
#include "service/Unit.h"
#include "platform/Json.h"

namespace folivo {

QString unitKindToString(UnitKind kind)
{
    switch (kind) {
    case UnitKind::Para:
        // Leaves the switch for the return below, so a value outside the enum also gives "para".
        break;
    case UnitKind::Sentence:
        return QStringLiteral("sentence");
    case UnitKind::Head:
        return QStringLiteral("head");
    }
    return QStringLiteral("para");
}

std::optional<UnitKind> unitKindFromString(QStringView text)
{
    if (text == u"para")
        return UnitKind::Para;
    if (text == u"sentence")
        return UnitKind::Sentence;
    if (text == u"head")
        return UnitKind::Head;
    return std::nullopt;
}

QString Unit::pageUnitUid(const QString &bookId, qint64 page)
{
    // Four digits is a minimum, not a limit: page 7 gives "-p0007", page 12345 gives "-p12345".
    // The arg() call applies to the number alone, so a "%1" inside a book id stays as it is.
    return bookId + QStringLiteral("-p") + QStringLiteral("%1").arg(page, 4, 10, QLatin1Char('0'));
}

JsonResult<Unit> Unit::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Unit u;
    u.uid = r.required<QString>("uid");
    // A unit read without a book id is written back with an empty one, so the key appears in the
    // output of toJson().
    u.bookId = r.optional<QString>("bookId").value_or(QString());
    u.chapterId = r.required<QString>("chapterId");
    u.order = r.required<qint64>("order");
    u.kind = r.required<UnitKind>("kind");
    u.text = r.required<QString>("text");
    return r.result(std::move(u));
}

QJsonObject Unit::toJson() const
{
    JsonWriter w;
    w.write("uid", uid);
    w.write("bookId", bookId);
    w.write("chapterId", chapterId);
    w.write("order", order);
    w.write("kind", kind);
    w.write("text", text);
    return w.object();
}

} // namespace folivo
