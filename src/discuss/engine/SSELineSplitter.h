#pragma once

#include <QByteArray>
#include <QList>

namespace folivo {

// Cuts a byte stream into lines as it arrives, at LF, CR and CR LF (a CR at
// the end of one piece and an LF at the start of the next are one break).
// Lines come out without their break, as raw bytes; decoding is the caller's.
class SSELineSplitter
{
public:
    // The lines completed by `bytes`.
    QList<QByteArray> feed(const QByteArray &bytes);
    // At the end of the stream: the last line when it had no break, else none.
    QList<QByteArray> finish();

private:
    QByteArray m_pending;
    bool m_lastWasCR = false;
};

} // namespace folivo
