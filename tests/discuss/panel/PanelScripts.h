#pragma once

// Scripted answers of the service double for the discussion panel's tests.

#include "DiscussRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace folivo::PanelScripts {

using Step = DiscussAnswerStep;

// The answer's metadata frame: its source, its turn id on the service, and
// optionally its hit count and web sources.
inline Step meta(const QString &turnId, const QString &sourceTag = QStringLiteral("book"),
                 std::optional<int> hitCount = std::nullopt, const QJsonArray &webSources = {})
{
    QJsonObject m { { QStringLiteral("sourceTag"), sourceTag },
                    { QStringLiteral("turnId"), turnId } };
    if (hitCount)
        m.insert(QStringLiteral("hitCount"), *hitCount);
    if (!webSources.isEmpty())
        m.insert(QStringLiteral("webSources"), webSources);
    return Step::frame({ { QStringLiteral("meta"), m } });
}

inline Step progress(const QString &kind, const QString &detail = {}, int delayMs = 0)
{
    QJsonObject p { { QStringLiteral("kind"), kind } };
    if (!detail.isEmpty())
        p.insert(QStringLiteral("detail"), detail);
    return Step::frame({ { QStringLiteral("progress"), p } }, delayMs);
}

// A finished answer of the given tokens, each after `delayMs`.
inline DiscussAnswerScript answer(const QStringList &tokens, const QString &turnId, int delayMs = 0)
{
    DiscussAnswerScript script { meta(turnId) };
    for (const QString &t : tokens)
        script.append(Step::token(t, delayMs));
    script.append(Step::done());
    return script;
}

} // namespace folivo::PanelScripts
