#pragma once

#include "design/DesignContext.h"
#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace folivo {

class CloudImportCoordinator;

// The import's failures over a window's content: the cloud import
// coordinator's failure banner (a file that did not import, for a caller
// without handlers) and the errors of this window's own imports (a refused
// drop, each file that failed). Every failure since the banner was last
// dismissed is named, each file with its own message: one failure reads as
// one line; several give their count over a list that scrolls when it is
// long. "Dismiss" takes them all away; hidden while there is nothing to say.
// Dismissing the coordinator's failure clears it for the whole application.
class ImportFailureBanner : public QWidget
{
    Q_OBJECT
public:
    ImportFailureBanner(DesignContext design, CloudImportCoordinator &cloud,
                        QWidget *parent = nullptr);

    // Adds an error of this window's import; `fileName` names the file it
    // concerns (empty when it concerns no single file).
    void showError(const Error &error, const QString &fileName = QString());
    // Takes this window's own errors away; the coordinator's failure stays.
    void clearWindowErrors();
    void dismiss();

    // The one failure, or the count of several.
    QLabel *messageLabel() const { return m_message; }
    // The failures, a line each, when there are several (hidden otherwise).
    QLabel *listLabel() const { return m_listText; }
    QScrollArea *listArea() const { return m_list; }
    QAbstractButton *dismissButton() const { return m_dismiss; }
    // Whether a failure of the coordinator is among those shown.
    bool showsCoordinatorFailure() const;
    int failureCount() const { return int(m_entries.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry
    {
        QString fileName;
        QString message;
        QString suggestion;
        // The coordinator's failure id; empty for the window's own errors.
        std::optional<QString> coordinatorId;
    };

    void followCoordinator();
    void add(Entry entry);
    void refresh();
    void fitList();
    static QString lineOf(const Entry &entry);
    void applyColors();

    DesignContext m_design;
    CloudImportCoordinator &m_cloud;
    QList<Entry> m_entries;
    QLabel *m_message;
    QScrollArea *m_list;
    QLabel *m_listText;
    QAbstractButton *m_dismiss;
};

} // namespace folivo
