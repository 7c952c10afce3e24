/*
 * Matches the window's sheet to the store's current request through one method, sync, called when
 * the store, the dialog centre or the window's visibility changes. Each sheet owns its model and
 * form, and answers go to the store under the id of the request it was built for. m_shownId and
 * m_holdsDialogs record which request is on screen and whether alerts are held, so repeated calls
 * neither rebuild the sheet nor hold or release twice.
 */
#include "import/ImportReviewPresenter.h"

#include "design/LivoDialogCenter.h"
#include "design/widgets/SheetShadow.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewFormModel.h"
#include "import/ImportReviewStore.h"

#include <QDialog>
#include <QEvent>
#include <QVBoxLayout>

namespace folivo {

ImportReviewPresenter::ImportReviewPresenter(DesignContext design, QWidget *window,
                                             ImportReviewStore &store,
                                             PerformConsent performConsent)
    : QObject(window)
    , m_design(design)
    , m_window(window)
    , m_store(store)
    , m_performConsent(std::move(performConsent))
{
    window->installEventFilter(this);
    connect(&m_store, &ImportReviewStore::currentChanged, this, &ImportReviewPresenter::sync);
    // A window already on screen sends no new Show event for this, so it is counted here.
    if (window->isVisible())
        setCounted(true);
}

ImportReviewPresenter::~ImportReviewPresenter()
{
    setCounted(false);
    if (m_sheet)
        delete m_sheet.data();
    if (m_holdsDialogs && m_dialogs)
        m_dialogs->release();
}

QDialog *ImportReviewPresenter::sheet() const { return m_sheet; }

ImportReviewForm *ImportReviewPresenter::form() const { return m_form; }

void ImportReviewPresenter::setDialogCenter(LivoDialogCenter *dialogs)
{
    if (m_dialogs)
        m_dialogs->disconnect(this);
    m_dialogs = dialogs;
    if (dialogs)
        connect(dialogs, &LivoDialogCenter::currentChanged, this, &ImportReviewPresenter::sync);
    sync();
}

bool ImportReviewPresenter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show)
            setCounted(true);
        else if (event->type() == QEvent::Hide)
            setCounted(false);
    }
    return QObject::eventFilter(watched, event);
}

void ImportReviewPresenter::setCounted(bool counted)
{
    if (counted == m_counted)
        return;
    // Updated before the store is told, so a sync set off by that call sees the new state.
    m_counted = counted;
    if (counted)
        m_store.addPresenter();
    else
        m_store.removePresenter();
    sync();
}

void ImportReviewPresenter::closeSheet()
{
    m_shownId = QUuid();
    if (m_sheet) {
        QDialog *sheet = m_sheet;
        m_sheet = nullptr;
        // Cut off before hiding, so closing the sheet from here can't be taken for the user's
        // refusal.
        sheet->disconnect(this);
        sheet->hide();
        sheet->deleteLater();
    }
    if (m_holdsDialogs) {
        m_holdsDialogs = false;
        if (m_dialogs)
            m_dialogs->release();
    }
}

void ImportReviewPresenter::sync()
{
    // A request of another account is never shown; the store drops it.
    const std::optional<ImportReviewRequest> &current = m_store.current();
    const bool shows = m_counted && current && current->ownerID == m_store.currentUser();
    if (!shows) {
        closeSheet();
        return;
    }
    // Keeps the user's ticks when sync runs again for the same request.
    if (m_sheet && m_shownId == current->id)
        return;
    // Gives back the old sheet's hold first; if an alert is showing, the dialog centre's next
    // change calls sync again.
    closeSheet();
    // An alert on screen is answered first; the request waits in the store.
    if (m_dialogs && m_dialogs->current())
        return;

    m_shownId = current->id;
    const QUuid id = current->id;
    ImportReviewStore *store = &m_store;
    auto *sheet = new QDialog(m_window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(tr("Digest"));
    sheet->setAccessibleName(tr("Import review"));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog follows the form's size, growing when the consent error appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *model = new ImportReviewFormModel(
        *current, [store, id](const ImportReviewResult &result) { store->resolve(id, result); },
        m_performConsent, sheet);
    auto *form = new ImportReviewForm(m_design, *model, sheet);
    layout->addWidget(form);
    // Closed by other means than its buttons: the user said no.
    connect(sheet, &QDialog::rejected, this,
            [store, id] { store->resolve(id, ImportReviewResult::declined()); });
    // The sheet shares the window's background: its edge and shadow set it apart.
    SheetShadow::cast(m_design, sheet);
    // Recorded before hold(), so a sync it may set off finds this request shown and returns early.
    m_sheet = sheet;
    m_form = form;
    if (m_dialogs) {
        m_dialogs->hold();
        m_holdsDialogs = true;
    }
    m_model = model;
    sheet->open();
    // Return and Escape are handled by the form, so it takes the focus once the sheet is open.
    form->setFocus(Qt::OtherFocusReason);
}

} // namespace folivo
