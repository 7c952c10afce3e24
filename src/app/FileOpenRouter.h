#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

namespace folivo {

class Clock;

// The road by which files opened from outside the application (command-line
// arguments, a second launch forwarding its arguments, drops) reach a window.
// Each batch becomes one request per file; requests wait until the first
// window is live, then go to every window, each batch also as a whole (so
// that a window imports the files handed over together as one batch), and
// exactly one window claims each file. Main thread only.
class FileOpenRouter : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QUrl url;
        // A batch of one file: the window opens the book once it is ready.
        bool revealWhenReady = false;

        bool operator==(const Request &) const = default;
    };

    // How long a claimed file stays claimed.
    static constexpr qint64 claimWindowMs = 3000;

    explicit FileOpenRouter(Clock &clock, QObject *parent = nullptr);

    // One request per URL in order, delivered on the next turn of the event
    // loop (also when called on the main thread); held while no window is live.
    void submit(const QList<QUrl> &urls);
    // Called by each window when its content appears; the first call sends
    // what was held.
    void markLive();
    const QList<Request> &buffered() const { return m_buffered; }
    // Whether the caller is the one to open the file: the first claim of a
    // file (by its cleaned path) within the claim window wins.
    bool claim(const QUrl &url);

Q_SIGNALS:
    // Every live window hears every request.
    void incoming(const FileOpenRouter::Request &request);
    // The same requests, once per batch submitted, after their incoming().
    void incomingBatch(const QList<FileOpenRouter::Request> &requests);

private:
    void deliver(const QList<Request> &requests);

    Clock &m_clock;
    QList<Request> m_buffered;
    // Where each held batch ends in m_buffered.
    QList<qsizetype> m_bufferedEnds;
    bool m_isLive = false;
    QHash<QString, QDateTime> m_claimed;
};

} // namespace folivo

Q_DECLARE_METATYPE(folivo::FileOpenRouter::Request)
