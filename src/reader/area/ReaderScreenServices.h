#pragma once

#include "cloud/processing/TongduConfirmDialogModifier.h"

#include "reader/area/ReaderAreaView.h"

#include <QLocale>

#include <memory>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class CoverImageCache;
class DiscussStreamingModels;
class PdfThumbRenderer;
class Analytics;
class BookSearchIndex;
class DiscussThreadStore;
class EpubFontProbe;
class FontDownloader;
class PdfVisiblePagesTracker;
class ReaderWebProfile;
class ReadingProgress;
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
        AccountSyncTrigger *syncTrigger = nullptr;
        // The in-book search's index and the discussions it searches; without
        // the threads no book can be searched.
        BookSearchIndex *searchIndex = nullptr;
        DiscussThreadStore *threads = nullptr;
        // The interface language, for the search's case folding.
        QLocale searchLocale = QLocale();
        // The font page's downloads and the books' own fonts; none offers neither.
        FontDownloader *fontDownloader = nullptr;
        EpubFontProbe *fontProbe = nullptr;
        // The window's cover cache (the opening cover's jacket).
        CoverImageCache *covers = nullptr;
        // The books' positions as the account keeps them; none: written to
        // the defaults directly.
        ReadingProgress *readingProgress = nullptr;
    };

    // `profilePath`: where the web profile keeps its storage.
    ReaderScreenServices(Base base, const QString &profilePath);
    ~ReaderScreenServices();

    // What the screens' discussion view models use (a root's services);
    // without it the screens show no discussion panel.
    void setDiscussion(std::function<DiscussViewModel::Services()> services,
                       CloudImportCoordinator *cloudImport = nullptr);
    // The confirmation before a book is sent for processing, and the renderer
    // of PDF page thumbnails, for the discussion's composer.
    void setDiscussionExtras(std::optional<TongduConfirmDialogModifier::Services> processing,
                             PdfThumbRenderer *thumbnails);

    // The public links of threads and whether a user is signed in, for the
    // discussion panel's Share.
    void setSharing(DiscussSharing sharing, std::function<bool()> isSignedIn);
    // What the discussion's sign-in request opens.
    void setSignIn(std::function<void()> requestSignIn);

    ReaderAreaView *makeScreen(const QString &bookId, std::function<void()> onBack,
                               QWidget *parent = nullptr);

private:
    Base m_base;
    std::unique_ptr<ReaderWebProfile> m_profile;
    std::unique_ptr<SerialExecutor> m_prepareQueue;
    std::unique_ptr<ReflowScreenRegistry> m_screens;
    std::unique_ptr<PdfVisiblePagesTracker> m_visiblePages;
    std::unique_ptr<DiscussStreamingModels> m_streamingModels;
    // What the reader answered about addresses outside each book, for the
    // session.
    std::shared_ptr<ExternalLinkConsent> m_linkConsent = std::make_shared<ExternalLinkConsent>();
    std::function<DiscussViewModel::Services()> m_discussServices;
    std::optional<TongduConfirmDialogModifier::Services> m_processing;
    PdfThumbRenderer *m_thumbnails = nullptr;
    CloudImportCoordinator *m_cloudImport = nullptr;
    DiscussSharing m_sharing;
    std::function<bool()> m_isSignedIn;
    std::function<void()> m_requestSignIn;
};

} // namespace folivo
