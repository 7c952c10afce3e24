#include "discuss/engine/SSELineSplitter.h"

namespace folivo {

QList<QByteArray> SSELineSplitter::feed(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (m_lastWasCR) {
                m_lastWasCR = false; // the LF of a CR LF already ended its line
                continue;
            }
            lines.append(m_pending);
            m_pending.clear();
        } else if (c == '\r') {
            lines.append(m_pending);
            m_pending.clear();
            m_lastWasCR = true;
            continue;
        } else {
            m_pending.append(c);
        }
        m_lastWasCR = false;
    }
    return lines;
}

QList<QByteArray> SSELineSplitter::finish()
{
    QList<QByteArray> lines;
    if (!m_pending.isEmpty())
        lines.append(m_pending);
    m_pending.clear();
    m_lastWasCR = false;
    return lines;
}

} // namespace folivo
