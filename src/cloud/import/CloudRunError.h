#pragma once

#include "cloud/processing/CloudDigestTypes.h"
#include "platform/Error.h"

#include <QString>

#include <optional>

namespace folivo {

// Why a run of cloud work ended without an installed book: a failure of the
// digest client (its errors, the service staying unavailable, a
// cancellation), a result package the library could not take in (the
// importer's error), or another error of the run (an unreadable file, a
// result that belongs to another book).
class CloudRunError
{
public:
    enum class Kind { digest, bundleImport, other };

    CloudRunError()
        : m_kind(Kind::other)
    {
    }

    static CloudRunError digest(CloudDigestFailure failure)
    {
        CloudRunError e(Kind::digest);
        e.m_digest = std::move(failure);
        return e;
    }
    static CloudRunError cancelled() { return digest(CloudDigestFailure::cancelled()); }
    // The result package could not be imported; `underlying` is the importer's error.
    static CloudRunError bundleImport(Error underlying)
    {
        CloudRunError e(Kind::bundleImport);
        e.m_error = std::move(underlying);
        return e;
    }
    static CloudRunError other(Error error)
    {
        CloudRunError e(Kind::other);
        e.m_error = std::move(error);
        return e;
    }

    Kind kind() const { return m_kind; }
    bool isCancelled() const { return m_digest && m_digest->isCancelled(); }
    bool isUnavailable() const { return m_digest && m_digest->isUnavailable(); }
    bool retrySafe() const { return m_digest && m_digest->retrySafe(); }
    bool is(CloudDigestError::Case kind) const { return m_digest && m_digest->is(kind); }
    const std::optional<CloudDigestFailure> &digestFailure() const { return m_digest; }
    // The importer's error, or the other error.
    const Error &error() const { return m_error; }
    QString toString() const;

private:
    explicit CloudRunError(Kind kind) // NOLINT
        : m_kind(kind)
    {
    }
    Kind m_kind;
    std::optional<CloudDigestFailure> m_digest;
    Error m_error;
};

// The user's texts and the failure code of a failed run.
namespace CloudFailureText {

struct Details
{
    QString message;
    std::optional<QString> recoverySuggestion;
    std::optional<QString> failureCode;
    bool operator==(const Details &) const = default;
};

Details failureDetails(const CloudRunError &error);

// The short code of an error of the result package's import.
QString bundleFailureCode(const Error &error);

// The domain of the run's own errors (-101: the uploaded file is not the
// expected book; -102: the package held another book).
inline const QString domain = QStringLiteral("CloudDigest");
Error identityMismatchBeforeImport();
Error identityMismatchAfterImport();

} // namespace CloudFailureText

} // namespace folivo
