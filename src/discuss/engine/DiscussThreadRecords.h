#pragma once

#include "discuss/engine/DiscussThread.h"
#include "discuss/engine/UiTurn.h"
#include "platform/CancellationToken.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;
struct Notification;

// The threads of one book as they are kept: saved and synced after each
// change, reloaded when another window or the sync changed them, renamed by
// the user or titled by the service, the deletions recorded for the account,
// and the composer's draft saved half a second after the last keystroke.
class DiscussThreadRecords
{
public:
    static constexpr std::chrono::milliseconds draftSaveDelay { 500 };
    static constexpr std::chrono::milliseconds titleRetryDelay { 4000 };

    explicit DiscussThreadRecords(DiscussViewModel &model);

    void saveThreads();
    void requestSync();
    QCoro::Task<void> syncThreadDeletion(QString threadId);
    void commitThreadTurns(const QString &threadId, const QList<UiTurn> &turns,
                           std::optional<qint64> startPage);
    static QList<UiTurn> mergeTurns(const QList<UiTurn> &local, const QList<UiTurn> &remote,
                                    bool preferRemote);
    static QList<UiTurn> orderTurns(const QList<UiTurn> &turns, const QList<UiTurn> &reference);
    static void sortThreadsByRecency(QList<DiscussThread> &threads);
    void handleThreadsRefresh(const Notification &notification);

    // ---- Drafts
    void scheduleDraftSave();
    void flushDraft();
    // The model goes: a draft not saved yet is saved now.
    void saveDraftOnTeardown();

    // ---- Titles and renames
    void renameThread(const QString &threadId, const QString &title);
    bool isThreadRenamed(const QString &threadId) const;
    bool isTitled(const QString &threadId) const { return m_titledThreadIds.contains(threadId); }
    // Whether a new thread's title should be asked for (once per thread).
    bool takeTitleRequest(const QString &threadId);
    static QCoro::Task<void> requestThreadTitle(std::weak_ptr<DiscussViewModel> weak,
                                                QString threadId, QString question,
                                                std::optional<QString> bookTitle,
                                                std::optional<QString> chapterTitle);
    void applyGeneratedTitle(const QString &threadId, const QString &title);

private:
    DiscussViewModel &m_model;
    std::optional<CancellationToken> m_draftSaveTask;
    bool m_draftDirty = false;
    std::optional<QString> m_pendingDraftText;
    QSet<QString> m_titledThreadIds;
};

} // namespace folivo
