#pragma once

#include "design/DesignContext.h"
#include "reader/epub/EpubPageCountSplit.h"
#include "reader/epub/EpubResourceResolver.h"
#include "reader/epub/ExternalLinkConsent.h"
#include "reader/epub/ReaderDocumentSource.h"

#include <QColor>
#include <QUrl>

#include <functional>
#include <memory>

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
    ReaderDocumentSource documents;
    // Opens http, https and mailto addresses outside the application, once
    // the reader agreed (linkConsent).
    std::function<void(const QUrl &)> openExternal;
    // Where a book's EPUB file lies, and the reader's own files.
    EpubResourceResolver::EpubFileLocator epubFile = EpubResourceResolver::libraryEpubFile();
    EpubResourceResolver::ReaderFileDirs readerFileDirs
        = EpubResourceResolver::defaultReaderFileDirs();
    // The answers about addresses outside each book: one for every reader
    // of the session, so a book asks once per host.
    std::shared_ptr<ExternalLinkConsent> linkConsent = std::make_shared<ExternalLinkConsent>();
    // How many hidden pages count a long book's pages beside its reader page.
    EpubPageCountSplit pageCountSplit = EpubPageCountSplit::forThisMachine();
};

} // namespace folivo
