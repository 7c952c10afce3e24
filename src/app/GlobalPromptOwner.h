#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace folivo {

class CloudStorageFullNotice;
class Defaults;
class LivoDialogCenter;

// The one owner, among the main windows, of the prompts that concern the
// whole application (forced update, what's new, the cloud notice): the first
// window whose content appears while nobody owns them. When the owner's
// content goes, the prompts pass to the window that appeared next, so a
// prompt that cannot be dismissed cannot be escaped by closing a window.
class GlobalPromptOwner : public QObject
{
    Q_OBJECT
public:
    explicit GlobalPromptOwner(QObject *parent = nullptr);

    std::optional<QUuid> owner() const { return m_owner; }
    // A window's content appeared: it owns the prompts when nobody does.
    void claim(const QUuid &window);
    // A window's content went: an owner hands the prompts on.
    void release(const QUuid &window);
    // The unreadable settings file is told of once, by the first owner.
    bool takeUnreadableSettingsNotice() { return !std::exchange(m_unreadableSettingsTold, true); }

Q_SIGNALS:
    void ownerChanged();

private:
    std::optional<QUuid> m_owner;
    bool m_unreadableSettingsTold = false;
    QList<QUuid> m_shown; // windows whose content is up, in order of appearance
};

// One window's part in the prompt ownership.
class WindowPromptOwnership : public QObject
{
    Q_OBJECT
public:
    static inline const QString cloudNoticeShownKey
        = QStringLiteral("folivo.cloud.unifiedDigestNotice.shown");

    WindowPromptOwnership(GlobalPromptOwner &slot, Defaults &defaults, LivoDialogCenter *dialogs,
                          QObject *parent = nullptr);
    ~WindowPromptOwnership() override;

    const QUuid &windowIdentity() const { return m_identity; }
    bool ownsGlobalPrompts() const { return m_owns; }

    void claimGlobalPrompts();
    void releaseGlobalPrompts();
    // Whether this window presents an application-wide prompt whose shared
    // flag is `pending`: only its owner does.
    bool gatedPrompt(bool pending) const;
    // While this window owns the prompts, it shows each request of the
    // storage-full notice; its button runs `openStorageSettings`.
    void followStorageFullNotice(CloudStorageFullNotice &notice,
                                 std::function<void()> openStorageSettings);
    // The title and message of the storage-full dialog for its counts.
    static QString storageFullTitle();
    static QString storageFullMessage(qint64 used, qint64 quota);

Q_SIGNALS:
    void ownershipChanged(bool owns);

private:
    void follow();
    void considerCloudNotice();
    void considerUnreadableSettings();
    void considerStorageFull();

    GlobalPromptOwner &m_slot;
    Defaults &m_defaults;
    LivoDialogCenter *m_dialogs;
    const QUuid m_identity = QUuid::createUuid();
    bool m_owns = false;
    CloudStorageFullNotice *m_storageFull = nullptr;
    std::function<void()> m_openStorageSettings;
    // The request handed to the dialog centre, so it is shown once.
    std::optional<QUuid> m_storageFullShown;
};

} // namespace folivo
