#pragma once

#include "RunToEnd.h"
#include "import/ImportProgress.h"
#include "import/LocalReadingImporter.h"
#include "library/store/BookIOActor.h"
#include "platform/Expected.h"

#include <QFuture>
#include <QSemaphore>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <optional>
#include <vector>

namespace folivo {

// Holds a writer on another thread at one point of its work, where a switch
// of the library's folder (sync turned on, a sign-out) is to catch it: the
// writer calls stop() there, and its first call waits until release() (20 s
// at most, so a test that forgets still ends).
class WriterHold
{
public:
    // On the writer's thread.
    void stop()
    {
        if (m_stopped.exchange(true))
            return;
        m_reached.release();
        (void)m_resume.tryAcquire(1, 20000);
    }
    bool isHeld() const { return m_reached.available() == 1; }
    void release() { m_resume.release(); }

private:
    QSemaphore m_reached;
    QSemaphore m_resume;
    std::atomic<bool> m_stopped = false;
};

// An import of a real file on the thread pool, held past 70 % of its work:
// after its last look at the library, before its first write. It is let go
// and waited for at the latest when this goes.
class HeldImport
{
public:
    explicit HeldImport(QString source, QString fileName)
        : m_source(std::move(source))
        , m_fileName(std::move(fileName))
    {
        m_observer.onFraction = [this](double fraction) {
            if (fraction >= 0.7 && fraction < 1)
                hold.stop();
        };
        auto import = [this] {
            return LocalReadingImporter::importFile(m_source, m_fileName, &m_observer);
        };
        importing = QtConcurrent::run(import);
    }
    ~HeldImport()
    {
        hold.release();
        importing.waitForFinished();
    }
    HeldImport(const HeldImport &) = delete;
    HeldImport &operator=(const HeldImport &) = delete;

    WriterHold hold;
    QFuture<Expected<QString>> importing;

private:
    const QString m_source;
    const QString m_fileName;
    ImportProgress::Observer m_observer;
};

// The index writer busy with an index of nobody's book, written to files
// under `folder` and held after its first sidecar: writes handed to the
// writer meanwhile wait their turn behind it. finish() lets it go and
// answers whether it was written; the destructor lets it go too.
class BusyIndexWriter
{
public:
    BusyIndexWriter(BookIOActor &writer, const QString &folder)
        : m_writer(writer)
    {
        writer.setStepHookForTesting([this](BookIOActor::Step step) {
            if (step == BookIOActor::Step::SidecarStarted)
                hold.stop();
        });
        QList<BookChunk> chunks { { "other-u1", 1, "Other", {}, {}, "other-u1" } };
        m_other.emplace(writer.writeIndex(
            folder + QStringLiteral("/other-chunks.json"), folder + QStringLiteral("/other.bin"),
            folder + QStringLiteral("/other.progress.json"), chunks,
            std::vector<float> { 1, 2, 3, 4 }, QStringLiteral("2.0"), CancellationToken()));
    }
    ~BusyIndexWriter()
    {
        hold.release();
        m_writer.drain();
        m_writer.setStepHookForTesting({});
        if (m_other)
            (void)finish();
    }
    BusyIndexWriter(const BusyIndexWriter &) = delete;
    BusyIndexWriter &operator=(const BusyIndexWriter &) = delete;

    bool finish()
    {
        hold.release();
        if (!m_other)
            return false;
        QCoro::Task<Expected<void>> other = std::move(*m_other);
        m_other.reset();
        return bool(runToEnd(std::move(other)));
    }

    WriterHold hold;

private:
    BookIOActor &m_writer;
    std::optional<QCoro::Task<Expected<void>>> m_other;
};

} // namespace folivo
