#pragma once

#include "design/DesignContext.h"
#include "import/ImportHandlers.h"
#include "import/ImportReviewPresenter.h"
#include "import/LibraryBookHighlight.h"
#include "platform/Error.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace folivo {

class Defaults;
class DuplicateImportNoticeLayer;
class ImportDropTarget;
class ImportFeedbackStore;
class ImportReviewStore;
class ImportService;
class LivoDialogCenter;

// What a main window carries of the import: files dropped on its content
// are imported, the import review is shown as a sheet of the window, the
// duplicate-import notice lies over its content, and the open panel can be
// raised from it. Errors the user must see (a refused drop, each failed
// file with its name) go to `showError`. The window asks for a book to be opened or shown in the
// library through the signals.
class ImportWindowHost : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        explicit Services(DesignContext design)
            : design(design)
        {
        }

        DesignContext design;
        ImportService *service = nullptr;
        const Defaults *defaults = nullptr;
        ImportReviewStore *review = nullptr;
        ImportFeedbackStore *feedback = nullptr;
        // The window's alerts, which the review sheet takes turns with.
        LivoDialogCenter *dialogs = nullptr;
        ImportReviewPresenter::PerformConsent performConsent;
        // Each failure of the window's imports, with the file it concerns.
        ImportFailureCallback showError;
        // Takes the window's own import errors away (a new drop was read).
        std::function<void()> clearError;
        std::function<void()> onSignInRequired;
    };

    // `window`: the top-level window; `content`: the widget files are dropped
    // on and the notice covers.
    ImportWindowHost(QWidget *window, QWidget *content, Services services);

    // Raises the open panel of the window.
    void openPanel();

    ImportDropTarget *dropTarget() const { return m_drop; }
    ImportReviewPresenter *reviewPresenter() const { return m_presenter; }
    DuplicateImportNoticeLayer *noticeLayer() const { return m_notice; }

Q_SIGNALS:
    void openBookRequested(const QString &bookId);
    void showBookRequested(const LibraryBookHighlight &highlight);

private:
    ImportHandlers handlers() const;

    QPointer<QWidget> m_window;
    Services m_services;
    ImportDropTarget *m_drop;
    ImportReviewPresenter *m_presenter;
    DuplicateImportNoticeLayer *m_notice;
};

} // namespace folivo
