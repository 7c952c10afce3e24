/*
 * Creates the failures of a discussion call and tests what kind they are. Each factory sets the
 * kind together with its payload, so m_api holds a value exactly when the kind is api. The
 * client's own errors are API network errors as well, told apart by domain and code.
 */
#include "discuss/engine/DiscussError.h"

namespace folivo {

DiscussError DiscussError::api(APIError error)
{
    DiscussError e;
    e.m_kind = Kind::api;
    e.m_api = std::move(error);
    return e;
}

DiscussError DiscussError::serviceUnavailable(bool retrySafe)
{
    DiscussError e;
    e.m_kind = Kind::serviceUnavailable;
    e.m_unavailable.retrySafe = retrySafe;
    return e;
}

DiscussError DiscussError::cancelled()
{
    DiscussError e;
    e.m_kind = Kind::cancelled;
    return e;
}

DiscussError DiscussError::invalidResponse()
{
    return api(
        APIError::networkError(Error(domain, invalidResponseCode, tr("Invalid server response"))));
}

DiscussError DiscussError::streamEndedEarly()
{
    return api(APIError::networkError(
        Error(domain, streamEndedEarlyCode, tr("Stream ended before completion"))));
}

bool DiscussError::isHttpStatus(int status) const
{
    // The kind is tested first because m_api is empty for the other kinds, and dereferencing it
    // would then be undefined.
    return m_kind == Kind::api && m_api->kind() == APIError::Kind::httpError
        && m_api->statusCode() == status;
}

bool DiscussError::isClientError(int code) const
{
    return m_kind == Kind::api && m_api->kind() == APIError::Kind::networkError
        && m_api->underlying().domain == domain && m_api->underlying().code == code;
}

QString DiscussError::debugText() const
{
    switch (m_kind) {
    case Kind::api:
        return m_api->debugText();
    case Kind::serviceUnavailable:
        return QStringLiteral("CloudServiceUnavailableError(retrySafe: %1)")
            .arg(m_unavailable.retrySafe ? QStringLiteral("true") : QStringLiteral("false"));
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only if m_kind holds a value outside the enum.
    return {};
}

} // namespace folivo
