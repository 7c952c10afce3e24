#pragma once

#include <QtGlobal>

namespace folivo {

// The cloud import failure (by its serial) for which a library view already
// raised the failure dialog. One is shared by every library view of the
// process, so a failure raises one dialog however many views see it, and a
// view made again does not raise it again.
struct CloudFailureClaim
{
    qint64 claimedSerial = 0;
};

} // namespace folivo
