/*
 * Owns the objects that reader screens share and assembles each screen from them. The setters only
 * store what they are given; makeScreen() copies it into the new screen, so they have to be called
 * before the screen is made to have an effect on it. The discussion services are the exception:
 * their function is called again through this object for each view model.
 */
#include "reader/area/ReaderScreenServices.h"

#include "discuss/composer/PdfPageStripPicker.h"
#include "reader/pdf/PdfThumbRenderer.h"

#include "import/LibraryReaderDocuments.h"

#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/DiscussStreamingModels.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "platform/SerialExecutor.h"
#include "reader/epub/ReaderWebProfile.h"

#include <QDesktopServices>

namespace folivo {

ReaderScreenServices::ReaderScreenServices(Base base, const QString &profilePath)
    : m_base(base)
    , m_profile(std::make_unique<ReaderWebProfile>(profilePath))
    , m_prepareQueue(std::make_unique<SerialExecutor>(QStringLiteral("epub.prepare")))
    , m_screens(std::make_unique<ReflowScreenRegistry>())
    , m_visiblePages(std::make_unique<PdfVisiblePagesTracker>())
    , m_streamingModels(std::make_unique<DiscussStreamingModels>())
{
}

// The coordinator is kept as a plain pointer and not owned, so it must stay alive as long as the
// screens that receive it.
void ReaderScreenServices::setDiscussion(std::function<DiscussViewModel::Services()> services,
                                         CloudImportCoordinator *cloudImport)
{
    m_discussServices = std::move(services);
    m_cloudImport = cloudImport;
}

void ReaderScreenServices::setDiscussionExtras(
    std::optional<TongduConfirmDialogModifier::Services> processing, PdfThumbRenderer *thumbnails)
{
    m_processing = std::move(processing);
    m_thumbnails = thumbnails;
}

void ReaderScreenServices::setSignIn(std::function<void()> requestSignIn)
{
    m_requestSignIn = std::move(requestSignIn);
}

void ReaderScreenServices::setSharing(DiscussSharing sharing, std::function<bool()> isSignedIn)
{
    m_sharing = std::move(sharing);
    m_isSignedIn = std::move(isSignedIn);
}

// Defined here because the header only forward-declares the types behind the unique_ptr members,
// and deleting them needs the complete types.
ReaderScreenServices::~ReaderScreenServices() = default;

ReaderAreaView *ReaderScreenServices::makeScreen(const QString &bookId,
                                                 std::function<void()> onBack, QWidget *parent)
{
    // The values are matched to the members by position, so their order here must follow the
    // struct's declaration.
    EpubReaderEnvironment reader { *m_profile,
                                   *m_prepareQueue,
                                   m_base.defaults,
                                   m_base.notifications,
                                   m_base.clock,
                                   m_base.design,
                                   *m_screens,
                                   LibraryReaderDocuments::source(),
                                   [](const QUrl &url) { QDesktopServices::openUrl(url); } };
    // One shared consent object goes to every screen, so an answer given in one book also holds in
    // the next.
    reader.linkConsent = m_linkConsent;
    PdfView::Services pdf { m_base.clock, m_base.notifications, *m_visiblePages, m_base.design };
    ReaderAreaView::Services services { std::move(reader),
                                        pdf,
                                        m_base.design,
                                        { m_base.fontDownloader, m_base.fontProbe },
                                        m_base.covers };
    ReaderAreaController::Services state { m_base.defaults, m_base.clock,     m_base.notifications,
                                           m_base.storage,  m_base.analytics, m_base.syncTrigger };
    state.readingProgress = m_base.readingProgress;
    // The thread store is dereferenced here, so it must be there; otherwise state.search stays
    // empty. The search index is passed on as it is, null or not.
    if (m_base.threads)
        state.search.emplace(SearchServices { m_base.searchIndex, *m_base.threads, m_base.clock,
                                              m_base.defaults, m_base.searchLocale });
    auto controller = std::make_unique<ReaderAreaController>(bookId, state);
    // The screen takes over the controller. A parent widget owns the screen; with a null parent,
    // the caller has to delete it.
    auto *screen
        = new ReaderAreaView(std::move(controller), std::move(services), std::move(onBack), parent);
    if (m_discussServices) {
        ReaderAreaView::Discussion discussion;
        // Runs when a view model is wanted, not while the screen is built. It captures this
        // object, which must therefore outlive any screen that can still call it.
        discussion.makeModel = [this](DiscussViewModel::Setup setup) {
            // A fresh set of services for each model; the three pointers set below replace
            // whatever the function put there.
            DiscussViewModel::Services s = m_discussServices();
            // The pages on screen, the screens of the reflowable reader and
            // the answers that outlive a screen are the readers' own.
            s.visiblePages = m_visiblePages.get();
            s.screens = m_screens.get();
            s.streamingModels = m_streamingModels.get();
            return DiscussViewModel::create(std::move(s), std::move(setup));
        };
        discussion.cloudImport = m_cloudImport;
        discussion.processing = m_processing;
        discussion.sharing = m_sharing;
        discussion.isSignedIn = m_isSignedIn;
        discussion.requestSignIn = m_requestSignIn;
        // The pointer is copied to a local so that the function holds the renderer itself and not
        // this object. A later setDiscussionExtras() does not change it, and without a renderer
        // the thumbnail function stays unset.
        if (PdfThumbRenderer *renderer = m_thumbnails) {
            discussion.thumbnail = [renderer](QString path, int pageIndex) {
                return renderer->render(std::move(path), false, pageIndex,
                                        PdfPageStripPicker::thumbSize, 2);
            };
        }
        screen->setDiscussion(std::move(discussion));
    }
    return screen;
}

} // namespace folivo
