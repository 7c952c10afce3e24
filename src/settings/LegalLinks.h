#pragma once

#include <QUrl>

namespace folivo {

// Addresses of the legal texts on the product's web site.
namespace LegalLinks {

// The product's web site.
inline constexpr const char *websiteAddress = "https://folivo.app";
// The privacy policy: the web site, "/privacy", "?app=1".
QUrl privacyURL();

} // namespace LegalLinks

} // namespace folivo
