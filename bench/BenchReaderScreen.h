#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "platform/Clock.h"
#include "platform/SerialExecutor.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/ReaderWebProfile.h"

#include "LibraryTestRoot.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace folivo::bench {

// What the reader screens of a benchmark share, as the window hands them over.
struct ReaderScreenWorld
{
    ReaderWebProfile &profile;
    SerialExecutor &prepareQueue;
    ReflowScreenRegistry &screens;
    PdfVisiblePagesTracker &visible;
    DesignContext design;
    // The window the screens open in, as the app's main window holds them;
    // none: each screen is a window of its own.
    QWidget *window = nullptr;
};

// A window shown at the size of the app's, the screens placed in it one at
// a time: opening a book does not make a new window, so its figures do not
// count the window system's first drawing of one.
inline std::unique_ptr<QWidget> shownWindow()
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(1200, 760);
    window->show();
    return window;
}

// The reader screen over a book stored in `root`'s library, shown at the
// size of a window, its controller reading the book off the GUI thread.
inline std::unique_ptr<ReaderAreaView> shownReaderScreen(LibraryTestRoot &root,
                                                         const ReaderScreenWorld &world,
                                                         Clock &clock, const QString &bookId)
{
    EpubReaderEnvironment reader { world.profile,
                                   world.prepareQueue,
                                   root.defaults(),
                                   root.notifications(),
                                   clock,
                                   world.design,
                                   world.screens,
                                   ReaderDocumentSource::library(),
                                   [](const QUrl &) {} };
    ReaderAreaView::Services services { std::move(reader),
                                        { clock, root.notifications(), world.visible,
                                          world.design },
                                        world.design };
    ReaderAreaController::Services state { root.defaults(), clock, root.notifications(),
                                           root.storage() };
    auto view = std::make_unique<ReaderAreaView>(
        std::make_unique<ReaderAreaController>(bookId, state), std::move(services), [] {});
    if (world.window) {
        world.window->layout()->addWidget(view.get());
        view->show();
        return view;
    }
    view->resize(1200, 760);
    view->show();
    return view;
}

} // namespace folivo::bench
