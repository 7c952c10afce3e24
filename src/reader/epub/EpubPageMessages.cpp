/*
 * Turns what the reader page sends into checked values, holding no state between calls. The text
 * goes through body() first, and the object it gives is handed to the function for that message,
 * while screens() takes a script result and calls body() itself. Small helpers check the types and
 * ranges of numbers and text lists, so the functions mostly decide what a failed check means. A
 * bad required field refuses the whole message, and a bad optional one is dropped or replaced by a
 * default.
 */
#include "reader/epub/EpubPageMessages.h"

#include "discuss/engine/DiscussContext.h"
#include "platform/TextCount.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace folivo::EpubPageMessages {

namespace {

// JSON numbers arrive as doubles, so 3.0 gives 3 while 3.5 and the text "3" give nothing. The
// range check must come before the cast, since converting a double that does not fit an int is
// undefined.
std::optional<int> integer(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::abs(d) > 2147483647.0)
        return std::nullopt;
    return int(d);
}

double numberOrZero(const QJsonValue &v)
{
    return v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : 0.0;
}

// A selection's rectangle is in CSS pixels of the viewport; a page may still
// report anything, and the pill is placed from it in whole pixels.
constexpr double rectBound = 1 << 20;

// The value is made finite before the clamp, because NaN would pass through std::clamp unchanged.
// A missing field counts as 0.
double boundedNumber(const QJsonValue &v, double low)
{
    return std::clamp(numberOrZero(v), low, rectBound);
}

// All or nothing: one item that is not text refuses the list. An empty array gives an empty list,
// which callers can tell from a refusal.
std::optional<QStringList> textList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

} // namespace

QStringList names()
{
    return { QStringLiteral("visible"),
             QStringLiteral("selection"),
             QStringLiteral("selectionCleared"),
             QStringLiteral("openExternal"),
             QStringLiteral("ready"),
             QStringLiteral("painted"),
             QStringLiteral("pageProgress"),
             QStringLiteral("hoverZone"),
             QStringLiteral("toggleChrome"),
             QStringLiteral("layoutTrace") };
}

