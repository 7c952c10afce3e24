/*
 * Formats an Error for log lines and for qDebug streams, both built from its three fields.
 */
#include "platform/Error.h"

namespace folivo {

QString Error::toString() const
{
    return QStringLiteral("%1(%2): %3").arg(domain).arg(code).arg(localizedDescription);
}

QDebug operator<<(QDebug debug, const Error &error)
{
    // Restores the caller's spacing, which nospace() changes below.
    QDebugStateSaver saver(debug);
    debug.nospace() << "Error(" << error.domain << ", " << error.code << ", "
                    << error.localizedDescription << ')';
    return debug;
}

} // namespace folivo
