#pragma once

#include "platform/Result.h"
#include "service/APIError.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace folivo {

// The service's gateway could not reach its back end (a 503 that the
// discussion stream does not, or may no longer, retry). `retrySafe` says
// whether sending the same question again is harmless.
struct CloudServiceUnavailableError
{
    bool retrySafe = false;
};

// How a discussion call failed: an APIError (transport, status, or the
// client's own "DiscussClient" errors wrapped as network errors), the
// gateway's unavailability, or the caller's cancellation.
class DiscussError
{
    Q_DECLARE_TR_FUNCTIONS(DiscussClient)

public:
    enum class Kind { api, serviceUnavailable, cancelled };

    static inline const QString domain = QStringLiteral("DiscussClient");
    static constexpr int invalidResponseCode = -1;
    static constexpr int streamEndedEarlyCode = -2;

    static DiscussError api(APIError error);
    static DiscussError serviceUnavailable(bool retrySafe);
    static DiscussError cancelled();

    // The client's own errors, wrapped in APIError::networkError.
    static DiscussError invalidResponse(); // code -1, "Invalid server response"
    static DiscussError streamEndedEarly(); // code -2, "Stream ended before completion"

    Kind kind() const { return m_kind; }
    // Kind::api only.
    const APIError &apiError() const { return *m_api; }
    // Kind::serviceUnavailable only.
    CloudServiceUnavailableError unavailable() const { return m_unavailable; }

    // Shorthands for the common checks.
    bool isHttpStatus(int status) const;
    // A network error of domain "DiscussClient" with this code.
    bool isClientError(int code) const;

    QString debugText() const;

private:
    Kind m_kind = Kind::cancelled;
    std::optional<APIError> m_api;
    CloudServiceUnavailableError m_unavailable;
};

// A value of T, or the DiscussError that prevented it.
template <typename T> using DiscussResult = Result<T, DiscussError>;

} // namespace folivo
