#pragma once

// The world of a discussion view model test: the service double with its
// discussion endpoints, a root on a ManualClock, books stored as the library
// stores them (content, metadata, a current index) and the view model built
// on them, with the sync engine's records captured.

#include "ClockDriver.h"
#include "DiscussBooks.h"
#include "DiscussRoutes.h"
#include "ServiceFixture.h"

#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/DiscussStreamingModels.h"
#include "discuss/engine/DiscussViewModel.h"
#include "library/store/BookChunk.h"
#include "library/store/BookIOActor.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "service/BookContentResponse.h"
#include "telemetry/AppReviewManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <memory>

namespace folivo {

// One test function's world; build it in init(), drop it in cleanup().
class DiscussViewModelFixture
{
public:
    ServiceFixture &service;
    std::shared_ptr<DiscussServiceState> state;
    ReflowScreenRegistry screens;
    DiscussStreamingModels streamingModels;
    QList<QPair<QString, QString>> threadDeletions;
    QList<QList<QUuid>> messageDeletions;
    QString pdfPage7Text; // recognised text of the scanned page, when set

    explicit DiscussViewModelFixture(ServiceFixture &fixture)
        : service(fixture)
    {
        state = DiscussRoutes::install(fixture.service());
        defaults().set(DefaultsKey<bool> { QStringLiteral("aiDataSharingConsented"), false }, true);
    }

    AppServices &root() { return service.root(); }

    // The reflowable book and the PDF the tests open, stored as the library
    // stores them.
    static bool storeBooks(const QString &reflowId, const QString &pdfId)
    {
        return DiscussBooks::store(DiscussBooks::reflowBook(reflowId))
            && DiscussBooks::store(DiscussBooks::pdfBook(pdfId));
    }

    // Drops a test function's world. View models let go from the event loop
    // tear down while the root they use still stands.
    static void end(std::unique_ptr<DiscussViewModelFixture> &world)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Defaults &defaults() { return root().defaults(); }
    ManualClock &clock() { return service.clock(); }

    // What a view model takes from a root, as the application's would.
    static DiscussViewModel::Services servicesOf(AppServices &root)
    {
        DiscussViewModel::Services s;
        s.client = &root.discussClient();
        s.threadStore = &root.library().threads;
        s.defaults = &root.defaults();
        s.clock = &root.clock();
        s.storage = &root.library().storage;
        s.notifications = &root.notifications();
        s.syncTrigger = &root.library().syncTrigger;
        s.visiblePages = &root.library().visiblePages;
        s.appReview = &root.appReview();
        s.retriever.sessions = &root.library().retrieverSessions;
        s.retriever.clock = &root.clock();
        s.localizations = [] { return QStringList { QStringLiteral("en") }; };
        return s;
    }

    DiscussViewModel::Services services()
    {
        DiscussViewModel::Services s = servicesOf(root());
        s.screens = &screens;
        s.streamingModels = &streamingModels;
        s.recordThreadDeletion = [this](const QString &book, const QString &thread) {
            threadDeletions.append({ book, thread });
        };
        s.recordMessageDeletions
            = [this](const QString &, const QList<QUuid> &ids) { messageDeletions.append(ids); };
        return s;
    }

    // A view model of the book; `reader` sets the reader's position.
    std::shared_ptr<DiscussViewModel> make(const QString &bookId, RenderMode mode,
                                           DiscussViewModel::ReaderContext reader = {},
                                           BookSource source = BookSource::User,
                                           bool canvasPreview = false)
    {
        DiscussViewModel::Setup setup;
        setup.bookId = bookId;
        setup.source = source;
        setup.renderMode = mode;
        setup.reader = std::move(reader);
        setup.isCanvasPreview = canvasPreview;
        return DiscussViewModel::create(services(), std::move(setup));
    }

    // Turns the event loop until `done`; whenever it goes quiet, time jumps to
    // the next wait on the clock unless that is further away than `maxJumpMs`
    // (the tools' 15 s race is not jumped unless a test asks).
    bool settle(const std::function<bool()> &done, int timeoutMs = 10000, qint64 maxJumpMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            if (ClockDriver::quietFor(5) && clock().sleeperCount() > 0) {
                const QDateTime next = clock().nextDeadline();
                if (clock().now().msecsTo(next) <= maxJumpMs)
                    clock().advanceTo(next);
            }
        }
        return true;
    }

    // The same for screens whose animations (spinners, breathing text) never
    // let the event loop go quiet: every few milliseconds the clock moves to
    // its next wait when that is no further than `maxJumpMs`.
    bool settleBusy(const std::function<bool()> &done, qint64 maxJumpMs = 5000,
                    int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
            if (clock().sleeperCount() > 0) {
                const QDateTime next = clock().nextDeadline();
                if (clock().now().msecsTo(next) <= maxJumpMs)
                    clock().advanceTo(next);
            }
        }
        return true;
    }

    // The thread file of the book as stored, once the writes are done.
    QList<DiscussThread> storedThreads(const QString &bookId)
    {
        root().library().threads.waitForWrites();
        return root().library().threads.load(bookId);
    }

    QByteArray threadFile(const QString &bookId)
    {
        root().library().threads.waitForWrites();
        QFile file(root().library().threads.filePath(bookId));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace folivo
