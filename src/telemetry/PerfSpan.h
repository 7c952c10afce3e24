#pragma once

#include <QString>

#include <memory>

#include "telemetry/CrashReporterClient.h"

namespace folivo {

// One running measurement of the crash reporter (the opening of a book), or
// nothing when the reporter was not running when it began: then setTag and
// finish do nothing. Releasing it unfinished sends nothing.
class PerfSpan
{
public:
    PerfSpan() = default;
    PerfSpan(QPointer<CrashReporterClient> client, std::shared_ptr<CrashReporterClient::Span> span);

    bool isRecording() const { return m_span != nullptr; }
    void setTag(const QString &value, const QString &key);
    // End state "ok" on success, "internal_error" otherwise. Once.
    void finish(bool success);

private:
    QPointer<CrashReporterClient> m_client;
    std::shared_ptr<CrashReporterClient::Span> m_span;
};

} // namespace folivo
