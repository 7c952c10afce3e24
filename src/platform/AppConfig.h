#pragma once

#include <QString>
#include <QUrl>

namespace folivo {

// The base address of the Folivo service, from which every service client
// builds its endpoint addresses.
//
// The address is a build setting (the CMake cache variable FOLIVO_API_BASE_URL).
// The environment variable of the same name overrides it for one run, so the
// application can be pointed at the standalone service double on loopback
// without rebuilding.
namespace AppConfig {

// The address built into the program when nothing else is configured.
QString defaultBaseURLString();

// The configured address as text: the environment override when set and not
// empty, otherwise the build setting.
QString apiBaseURLString();

// The configured address as a URL; when parseBaseURL() refuses it, the
// built-in default.
QUrl apiBaseURL();

// `text` as a service base address: an absolute https URL with a host, or an
// http one whose host is this machine (a loopback address or "localhost");
// otherwise an invalid QUrl.
QUrl parseBaseURL(const QString &text);
// Whether `host` names this machine: "localhost" or a loopback address.
bool isLoopbackHost(const QString &host);

// `base` followed by the path components of `relativePath`, as clients append
// "api/account/consent": exactly one "/" between the base path and the new
// components, whatever slashes either side carries. Query and fragment of the
// base are dropped.
QUrl appendingPath(const QUrl &base, const QString &relativePath);

// Shorthand for appendingPath(apiBaseURL(), relativePath).
QUrl endpoint(const QString &relativePath);

// The support e-mail address (the build setting FOLIVO_SUPPORT_ADDRESS).
QString supportAddress();

} // namespace AppConfig

} // namespace folivo
