#pragma once

#include "settings/SettingsEnvironment.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QDialog;
class QVBoxLayout;

namespace folivo {

class FolivoSelectionRow;
class TextCapsuleButton;
class SettingsCard;
class SettingsLinkRow;
class SettingsNoteRow;
class SettingsSection;
class SettingsStoragePageModel;
class ThemedText;
class SettingsToggleRow;

// The content of Storage & Sync, bound to its model: the "Cloud Sync" card
// (storage note, the sync switch, the settled status, the oversized-records
// note, Recently Deleted), the "Over Quota" keep list during a grace period
// and the last action's failure. Recently Deleted opens as a sheet.
class AccountSyncSettingsView : public QWidget
{
    Q_OBJECT
public:
    AccountSyncSettingsView(const SettingsEnvironment &environment, QWidget *parent = nullptr);
    ~AccountSyncSettingsView() override;

    SettingsStoragePageModel &model() const { return *m_model; }
    SettingsNoteRow *storageNoteRow() const { return m_storageNote; }
    SettingsToggleRow *syncRow() const { return m_syncRow; }
    SettingsNoteRow *statusRow() const { return m_status; }
    SettingsNoteRow *oversizedRow() const { return m_oversized; }
    SettingsLinkRow *recentlyDeletedRow() const { return m_recentlyDeleted; }
    SettingsSection *overQuotaSection() const { return m_overQuota; }
    // The keep-list row of a listed book (null when it is not listed).
    FolivoSelectionRow *keepRow(const QString &bookId) const { return m_keepRows.value(bookId); }
    TextCapsuleButton *saveButton() const { return m_save; }
    ThemedText *errorText() const { return m_error; }
    QDialog *recentlyDeletedSheet() const { return m_recentlyDeletedSheet; }

    void presentRecentlyDeleted();

private:
    void refresh();
    void rebuildKeepRows();

    SettingsEnvironment m_environment;
    SettingsStoragePageModel *m_model;
    SettingsNoteRow *m_storageNote;
    SettingsToggleRow *m_syncRow;
    SettingsNoteRow *m_status;
    SettingsNoteRow *m_oversized;
    SettingsLinkRow *m_recentlyDeleted;
    SettingsSection *m_overQuota;
    SettingsCard *m_keepCard;
    QWidget *m_saveRow;
    TextCapsuleButton *m_save;
    ThemedText *m_error;
    QHash<QString, FolivoSelectionRow *> m_keepRows;
    QStringList m_builtIds;
    QPointer<QDialog> m_recentlyDeletedSheet;
};

// The Storage & Sync page: one AccountSyncSettingsView over the root's sync
// engine.
class SettingsStoragePage : public QWidget
{
    Q_OBJECT
public:
    SettingsStoragePage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    AccountSyncSettingsView *view() const { return m_view; }

private:
    AccountSyncSettingsView *m_view;
};

} // namespace folivo
