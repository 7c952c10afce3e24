#pragma once

#include "design/DesignContext.h"
#include "platform/Expected.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

class QDialog;
class QWidget;

namespace folivo {

class ImportReviewForm;
class LivoDialogCenter;
class ImportReviewFormModel;
class ImportReviewStore;

// Lets a window show the import review: while the window is on screen it
// counts as a presenter of the store, and the store's current request (when
// it belongs to the signed-in account) is shown as a window-modal sheet
// holding ImportReviewForm. Answers go back to the store; closing the sheet
// by other means answers "declined". Every window that hosts the import
// carries one.
class ImportReviewPresenter : public QObject
{
    Q_OBJECT
public:
    using PerformConsent = std::function<QCoro::Task<Expected<void>>()>;

    // `window`: the window's root widget; the presenter becomes its child.
    ImportReviewPresenter(DesignContext design, QWidget *window, ImportReviewStore &store,
                          PerformConsent performConsent);
    ~ImportReviewPresenter() override;

    // The sheet shown now, if any, and its form.
    QDialog *sheet() const;
    ImportReviewForm *form() const;
    bool isPresenting() const { return m_counted; }

    // The window's alerts: the sheet waits while one is on screen, and holds
    // them back while it shows, so one question shows at a time.
    void setDialogCenter(LivoDialogCenter *dialogs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCounted(bool counted);
    void sync();
    void closeSheet();

    DesignContext m_design;
    QPointer<QWidget> m_window;
    ImportReviewStore &m_store;
    PerformConsent m_performConsent;
    bool m_counted = false;
    QPointer<QDialog> m_sheet;
    QPointer<ImportReviewForm> m_form;
    QPointer<ImportReviewFormModel> m_model;
    QUuid m_shownId;
    QPointer<LivoDialogCenter> m_dialogs;
    bool m_holdsDialogs = false;
};

} // namespace folivo
