#include "platform/Diagnostics.h"

#include <QMutex>

#include <cstdio>

namespace folivo {

namespace Diagnostics {

void print(const QString &text, const QString &detail)
{
    static QMutex mutex;
    QByteArray line = (text + detail).toUtf8();
    // A newline inside the detail would break the one-line form readers grep for.
    line.replace('\n', ' ');
    line.append('\n');
    QMutexLocker lock(&mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace Diagnostics

} // namespace folivo
