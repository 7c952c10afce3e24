#pragma once

#include "discuss/engine/DiscussBookTools.h"
#include "discuss/engine/DiscussError.h"
#include "discuss/engine/DiscussEventStream.h"
#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/UiTurn.h"
#include "platform/CancellationToken.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;

// One question's run, from the question to its saved answer: the user turn
// and the thinking answer, the request with its anchor, history and book
// text, the streamed answer (published at most sixty times a second), the
// service's tool requests answered from the book, and the end of the run,
// whole, failed, interrupted, stopped or withdrawn.
//
// Its tasks hold the view model weakly and lock it only between their waits.
class DiscussAnswerRun
{
public:
    // How long an answer may stay silent before it counts as interrupted.
    static constexpr std::chrono::seconds answerSilenceLimit { 60 };
    static constexpr int historyLimit = 8;
    static constexpr std::chrono::milliseconds toolTimeout { 15000 };
    static constexpr std::chrono::milliseconds searchDeadline { 12000 };
    static constexpr int publicationsPerSecond = 60;

    explicit DiscussAnswerRun(DiscussViewModel &model);

    void runQuestion(const QString &threadId, const QString &question,
                     const std::optional<UiTurn> &reasked);
    // Stops a thread's answer where it stands and keeps what it has.
    void stop(const QString &threadId);
    bool hasRunningTask(const QString &threadId) const { return m_tasks.contains(threadId); }
    void cancelAll();
    void clearThinkingFlag(const QString &threadId);

private:
    // The values one question run hands to its task.
    struct RunContext
    {
        QString threadId;
        QString question;
        QUuid token;
        CancellationToken cancel;
        DiscussAnchor anchor;
        QList<UiTurn> priorTurns;
        QList<UiTurn> removedTurns; // regenerate and edit: turns the run replaces
        QList<DiscussTurn> history; // the last eight
        bool historyEmpty = true;
        bool extend = false;
        bool web = false;
        bool newThread = false;
        bool requestTitle = false;
        std::optional<qint64> startPage;
        std::shared_ptr<std::optional<QString>> chapterText;
    };

    static QCoro::Task<void> questionTask(std::weak_ptr<DiscussViewModel> weak, RunContext ctx);
    static QCoro::Task<void> consumeStream(std::weak_ptr<DiscussViewModel> weak,
                                           DiscussEventStreamPtr stream, RunContext ctx);
    // Whether the model still stands and `ctx` is still its thread's run.
    static bool alive(const std::weak_ptr<DiscussViewModel> &weak, const RunContext &ctx);
    // `opened`: the service had started its answer.
    void handleStreamFailure(const DiscussError &error, const RunContext &ctx, bool opened);
    // Ends the run with its answer marked failed (`kind`, UiTurn's failure
    // kinds) and `message` shown.
    void failRun(const RunContext &ctx, const QString &kind, const std::optional<QString> &detail,
                 const QString &message);
    struct SilenceWatch;
    static QCoro::Task<void> watchSilence(std::weak_ptr<DiscussViewModel> weak,
                                          std::weak_ptr<DiscussEventStream> stream,
                                          std::shared_ptr<SilenceWatch> watch);
    void appendStreamToken(const QString &threadId, const QString &token);
    void applyStreamMeta(const QString &threadId, const DiscussMeta &meta);
    void publishTokensThrottled(const QString &threadId);
    void publishRuntimeTurns(const QString &threadId);
    static QCoro::Task<void> deferredPublication(std::weak_ptr<DiscussViewModel> weak,
                                                 std::chrono::milliseconds wait);
    bool isLiveThread(const QString &threadId) const;
    bool isCurrentRun(const RunContext &ctx) const;
    void withdrawQuestion(const RunContext &ctx);
    // Ends a thread's run bookkeeping: task, token, streaming mark.
    void endRun(const QString &threadId);
    void finishRun(const QString &threadId, const std::optional<QString> &errorText,
                   bool threadWasNew, std::optional<qint64> startPage, bool countsAsCompleted);
    DiscussBookTools::ToolBook toolBook() const;
    static QCoro::Task<void> handleToolRequest(std::weak_ptr<DiscussViewModel> weak,
                                               DiscussToolRequest request, DiscussAnchor anchor,
                                               std::shared_ptr<std::optional<QString>> holder);

    DiscussViewModel &m_model;
    QHash<QString, CancellationToken> m_tasks;
    QHash<QString, QUuid> m_runTokens;
    QHash<QString, QStringList> m_threadPdfSearchCache;
    QDateTime m_lastTokenPublish;
    bool m_tokenPublishPending = false;
};

} // namespace folivo
