/*
 * Sets up the import parts of one window in the constructor and then leaves them to work on their
 * own. The drop target and the open panel are given the same import service and the same kind of
 * handlers, so failures and sign-in requests from either reach the window's callbacks. A choice
 * made in the notice comes back as one of the host's two signals.
 */
#include "intake/ImportWindowHost.h"

#include "import/DuplicateImportNoticeLayer.h"
#include "intake/ImportDropTarget.h"
#include "intake/ImportOpenPanel.h"

#include <QWidget>

namespace folivo {

ImportWindowHost::ImportWindowHost(QWidget *window, QWidget *content, Services services)
    : QObject(window)
    , m_window(window)
    , m_services(std::move(services))
{
    m_drop = new ImportDropTarget(content, *m_services.service, handlers());
    m_drop->setOnDropRead(m_services.clearError);
    m_presenter = new ImportReviewPresenter(m_services.design, window, *m_services.review,
                                            m_services.performConsent);
    m_presenter->setDialogCenter(m_services.dialogs);
    m_notice = new DuplicateImportNoticeLayer(
        m_services.design, content, *m_services.feedback, [this](const QString &bookId, bool open) {
            if (open)
                Q_EMIT openBookRequested(bookId);
            else
                Q_EMIT showBookRequested(LibraryBookHighlight::make(bookId));
        });
}

ImportHandlers ImportWindowHost::handlers() const
{
    ImportHandlers handlers;
    handlers.onFailed = m_services.showError;
    handlers.onSignInRequired = m_services.onSignInRequired;
    return handlers;
}

void ImportWindowHost::openPanel()
{
    // The window is held by a QPointer, so the check also covers one already destroyed.
    if (m_window && m_services.defaults)
        ImportOpenPanel::open(m_services.design, m_window, *m_services.service,
                              *m_services.defaults, handlers());
}

} // namespace folivo
