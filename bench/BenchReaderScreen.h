#pragma once

#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "import/LibraryReaderDocuments.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"
#include "platform/SystemClock.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/layout/ReaderKeys.h"

#include "GeneratedBook.h"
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

// What the reader screens of a benchmark run share, made once under `home`:
// the preferences (a text size the readers' figures were taken at), the
// look, the web profile and the queue the reflowable reader prepares on.
struct ReaderWorld
{
    explicit ReaderWorld(const QString &home)
        : defaults(home + QStringLiteral("/defaults.json"))
        , themes(defaults)
        , appearance(defaults, system)
        , profile(home + QStringLiteral("/profile"))
    {
        defaults.set(ReaderKeys::fontSizeIndex, qint64(4));
    }
    Defaults defaults;
    NotificationCenter notifications;
    SystemClock clock;
    ThemeManager themes;
    SystemAppearance system { false };
    AppearanceManager appearance;
    ReflowScreenRegistry screens;
    SerialExecutor prepareQueue { QStringLiteral("epub.prepare") };
    ReaderWebProfile profile;
    PdfVisiblePagesTracker visible;

    ReaderScreenWorld screenWorld(QWidget *window = nullptr)
    {
        return { profile, prepareQueue, screens, visible, { themes, appearance }, window };
    }
};

// A generated EPUB stored in the current library as the importer stores it.
struct StoredBook
{
    qint64 textBytes = 0;
    qsizetype chapters = 0;
    qsizetype units = 0;
    bool ok = false;
};

inline StoredBook storeGeneratedEpub(const QString &id, int chapters, int bytesPerChapter,
                                     const QString &title = QStringLiteral("Bench"))
{
    StoredBook out;
    const auto docs = generatedBook(chapters, bytesPerChapter);
    for (const auto &d : docs)
        out.textBytes += d.xhtml.toUtf8().size();
    out.chapters = docs.size();
    const auto built
        = EpubReaderBuilder::buildReaderDocument(id, docs, EpubReaderBuilder::UnitMode::Current);
    out.units = built.units.size();
    BookContentResponse book;
    book.book.id = id;
    book.book.title = title;
    book.book.format = QStringLiteral("epub");
    book.book.fileName = id + QStringLiteral(".epub");
    book.book.detectedLang = QStringLiteral("en");
    book.chapters = built.chapters;
    book.units = built.units;
    LocalBookStore::saveMeta(LocalBookStore::buildMeta(book));
    out.ok = bool(LocalBookStore::saveContent(book))
        && LocalBookStore::writeReaderDocument(built.document, id);
    return out;
}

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

// The reader screen over a book stored in the library of the root whose
// defaults, notification centre and storage scope are given, shown at the
// size of a window, its controller reading the book off the GUI thread.
inline std::unique_ptr<ReaderAreaView> shownReaderScreen(Defaults &defaults,
                                                         NotificationCenter &notifications,
                                                         AccountSyncStorage &storage,
                                                         const ReaderScreenWorld &world,
                                                         Clock &clock, const QString &bookId)
{
    EpubReaderEnvironment reader { world.profile,
                                   world.prepareQueue,
                                   defaults,
                                   notifications,
                                   clock,
                                   world.design,
                                   world.screens,
                                   LibraryReaderDocuments::source(),
                                   [](const QUrl &) {} };
    ReaderAreaView::Services services { std::move(reader),
                                        { clock, notifications, world.visible, world.design },
                                        world.design };
    ReaderAreaController::Services state { defaults, clock, notifications, storage };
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

// The same over a book stored in `root`'s library.
inline std::unique_ptr<ReaderAreaView> shownReaderScreen(LibraryTestRoot &root,
                                                         const ReaderScreenWorld &world,
                                                         Clock &clock, const QString &bookId)
{
    return shownReaderScreen(root.defaults(), root.notifications(), root.storage(), world, clock,
                             bookId);
}

} // namespace folivo::bench
