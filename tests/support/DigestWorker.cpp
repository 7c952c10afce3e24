/*
 * Runs the digest worker program once per key, each time in a temporary folder of its own, and
 * hands the outcome to the caller's callback. `start` writes the upload, registers the run and
 * launches the process; its signals lead to `finish`, which reads the result and reports it.
 * `stop` ends a run without reporting. `m_runs` and `m_done` are filled and emptied together, and
 * a key has at most one run.
 */
#include "DigestWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace folivo {

namespace {

// The worker's exit code for a refused upload, with the reason on its standard output.
constexpr int refusedExit = 3;

// A name for the uploaded file inside the run's folder: the client chose it,
// so only its last component is kept, and nothing that names a folder.
QString safeName(const QString &fileName)
{
    // Both separators are cut whatever the platform: "a/b\c.epub" becomes "c.epub", and "a/"
    // leaves nothing and becomes "upload".
    QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("upload");
    return name.left(200);
}

} // namespace

DigestWorker::DigestWorker(QObject *parent)
    : QObject(parent)
{
}

DigestWorker::~DigestWorker()
{
    // A copy of the keys, since `stop` removes entries from the map.
    const QStringList keys = m_runs.keys();
    for (const QString &key : keys)
        stop(key);
}

QString DigestWorker::program()
{
    // The environment wins and is taken unchecked; the built-in path must be executable, or the
    // program beside the application is used.
    const QString given = qEnvironmentVariable("FOLIVO_DIGEST_WORKER");
    if (!given.isEmpty())
        return given;
#ifdef FOLIVO_DIGEST_WORKER_PROGRAM
    if (QFileInfo(QStringLiteral(FOLIVO_DIGEST_WORKER_PROGRAM)).isExecutable())
        return QStringLiteral(FOLIVO_DIGEST_WORKER_PROGRAM);
#endif
    return QCoreApplication::applicationDirPath() + QStringLiteral("/folivo-digest-worker");
}

void DigestWorker::start(const QString &key, const QByteArray &bytes, const QString &fileName,
                         const QString &modelId, int dimension, Done done)
{
    // An earlier run of the same key is dropped and its callback is never called.
    stop(key);
    // The run shares ownership of the folder, which must last until the result is read.
    const auto folder = std::make_shared<QTemporaryDir>();
    const QString input = QDir(folder->path()).filePath(safeName(fileName));
    const QString output = QDir(folder->path()).filePath(QStringLiteral("result.folivo"));
    QFile file(input);
    if (!folder->isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(bytes) != bytes.size()) {
        // The callback runs here before `start` returns, with no run registered.
        done(Outcome { false, {}, QStringLiteral("unknown") });
        return;
    }
    file.close();

    auto *process = new QProcess(this);
    process->setProgram(program());
    process->setArguments(
        { input, safeName(fileName), output, modelId, QString::number(dimension) });
    // Diagnostics of the worker's importers go where the double's own go.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FOLIVO_HOME"), folder->path());
    // The worker's GUI application wants a runtime folder of its own (0700).
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder->path());
    process->setProcessEnvironment(environment);
    // Registered before the process starts, because `finish` ignores a process it cannot find
    // here.
    m_runs.insert(key, Run { process, folder });
    m_done.insert(key, std::move(done));
    connect(process, &QProcess::finished, this, [this, key, process] { finish(key, process); });
    // A process that fails to start emits no `finished`, so this is its only way to `finish`.
    // Other errors are left alone; a crash is followed by `finished`.
    connect(process, &QProcess::errorOccurred, this,
            [this, key, process](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart)
                    finish(key, process);
            });
    process->start();
}

void DigestWorker::finish(const QString &key, QProcess *process)
{
    // Lets only the key's current process report, and only once.
    const auto it = m_runs.constFind(key);
    if (it == m_runs.cend() || it->process != process)
        return;
    Outcome outcome;
    const bool started = process->error() != QProcess::FailedToStart;
    if (started && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) {
        QFile result(QDir(it->folder->path()).filePath(QStringLiteral("result.folivo")));
        if (result.open(QIODevice::ReadOnly)) {
            outcome.ok = true;
            outcome.package = result.readAll();
        } else {
            outcome.failureCode = QStringLiteral("unknown");
        }
    } else if (started && process->exitStatus() == QProcess::NormalExit
               && process->exitCode() == refusedExit) {
        // The importers may print diagnostics first: the code is the last line.
        const QStringList lines = QString::fromUtf8(process->readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // For output of "warning" and then "bad_file" the code is "bad_file"; without output it
        // becomes "unknown".
        outcome.failureCode = lines.isEmpty() ? QString() : lines.last().trimmed();
        if (outcome.failureCode.isEmpty())
            outcome.failureCode = QStringLiteral("unknown");
    } else {
        if (!started)
            qWarning("folivo-service-double: the digest worker %s did not start",
                     qPrintable(process->program()));
        outcome.failureCode = QStringLiteral("unknown");
    }
    // The entries go before the callback runs, so it may start the same key again. This also
    // releases the folder, hence the package was read into memory above, and `it` must not be used
    // from here on.
    m_runs.remove(key);
    const Done done = m_done.take(key);
    // Deleted later because this runs inside one of the process's own signals.
    process->deleteLater();
    if (done)
        done(outcome);
}

void DigestWorker::stop(const QString &key)
{
    const Run run = m_runs.take(key);
    m_done.remove(key);
    if (!run.process)
        return;
    // Disconnected before the kill, or waiting would call `finish`. The local `run` keeps the
    // folder until the process is deleted.
    run.process->disconnect(this);
    run.process->kill();
    run.process->waitForFinished(5000);
    delete run.process;
}

bool DigestWorker::waitForIdle(int timeoutMs) const
{
    // Waiting processes events, which the workers' signals need to arrive. A callback that starts
    // another run prolongs the wait; false means the time ran out.
    return QTest::qWaitFor([this] { return m_runs.isEmpty(); }, timeoutMs);
}

} // namespace folivo