std::optional<QJsonObject> body(const QString &jsonText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(jsonText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<PageProgress> pageProgress(const QJsonObject &body)
{
    const auto current = integer(body.value(u"currentPage"));
    const auto total = integer(body.value(u"totalPages"));
    const auto remaining = integer(body.value(u"remainingChapterPages"));
    if (!current || !total || !remaining)
        return std::nullopt;
    PageProgress p { *current, *total, *remaining, std::nullopt, std::nullopt };
    const QJsonValue chapters = body.value(u"chapters");
    if (chapters.isArray()) {
        const QJsonArray list = chapters.toArray();
        // One item that is not an object drops the whole list, but an object with a bad id or
        // start is only skipped below. An empty array passes, so the chapters are then present and
        // empty.
        bool allDictionaries = true;
        for (const QJsonValue &item : list)
            allDictionaries = allDictionaries && item.isObject();
        if (allDictionaries) {
            QList<ChapterStart> starts;
            for (const QJsonValue &item : list) {
                const QJsonObject o = item.toObject();
                const auto start = integer(o.value(u"start"));
                if (o.value(u"id").isString() && start)
                    starts.append({ o.value(u"id").toString(), *start });
            }
            p.chapters = starts;
        }
    }
    const QJsonValue estimate = body.value(u"estimate");
    // An estimate is read only while the total is 0, and its page must lie within its pages: 5 of
    // 300 is kept, 301 of 300 is dropped. Dropping it leaves the rest of the report in use.
    if (p.totalPages == 0 && estimate.isObject()) {
        const auto page = integer(estimate.toObject().value(u"currentPage"));
        const auto pages = integer(estimate.toObject().value(u"totalPages"));
        if (page && pages && *pages >= 1 && *page >= 1 && *page <= *pages)
            p.estimate = PageEstimate { *page, *pages };
    }
    return p;
}

QStringList visibleUids(const QJsonObject &body)
{
    return textList(body.value(u"uids")).value_or(QStringList());
}

std::optional<VisibleAnchor> visibleAnchor(const QJsonObject &body)
{
    const QJsonValue anchor = body.value(u"anchor");
    if (!anchor.isObject())
        return std::nullopt;
    const QJsonValue uid = anchor.toObject().value(u"uid");
    const QJsonValue offset = anchor.toObject().value(u"offset");
    if (!uid.isString() || uid.toString().isEmpty() || !offset.isDouble())
        return std::nullopt;
    const double value = offset.toDouble();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. A
    // fraction passes and is cut below: 12.7 gives 12.
    if (!(value >= 0 && value <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return VisibleAnchor { uid.toString(), qint64(value) };
}

bool followedLink(const QJsonObject &body) { return body.value(u"link").toBool(false); }

std::optional<bool> hoverZone(const QJsonObject &body)
{
    // A missing or mistyped flag gives nothing rather than false, so it cannot be taken for the
    // pointer state the page reports with false.
    const QJsonValue active = body.value(u"active");
    if (!active.isBool())
        return std::nullopt;
    return active.toBool();
}

bool turnsRightToLeft(const QJsonObject &body) { return body.value(u"rightToLeft").toBool(false); }

std::optional<Selection> selection(const QJsonObject &body)
{
    // An empty list of uids is accepted here; only a missing or malformed one refuses the
    // selection.
    const auto uids = textList(body.value(u"uids"));
    const QJsonValue text = body.value(u"text");
    const QJsonValue rect = body.value(u"rect");
    if (!uids || !text.isString() || !rect.isObject())
        return std::nullopt;
    // The quote goes into a discussion request, which carries no more of the
    // book than its text limit; a cluster is at most a few units, so the
    // trimmed text is cut from a bounded piece of what the page sent.
    constexpr int limit = DiscussContext::textLimit;
    QString trimmed = QStringView(text.toString()).left(qsizetype(limit) * 8).trimmed().toString();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The size counts UTF-16 units, and a grapheme takes at least one, so text within the limit by
    // size needs no grapheme count.
    if (trimmed.size() > limit)
        trimmed = TextCount::prefixGraphemes(trimmed, limit);
    // Positions may be negative, sizes may not: an x of -5 stays -5, a w of -5 becomes 0.
    auto rectOf = [](const QJsonObject &r) {
        return QRectF(boundedNumber(r.value(u"x"), -rectBound),
                      boundedNumber(r.value(u"y"), -rectBound), boundedNumber(r.value(u"w"), 0),
                      boundedNumber(r.value(u"h"), 0));
    };
    Selection out { *uids, trimmed, rectOf(rect.toObject()), {} };
    // A missing list reads as an empty array and leaves no lines. Items that are not objects are
    // skipped and do not count towards the 64.
    for (const QJsonValue &line : body.value(u"lines").toArray()) {
        if (out.lines.size() >= 64)
            break;
        if (line.isObject())
            out.lines.append(rectOf(line.toObject()));
    }
    return out;
}

std::optional<QUrl> externalUrl(const QJsonObject &body)
{
    const QJsonValue href = body.value(u"href");
    if (!href.isString())
        return std::nullopt;
    const QUrl url(href.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A relative address such as "notes.html" can be a valid QUrl, but its scheme is empty, so it
    // is refused here.
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return std::nullopt;
    return url;
}

std::optional<ReflowScreensSnapshot> screens(const QVariant &result)
{
    // A script that threw gives an invalid value, which is stopped here.
    if (result.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto object = body(result.toString());
    if (!object)
        return std::nullopt;
    const QJsonValue paged = object->value(u"paged");
    const QJsonValue list = object->value(u"screens");
    if (!paged.isBool() || !list.isArray())
        return std::nullopt;
    ReflowScreensSnapshot snapshot;
    // Unlike the chapters of a progress report, one malformed screen refuses the whole snapshot,
    // so a partial list is not returned.
    for (const QJsonValue &item : list.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject o = item.toObject();
        const auto id = integer(o.value(u"id"));
        const auto uids = textList(o.value(u"uids"));
        if (!id || !uids || !o.value(u"preview").isString())
            return std::nullopt;
        snapshot.screens.append({ *id, *uids, o.value(u"preview").toString() });
    }
    const QJsonValue current = object->value(u"currentID");
    // An absent or null id leaves the snapshot's own default, while an id of another type refuses
    // the result.
    if (!current.isUndefined() && !current.isNull()) {
        const auto id = integer(current);
        if (!id)
            return std::nullopt;
        snapshot.currentID = *id;
    }
    if (!paged.toBool())
        return std::nullopt;
    return snapshot;
}

} // namespace folivo::EpubPageMessages
