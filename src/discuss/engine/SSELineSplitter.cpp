#include "discuss/engine/SSELineSplitter.h"

namespace folivo {

QList<QByteArray> SSELineSplitter::feed(const QByteArray &bytes)
{
    // Whole lines are cut out of the piece at once: a fast answer brings
    // thousands of lines in one read, and this runs on the GUI thread.
    QList<QByteArray> lines;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (m_lastWasCR && size > 0) {
        m_lastWasCR = false;
        if (data[0] == '\n')
            start = 1; // the LF of a CR LF already ended its line
    }
    for (qsizetype i = start; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        QByteArray line(data + start, i - start);
        if (!m_pending.isEmpty()) {
            line.prepend(m_pending);
            m_pending.clear();
        }
        lines.append(std::move(line));
        start = i + 1;
        if (c == '\r') {
            if (start < size) {
                if (data[start] == '\n')
                    start = ++i + 1;
            } else {
                m_lastWasCR = true;
            }
        }
    }
    if (start < size)
        m_pending.append(data + start, size - start);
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
