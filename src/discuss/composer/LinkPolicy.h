#pragma once

#include <QString>

namespace folivo {

// What a click on a link of an answer does: an in-app address jumps the
// reader, a web address opens in the browser, and anything else (javascript:,
// file:, data:, mailto:, relative paths) is refused: answer text comes from
// the service and must not reach the desktop's other handlers.
enum class LinkAction { Jump, OpenOutside, Refuse };

LinkAction linkAction(const QString &address);

} // namespace folivo
