#pragma once

#include "discuss/engine/DiscussMeta.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussScope.h"
#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace folivo {

// A passage of the book quoted with a question.
struct UiQuote
{
    QString text;
    std::optional<qint64> page; // PDF books only

    static JsonResult<UiQuote> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const UiQuote &, const UiQuote &) = default;
};

// One question ("user") or answer ("assistant") of a discussion thread.
struct UiTurn
{
    QUuid id;
    QString role;
    QString content;
    bool isThinking = false;
    std::optional<DiscussMeta> meta;
    QDateTime createdAt;
    std::optional<QString> rating; // "up" or "down"
    std::optional<bool> webSearch;
    std::optional<DiscussScope> scope;
    std::optional<DiscussAnchor> anchor;
    std::optional<UiQuote> quote;
    std::optional<QString> source;
    // Why an answer did not finish (one of the failure kinds below), kept
    // with the turn so the thread shows it again after a restart; the
    // service's own words for it, when it gave any.
    std::optional<QString> failure;
    std::optional<QString> failureDetail;

    // The service could not be reached, or refused the question before any
    // answer came.
    static inline const QString unreachableFailure = QStringLiteral("unreachable");
    // The answer broke off (the connection dropped or went silent) before it
    // was whole.
    static inline const QString interruptedFailure = QStringLiteral("interrupted");
    // The service said it is unavailable.
    static inline const QString unavailableFailure = QStringLiteral("unavailable");
    // The service answered with an error of its own (`failureDetail`).
    static inline const QString serviceFailure = QStringLiteral("service");

    // A new turn with a fresh random id, made now.
    static UiTurn make(QString role, QString content, bool isThinking = false);

    // A missing "createdAt" gives `now`.
    static JsonResult<UiTurn> fromJson(const QJsonObject &obj, const QDateTime &now);
    // For stored turns: the keys a turn needs ("id", "role", "content",
    // "isThinking") must be right, but an optional field that does not decode
    // (an unknown scope from a newer service, a damaged anchor) is dropped
    // and its key appended to `dropped`, instead of failing the turn.
    static JsonResult<UiTurn> fromStoredJson(const QJsonObject &obj, const QDateTime &now,
                                             QStringList *dropped);
    QJsonObject toJson() const;

    // The id's canonical text: 36 characters, upper-case hexadecimal digits.
    static QString idText(const QUuid &id);
    // Where the turn `id` is in `turns` (of `role`, when one is given); -1 if absent.
    static qsizetype indexIn(const QList<UiTurn> &turns, const QUuid &id, const QString &role = {});
    friend bool operator==(const UiTurn &, const UiTurn &) = default;
};

// Written like any record; read only through fromJson with the time a
// missing date takes, so no generic reading of a turn (a list, an optional)
// can fall back on a clock of its own.
template <> struct JsonCodec<UiTurn>
{
    static QJsonValue encode(const UiTurn &value) { return value.toJson(); }
};

} // namespace folivo
