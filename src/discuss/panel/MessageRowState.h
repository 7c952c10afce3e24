#pragma once

#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/UiTurn.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace folivo {

// What the message list hands one row, compared by value: a row is laid out
// again only when these differ from what it showed last (a streamed token
// changes the last row alone; a new render key changes them all). The
// actions are the list's and take no part in the comparison.
struct MessageRowState
{
    Q_DECLARE_TR_FUNCTIONS(MessageRowState)

public:
    UiTurn turn;
    bool streaming = false;
    bool isLast = false;
    std::optional<DiscussProgress> progress;
    bool canDiscuss = false;
    QString renderEpoch;

    friend bool operator==(const MessageRowState &, const MessageRowState &) = default;

    bool isUser() const { return turn.role == QLatin1String("user"); }
    // The answer is still arriving: it shows a cursor and nothing under it.
    bool isLive() const { return streaming && isLast; }

    // The pages of a question's page chip: the attached pages in ascending
    // order, none when the question carries no attached pages.
    std::optional<QList<qint64>> chipPages() const;
    // Where the chip jumps: the first of its pages.
    std::optional<QString> chipTarget() const;

    // The caption above the row: "From %1" for a turn that came from
    // elsewhere; none for an empty or absent source.
    std::optional<QString> sourceCaption() const;

    // An answer that did not finish: what it says about it (none for a
    // whole answer or a question). Such an answer offers a retry and none of
    // a finished answer's actions.
    std::optional<QString> failureText() const;
    bool isFailed() const { return !isUser() && turn.failure.has_value(); }

    // What a finished answer shows under its references.
    enum class Footer { None, WebSources, Caption };
    Footer footer(bool hasReferences) const;

    // The question's text size: the stored size clamped to 12...20.
    static double questionFontSize(double stored);

    static QString pageAddress(qint64 page)
    {
        return QStringLiteral("folivo://page/") + QString::number(page);
    }
};

// The status texts of a running answer and the caption of a finished one's
// source.
namespace DiscussPanelText {
QString progressText(const QString &kind, const std::optional<QString> &detail);
QString sourceSummary(const QString &sourceTag, std::optional<qint64> hitCount);
// One line of an answer's web sources: its label, and the address it opens
// when that is a web address (http or https); none shows plain text.
struct WebSourceLine
{
    QString label;
    std::optional<QUrl> link;
    friend bool operator==(const WebSourceLine &, const WebSourceLine &) = default;
};
WebSourceLine webSourceLine(const WebSource &source);
} // namespace DiscussPanelText

} // namespace folivo
