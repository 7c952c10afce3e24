#pragma once

#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubReaderEnvironment.h"
#include "reader/epub/ReaderWebProfile.h"
#include "service/BookContentResponse.h"

#include <QList>
#include <QUrl>
#include <QVariant>

#include <memory>

class QWebEnginePage;

namespace folivo {

class ReflowReaderView;

// The services a reflowable reader is built with, made for one test program:
// its own defaults file, notification centre, test clock, skin, screens
// registry, preparation queue and reader profile under `home`.
class ReaderTestWorld
{
public:
    explicit ReaderTestWorld(const QString &home);
    ~ReaderTestWorld();

    Defaults defaults;
    NotificationCenter notifications;
    ManualClock clock;
    ThemeManager themes;
    SystemAppearance system { false };
    AppearanceManager appearance;
    ReflowScreenRegistry screens;
    SerialExecutor prepareQueue { QStringLiteral("epub.prepare") };
    ReaderWebProfile profile;
    QList<QUrl> opened;

    DesignContext design() { return { themes, appearance }; }

    // An environment whose documents come from `document` (none: the
    // library's) and whose book files come from `epubPath`.
    EpubReaderEnvironment environment(const std::optional<QString> &document = std::nullopt,
                                      const QString &epubPath = QString());

    // The content and reader document of an EPUB file, built as the importer
    // builds them, under `bookId`.
    static BookContentResponse build(const QString &epubPath, const QString &bookId,
                                     QString *document);

    // Stores an EPUB in the current library as the importer would (content,
    // metadata, reader document and the file itself) under `epubId`, and a
    // PDF's content and file under `pdfId`; false when a step failed.
    struct StoredBook
    {
        QString id;
        QString path;
        QString title;
        QString author;
    };
    static bool storeBooks(const StoredBook &epub, const StoredBook &pdf);

    // Runs `script` in the page and waits for its result.
    static QVariant js(QWebEnginePage *page, const QString &script, int timeoutMs = 15000);
};

} // namespace folivo
