#pragma once

#include "platform/Error.h"
#include "platform/Result.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace folivo {

// The error of the service's API client. Texts shown to people come from
// errorDescription(), looked up in the interface language at the moment of
// the call; the underlying error is kept for logs and never changes the text.
class APIError
{
    Q_DECLARE_TR_FUNCTIONS(APIError)

public:
    enum class Kind {
        networkError, // no HTTP reply: transport failure, or a reply that was not HTTP
        httpError, // a status outside 200..299
        decodingError, // a successful reply whose body is not the expected record
        invalidURL, // no address could be formed
    };

    static APIError networkError(Error underlying);
    static APIError httpError(int statusCode, std::optional<QString> message);
    static APIError decodingError(Error underlying);
    static APIError invalidURL();

    Kind kind() const { return m_kind; }
    // httpError only (0 otherwise).
    int statusCode() const { return m_statusCode; }
    // httpError only: the code or message the reply's JSON body carried.
    const std::optional<QString> &message() const { return m_message; }
    // networkError and decodingError: what failed underneath.
    const Error &underlying() const { return m_underlying; }

    // The user text of the case; never empty.
    QString errorDescription() const;

    // The service's error code or message in a JSON error body: "code" when it
    // is a string (even empty), else "error" when it is a string, else none.
    static std::optional<QString> userMessage(const std::optional<QJsonObject> &errorBody);
    // The user text for a service code or message (a key of the table, or one
    // of its texts already localised), else the text for the status.
    static QString localizedServerMessage(const std::optional<QString> &message, int statusCode);

    // "httpError(503, auth_unavailable)" and the like, for logs and tests.
    QString debugText() const;

private:
    Kind m_kind = Kind::networkError;
    int m_statusCode = 0;
    std::optional<QString> m_message;
    Error m_underlying;
};

// A value of T, or the APIError that prevented it.
template <typename T> using APIResult = Result<T, APIError>;

// The result of calls whose reply is dropped.
struct APIDone
{
};
using APIStatus = APIResult<APIDone>;

} // namespace folivo
