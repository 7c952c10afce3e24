#include "reader/area/ReaderScreenServices.h"

#include "discuss/composer/ReflowScreenRegistry.h"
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
{
}

ReaderScreenServices::~ReaderScreenServices() = default;

ReaderAreaView *ReaderScreenServices::makeScreen(const QString &bookId,
                                                 std::function<void()> onBack, QWidget *parent)
{
    EpubReaderEnvironment reader { *m_profile,
                                   *m_prepareQueue,
                                   m_base.defaults,
                                   m_base.notifications,
                                   m_base.clock,
                                   m_base.design,
                                   *m_screens,
                                   ReaderDocumentSource::library(),
                                   [](const QUrl &url) { QDesktopServices::openUrl(url); } };
    MacPdfView::Services pdf { m_base.clock, m_base.notifications, *m_visiblePages, m_base.design };
    ReaderAreaView::Services services {
        std::move(reader), pdf, m_base.design, { m_base.fontDownloader, m_base.fontProbe }
    };
    ReaderAreaController::Services state { m_base.defaults, m_base.clock, m_base.notifications,
                                           m_base.storage, m_base.analytics };
    auto controller = std::make_unique<ReaderAreaController>(bookId, state);
    return new ReaderAreaView(std::move(controller), std::move(services), std::move(onBack),
                              parent);
}

} // namespace folivo
