#pragma once

#include "design/DesignContext.h"
#include "updates/UpdateChecker.h"

#include <QAbstractButton>
#include <QDialog>

class QVBoxLayout;

namespace folivo {

class ThemedText;
class UpdateFrameworkManager;

// The "What's New" sheet of the About page: one card per changelog entry up
// to the newest version this build can reach, newest first; an entry whose
// features need a newer version is dimmed, with "After update" and "Update
// Now". It follows the checker's changelog while open.
class ChangelogView : public QDialog
{
    Q_OBJECT
public:
    ChangelogView(DesignContext design, UpdateChecker &checker, UpdateFrameworkManager &updates,
                  QWidget *parent = nullptr);

    // The entries shown: those not newer than latestDirect, else latest,
    // else "99.99.99", in the changelog's order.
    static QList<ChangelogEntry>
    shownEntries(const QList<ChangelogEntry> &changelog,
                 const std::optional<UpdateChecker::PlatformConfig> &latest);
    // Its minVersion is newer than the running version.
    static bool isWaiting(const ChangelogEntry &entry, const QString &running);

    QWidget *list() const { return m_list; }
    ThemedText *emptyText() const { return m_empty; }
    QAbstractButton *doneButton() const { return m_done; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    DesignContext m_design;
    UpdateChecker &m_checker;
    UpdateFrameworkManager &m_updates;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    ThemedText *m_empty = nullptr;
    QAbstractButton *m_done = nullptr;
};

} // namespace folivo
