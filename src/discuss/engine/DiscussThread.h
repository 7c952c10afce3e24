#pragma once

#include "discuss/engine/UiTurn.h"
#include "platform/JsonFwd.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// One conversation about a book: a title and its turns, question then answer.
struct DiscussThread
{
    Q_DECLARE_TR_FUNCTIONS(DiscussThread)

public:
    QString id; // threads made here: a fresh UUID's canonical text
    QString title;
    QList<UiTurn> turns;
    QDateTime updatedAt;
    std::optional<qint64> startAnchorPage;
    bool unread = false;
    std::optional<QString> source; // the place a received thread came from
    std::optional<QString> sourceDay; // "yyyy-MM-dd"

    // Missing "turns", "title", "unread" give empty values, a missing
    // "updatedAt" gives `now`; one turn
    // that fails fails the thread.
    static JsonResult<DiscussThread> fromJson(const QJsonObject &obj, const QDateTime &now);
    // For stored threads: "id" must be a string; every other value that does
    // not decode is dropped, a turn that fails is skipped, and what was left
    // out is noted in `dropped` ("turns[2]", "turns[0].scope", "title").
    static JsonResult<DiscussThread> fromStoredJson(const QJsonObject &obj, const QDateTime &now,
                                                    QStringList *dropped);
    QJsonObject toJson() const;

    // The caption of the thread in the history list: the title, or where it
    // came from ("From %1 · %2" with its day, "From %1" without).
    QString sourceCaption() const;
    // "yyyy-MM-dd" in UTC, or an invalid date.
    static QDate parseSourceDay(const QString &text);

    friend bool operator==(const DiscussThread &, const DiscussThread &) = default;
};

// Written like any record; read only through fromJson with the time a
// missing date takes, so no generic reading of a thread (a list, an optional)
// can fall back on a clock of its own.
template <> struct JsonCodec<DiscussThread>
{
    static QJsonValue encode(const DiscussThread &value) { return value.toJson(); }
};

} // namespace folivo
