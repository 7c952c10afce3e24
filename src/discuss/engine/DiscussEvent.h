/*
 * Carries one event of an answer stream as a kind plus the payload that goes with it. The static
 * factories are the way to build one, since the constructors that take a payload are private; this
 * keeps kind and payload matched. Readers check kind() first and then call the accessor for it.
 */
#pragma once

#include "discuss/engine/DiscussSSEFrame.h"

#include <QMetaType>
#include <QString>

#include <variant>

namespace folivo {

// One event of an answer stream; in memory only.
class DiscussEvent
{
public:
    enum class Kind { Token, Meta, Error, ToolRequest, Progress, Done };

    // An empty payload for Done. It needs its own equality because the variant's comparison
    // requires one of each alternative.
    struct DoneTag
    {
        friend bool operator==(const DoneTag &, const DoneTag &) = default;
    };

    // A default-constructed event is Done, so a placeholder event reads as the end of the stream.
    DiscussEvent()
        : m_value(DoneTag {})
    {
    }
    static DiscussEvent token(QString text) { return DiscussEvent(Kind::Token, std::move(text)); }
    static DiscussEvent error(QString text) { return DiscussEvent(Kind::Error, std::move(text)); }
    static DiscussEvent meta(DiscussMeta meta) { return DiscussEvent(std::move(meta)); }
    static DiscussEvent toolRequest(DiscussToolRequest request)
    {
        return DiscussEvent(std::move(request));
    }
    static DiscussEvent progress(DiscussProgress progress)
    {
        return DiscussEvent(std::move(progress));
    }
    static DiscussEvent done() { return DiscussEvent(); }

    Kind kind() const { return m_kind; }
    bool isDone() const { return m_kind == Kind::Done; }
    // Token and Error: the text; empty otherwise.
    QString text() const
    {
        // get_if gives null when another payload is held, so text() can be called for any kind.
        const QString *s = std::get_if<QString>(&m_value);
        return s ? *s : QString();
    }
    // Only for the matching kind.
    const DiscussMeta &meta() const { return std::get<DiscussMeta>(m_value); }
    // std::get throws std::bad_variant_access if the event holds another payload.
    const DiscussToolRequest &toolRequest() const { return std::get<DiscussToolRequest>(m_value); }
    const DiscussProgress &progress() const { return std::get<DiscussProgress>(m_value); }

    friend bool operator==(const DiscussEvent &a, const DiscussEvent &b)
    {
        // The kind must be compared too: a token and an error with the same text hold equal
        // variants.
        return a.m_kind == b.m_kind && a.m_value == b.m_value;
    }

private:
    DiscussEvent(Kind kind, QString text)
        : m_kind(kind)
        , m_value(std::move(text))
    {
    }
    explicit DiscussEvent(DiscussMeta meta)
        : m_kind(Kind::Meta)
        , m_value(std::move(meta))
    {
    }
    explicit DiscussEvent(DiscussToolRequest request)
        : m_kind(Kind::ToolRequest)
        , m_value(std::move(request))
    {
    }
    explicit DiscussEvent(DiscussProgress progress)
        : m_kind(Kind::Progress)
        , m_value(std::move(progress))
    {
    }

    Kind m_kind = Kind::Done;
    std::variant<DoneTag, QString, DiscussMeta, DiscussToolRequest, DiscussProgress> m_value;
};

} // namespace folivo

Q_DECLARE_METATYPE(folivo::DiscussEvent)
