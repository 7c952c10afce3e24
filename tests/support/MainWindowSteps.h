#pragma once

#include "EventLoopWait.h"
#include "TestServices.h"

#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "intake/ImportService.h"
#include "library/window/LibraryController.h"
#include "platform/Defaults.h"

#include <algorithm>
#include <memory>

// Steps a person takes at the main window that several window tests take.
namespace folivo::MainWindowSteps {

// Imports the file through the root's import entry, as the picker does; the
// book's id, or empty when it did not arrive in time.
inline QString importBook(TestServices &services, const QString &file, int timeoutMs = 60000)
{
    auto id = std::make_shared<QString>();
    ImportHandlers handlers;
    handlers.onImported = [id](const QString &bookId) { *id = bookId; };
    services->importService().importFiles({ file }, ImportSource::picker, false, handlers);
    (void)folivo::waitInEventLoop([id] { return !id->isEmpty(); }, timeoutMs);
    return *id;
}

// Whether the library shows the book.
inline bool isListed(MainWindow &window, const QString &bookId)
{
    const QList<LibraryBook> books = window.libraryController().displayedBooks();
    return std::any_of(books.cbegin(), books.cend(),
                       [&bookId](const LibraryBook &book) { return book.id == bookId; });
}

// Switches the root's appearance to dark or light, as the settings do, and
// waits until it applies.
inline void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

} // namespace folivo::MainWindowSteps
