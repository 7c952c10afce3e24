#pragma once

#include "platform/Error.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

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
template <typename T> class [[nodiscard]] APIResult
{
public:
    APIResult(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    APIResult(APIError error)
        : m_data(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }
    const APIError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, APIError> m_data;
};

// The result of calls whose reply is dropped.
struct APIDone
{
};
using APIStatus = APIResult<APIDone>;
