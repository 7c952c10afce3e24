#pragma once

#include "cloud/processing/CloudDigestTypes.h"

#include <QObject>

namespace folivo {

// The one series of registration requests of a batch that every caller of
// CloudBatchCoordinator::ensureRegistered arriving meanwhile waits for.
// Shared by the waiters, so it outlives the coordinator if need be.
class CloudBatchRegistration : public QObject
{
    Q_OBJECT

public:
    bool isDone() const { return m_result.has_value(); }
    const CloudStatus &result() const { return *m_result; }

    void finish(CloudStatus result)
    {
        m_result = std::move(result);
        Q_EMIT finished();
    }
    // Wakes the waiters to look at their own cancellation.
    void wake() { Q_EMIT finished(); }

Q_SIGNALS:
    void finished();

private:
    std::optional<CloudStatus> m_result;
};

} // namespace folivo
