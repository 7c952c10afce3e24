#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace folivo {

// A label of a request's path that keeps no ids: every segment outside the
// known path words becomes ":id" ("/api/cloud/uploads/:id/parts"); "/unknown"
// without a URL. Reports and breadcrumbs name requests by it.
QString routeTemplate(const std::optional<QUrl> &url);
inline QString routeTemplate(const QUrl &url) { return routeTemplate(std::optional<QUrl>(url)); }

} // namespace folivo
