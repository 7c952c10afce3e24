#pragma once

#include <QUrl>

namespace folivo {

// Addresses of the legal texts on the product's web site.
namespace LegalLinks {

// The product's web site.
inline constexpr const char *websiteAddress = "https://folivo.app";
// The web site's root link as the application opens it (the site, "?app=1").
QUrl website();
// The privacy policy: the web site, "/privacy", "?app=1".
QUrl privacyURL();
// The terms of use: the web site, "/terms", "?app=1".
QUrl termsURL();
// The copyright-report page: the web site, "/dmca", "?app=1".
QUrl dmcaURL();

} // namespace LegalLinks

} // namespace folivo
