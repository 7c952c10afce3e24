/*
 * Passes one span's tags and end state on to the crash reporter client.
 */
#include "telemetry/PerfSpan.h"

namespace folivo {

PerfSpan::PerfSpan(QPointer<CrashReporterClient> client,
                   std::shared_ptr<CrashReporterClient::Span> span)
    : m_client(std::move(client))
    , m_span(std::move(span))
{
}

void PerfSpan::setTag(const QString &value, const QString &key)
{
    if (m_span)
        m_span->tags.insert(key, value);
}

void PerfSpan::finish(bool success)
{
    if (!m_span)
        return;
    // Moving the pointer out empties m_span, so a second finish does nothing, even when the client
    // is already gone.
    auto span = std::move(m_span);
    if (m_client)
        m_client->finishTransaction(
            span, success ? QStringLiteral("ok") : QStringLiteral("internal_error"));
}

} // namespace folivo
