#pragma once

#include "design/DesignContext.h"
#include "reader/epub/EpubResourceResolver.h"
#include "reader/epub/ReaderDocumentSource.h"

#include <QColor>
#include <QUrl>

#include <functional>

namespace folivo {

class Clock;
class Defaults;
class NotificationCenter;
class ReaderWebProfile;
class ReflowScreenRegistry;
class SerialExecutor;

// What every reflowable reader is built with: the long-lived services the
// composition root owns and hands to each open book.
struct EpubReaderEnvironment
{
    ReaderWebProfile &profile;
    // The one serial queue on which reader documents are read, rebuilt and
    // given their initial settings.
    SerialExecutor &prepareQueue;
    Defaults &defaults;
    NotificationCenter &notifications;
    Clock &clock;
    // The skin and application appearance the chrome draws with.
    DesignContext design;
    ReflowScreenRegistry &screens;
    ReaderDocumentSource documents = ReaderDocumentSource::library();
    // Opens http, https and mailto addresses outside the application.
    std::function<void(const QUrl &)> openExternal;
    // Where a book's EPUB file lies, and the reader's own files.
    EpubResourceResolver::EpubFileLocator epubFile = EpubResourceResolver::libraryEpubFile();
    EpubResourceResolver::ReaderFileDirs readerFileDirs
        = EpubResourceResolver::defaultReaderFileDirs();
};

} // namespace folivo
