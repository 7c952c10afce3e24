#pragma once

#include "reader/area/ReaderAreaView.h"

#include <memory>

namespace folivo {

class AccountSyncStorage;
class Analytics;
class EpubFontProbe;
class FontDownloader;
class PdfVisiblePagesTracker;
class ReaderWebProfile;
class ReflowScreenRegistry;
class SerialExecutor;

// The long-lived pieces every reader screen of a window shares: the reader
// web profile (it needs widgets, so the UI side makes it), the reflowable
// readers' preparation queue and screen registry, and the PDF pages on
// screen. Makes the reader screen of a book.
class ReaderScreenServices
{
public:
    struct Base
    {
        Defaults &defaults;
        NotificationCenter &notifications;
        Clock &clock;
        const AccountSyncStorage &storage;
        DesignContext design;
        Analytics *analytics = nullptr;
        // The font page's downloads and the books' own fonts; none offers neither.
        FontDownloader *fontDownloader = nullptr;
        EpubFontProbe *fontProbe = nullptr;
    };

    // `profilePath`: where the web profile keeps its storage.
    ReaderScreenServices(Base base, const QString &profilePath);
    ~ReaderScreenServices();

    ReaderAreaView *makeScreen(const QString &bookId, std::function<void()> onBack,
                               QWidget *parent = nullptr);

private:
    Base m_base;
    std::unique_ptr<ReaderWebProfile> m_profile;
    std::unique_ptr<SerialExecutor> m_prepareQueue;
    std::unique_ptr<ReflowScreenRegistry> m_screens;
    std::unique_ptr<PdfVisiblePagesTracker> m_visiblePages;
};

} // namespace folivo
