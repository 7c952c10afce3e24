#pragma once

#include "platform/Error.h"

#include <QCoreApplication>

namespace folivo {

// The URL-loading errors the service's callers tell apart (codes as the
// platform's URL errors number them), in the domain "folivo.url".
namespace UrlError {

inline const QString domain = QStringLiteral("folivo.url");
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int cancelled = -999;
inline constexpr int badServerResponse = -1011;

inline Error make(int code)
{
    switch (code) {
    case badURL:
        return Error(domain, code, QCoreApplication::translate("UrlError", "Bad address."));
    case timedOut:
        return Error(domain, code,
                     QCoreApplication::translate("UrlError", "The request timed out."));
    case cancelled:
        return Error(domain, code, QCoreApplication::translate("UrlError", "Cancelled."));
    default:
        return Error(domain, code,
                     QCoreApplication::translate("UrlError", "The server's reply was not valid."));
    }
}

inline bool is(const Error &error, int code)
{
    return error.domain == domain && error.code == code;
}

} // namespace UrlError

} // namespace folivo
