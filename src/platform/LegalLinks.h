#pragma once

#include <QString>
#include <QUrl>

namespace folivo {

// Addresses of the product's web pages that the application opens: its legal
// texts live only there. Each is built once, on first use, and then reused.
namespace LegalLinks {

// The product's web site: a secure address without a trailing slash, a build
// setting (FOLIVO_WEBSITE_URL).
QString baseAddress();
// A page of the site as the application opens it: the base address, `path`
// and "?app=1", joined with nothing between them.
QUrl url(const QString &path);

// The site's home page (no path, no slash before the query): the Help menu's
// "Website".
QUrl website();
// "/terms": the About page and the consent screen.
QUrl terms();
// "/privacy": the About page, the consent screen and the import review.
QUrl privacy();
// "/dmca": the About page's "Report Copyright".
QUrl dmca();

// Older names of the same addresses.
inline QUrl termsURL() { return terms(); }
inline QUrl privacyURL() { return privacy(); }
inline QUrl dmcaURL() { return dmca(); }

} // namespace LegalLinks

} // namespace folivo
