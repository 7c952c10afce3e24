#pragma once

#include "design/DesignContext.h"
#include "platform/Error.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace folivo {

class CloudImportCoordinator;

// The import's failures over a window's content: the cloud import
// coordinator's failure banner (a file that did not import, for a caller
// without handlers) and the errors of this window's own imports (a refused
// drop, a file that failed). The latest one shows, with "Dismiss"; hidden
// while there is nothing to say. Dismissing the coordinator's failure clears
// it for the whole application.
class ImportFailureBanner : public QWidget
{
    Q_OBJECT
public:
    ImportFailureBanner(DesignContext design, CloudImportCoordinator &cloud,
                        QWidget *parent = nullptr);

    // Shows an error of this window's import (it replaces what is shown).
    void showError(const Error &error);
    void dismiss();

    QLabel *messageLabel() const { return m_message; }
    QAbstractButton *dismissButton() const { return m_dismiss; }
    // Whether the coordinator's failure is the one shown.
    bool showsCoordinatorFailure() const { return m_showsCoordinator; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followCoordinator();
    void showText(const QString &text, bool fromCoordinator);
    void applyColors();

    DesignContext m_design;
    CloudImportCoordinator &m_cloud;
    QLabel *m_message;
    QAbstractButton *m_dismiss;
    bool m_showsCoordinator = false;
};

} // namespace folivo
