#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace folivo {

// Runs the service double's processing (the folivo-digest-worker program) on
// uploaded files, one process per file, so the serving thread never waits on
// an import. Outcomes are handed back on this object's thread.
class DigestWorker : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool ok = false;
        QByteArray package; // the result package, when ok
        QString failureCode; // the service's code, when not ok
    };
    using Done = std::function<void(const Outcome &)>;

    explicit DigestWorker(QObject *parent = nullptr);
    ~DigestWorker() override; // kills what still runs; no outcome is handed back then

    // The worker program: FOLIVO_DIGEST_WORKER when set, else the one built
    // beside the double.
    static QString program();

    // Processes `bytes` as a file called `fileName` (only its last path
    // component is used, as a name in a folder of the run's own) for the
    // embedding model `modelId` of `dimension` values.
    void start(const QString &key, const QByteArray &bytes, const QString &fileName,
               const QString &modelId, int dimension, Done done);
    bool isRunning(const QString &key) const { return m_runs.contains(key); }
    int runningCount() const { return int(m_runs.size()); }
    // Stops a run; its outcome is never handed back.
    void stop(const QString &key);
    // Turns the event loop until no run is left (true) or `timeoutMs` passed.
    bool waitForIdle(int timeoutMs = 60000) const;

private:
    struct Run
    {
        QProcess *process = nullptr;
        std::shared_ptr<QTemporaryDir> folder;
    };
    void finish(const QString &key, QProcess *process);

    QHash<QString, Run> m_runs;
    QHash<QString, Done> m_done;
};

} // namespace folivo
