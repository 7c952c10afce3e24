#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"

#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace folivo {

// The messages the reader page posts, read field by field: a message whose
// required field is missing or of another type gives nothing (it is ignored
// without a reply).
namespace EpubPageMessages {

// The ten names, in the order the host registers them.
QStringList names();

// The body of a message as a dictionary; none when it is not one.
std::optional<QJsonObject> body(const QString &jsonText);

struct ChapterStart
{
    QString id;
    int start = 0;

    friend bool operator==(const ChapterStart &, const ChapterStart &) = default;
};

// The book's page and total while its pages are counted, from the shown
// chapter's own count and the others' text: shown marked as an estimate.
struct PageEstimate
{
    int currentPage = 0;
    int totalPages = 0;

    friend bool operator==(const PageEstimate &, const PageEstimate &) = default;
};

struct PageProgress
{
    int currentPage = 0;
    int totalPages = 0;
    int remainingChapterPages = 0;
    // Present only when the page's counts changed since its last report.
    std::optional<QList<ChapterStart>> chapters;
    // Present only while the pages are counted (a total of 0).
    std::optional<PageEstimate> estimate;
};

std::optional<PageProgress> pageProgress(const QJsonObject &body);
// `uids`; a missing or malformed list counts as empty.
QStringList visibleUids(const QJsonObject &body);
// `anchor` of a `visible` report: the unit that begins the page shown and its
// first character shown there; none when absent or malformed.
struct VisibleAnchor
{
    QString uid;
    qint64 offset = 0;
};
std::optional<VisibleAnchor> visibleAnchor(const QJsonObject &body);
// `link` true: the report follows a link inside the book the person clicked.
bool followedLink(const QJsonObject &body);
std::optional<bool> hoverZone(const QJsonObject &body);
// Whether the book of a `ready` page turns its pages right to left (anything
// but `rightToLeft` true: left to right).
bool turnsRightToLeft(const QJsonObject &body);

struct Selection
{
    QStringList uids;
    QString text; // trimmed, never empty, within the discussion's text limit
    QRectF rect; // CSS pixels of the viewport, within +-2^20, never negative in size
    // The selection's line boxes on screen (at most 64), bounded as `rect`.
    QList<QRectF> lines;
};
std::optional<Selection> selection(const QJsonObject &body);

// The address to open for an `openExternal`: http, https and mailto only
// (the scheme compared in lower case).
std::optional<QUrl> externalUrl(const QJsonObject &body);

// The screens call's result: a JSON text of {paged, currentID?, screens}.
// Nothing for any other result, a text that does not decode, or paged false.
std::optional<ReflowScreensSnapshot> screens(const QVariant &result);

} // namespace EpubPageMessages

} // namespace folivo
