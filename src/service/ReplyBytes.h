#pragma once

#include <QCoroTask>

class QNetworkReply;

namespace folivo {

// Resumes once the streamed reply has bytes to read or has finished, for
// readers that take a body as it arrives.
QCoro::Task<void> waitForReplyBytes(QNetworkReply *reply);

} // namespace folivo
