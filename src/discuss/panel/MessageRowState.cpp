/*
 * Turns the state of one conversation row into what the row says: page chip, source caption,
 * failure text and footer, plus the status and source texts of an answer. The functions read their
 * input and change nothing, and an empty optional means there is nothing to show. chipTarget()
 * builds on chipPages(), and failureText() and footer() both ask isFailed(), so a failed answer
 * has a failure text and no footer.
 */
#include "discuss/panel/MessageRowState.h"

#include "discuss/composer/LinkPolicy.h"
#include "discuss/engine/DiscussViewModel.h"

#include <algorithm>

namespace folivo {

std::optional<QList<qint64>> MessageRowState::chipPages() const
{
    if (!isUser() || !turn.anchor || turn.anchor->attachedPages != true)
        return std::nullopt;
    QList<qint64> pages;
    // The list wins over the single page: a list that is present but empty does not fall back to
    // pdfPage.
    if (turn.anchor->pdfPages)
        pages = *turn.anchor->pdfPages;
    else if (turn.anchor->pdfPage)
        pages = { *turn.anchor->pdfPage };
    // An empty list is never returned, so chipTarget() can call first() without a check.
    if (pages.isEmpty())
        return std::nullopt;
    // std::unique drops only neighbouring equals, so the sort must come first: 7, 3, 7 becomes 3,
    // 7 and the chip jumps to 3.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

std::optional<QString> MessageRowState::chipTarget() const
{
    const std::optional<QList<qint64>> pages = chipPages();
    if (!pages)
        return std::nullopt;
    return pageAddress(pages->first());
}

std::optional<QString> MessageRowState::sourceCaption() const
{
    if (!turn.source || turn.source->isEmpty())
        return std::nullopt;
    return tr("From %1").arg(*turn.source);
}

std::optional<QString> MessageRowState::failureText() const
{
    if (!isFailed())
        return std::nullopt;
    // isFailed() has already made sure that the failure holds a value.
    const QString &kind = *turn.failure;
    if (kind == UiTurn::interruptedFailure)
        return DiscussViewModel::interruptedText();
    if (kind == UiTurn::unavailableFailure)
        return DiscussViewModel::serviceUnavailableText();
    // A missing or empty detail falls through to the general service text.
    if (kind == UiTurn::serviceFailure && turn.failureDetail && !turn.failureDetail->isEmpty())
        return *turn.failureDetail;
    if (kind == UiTurn::serviceFailure)
        return tr("The Folivo service could not answer. Please try again.");
    // A kind not matched above reads as a failed connection.
    return DiscussViewModel::connectionFailedText();
}

MessageRowState::Footer MessageRowState::footer(bool hasReferences) const
{
    if (!turn.meta || isFailed())
        return Footer::None;
    const QString &tag = turn.meta->sourceTag;
    if (tag != QLatin1String("book") && tag != QLatin1String("web"))
        return Footer::None;
    if (hasReferences)
        return Footer::None;
    // A "web" answer without listed sources gets the caption, as a "book" answer does.
    if (tag == QLatin1String("web") && turn.meta->webSources && !turn.meta->webSources->isEmpty())
        return Footer::WebSources;
    return Footer::Caption;
}

double MessageRowState::questionFontSize(double stored) { return std::clamp(stored, 12.0, 20.0); }

namespace DiscussPanelText {

QString progressText(const QString &kind, const std::optional<QString> &detail)
{
    // An empty detail counts as none, so the text never quotes an empty search.
    const bool hasDetail = detail && !detail->isEmpty();
    if (kind == QLatin1String("searching_book"))
        return hasDetail ? MessageRowState::tr("Searching the full text for “%1”…").arg(*detail)
                         : MessageRowState::tr("Searching the full text…");
    if (kind == QLatin1String("reading_chapter"))
        return MessageRowState::tr("Reading this chapter…");
    if (kind == QLatin1String("reading_toc"))
        return MessageRowState::tr("Looking it up…");
    if (kind == QLatin1String("reconnecting"))
        return MessageRowState::tr("Can't connect. Trying again…");
    if (kind == QLatin1String("searching_web"))
        return hasDetail ? MessageRowState::tr("Searching the web for “%1”…").arg(*detail)
                         : MessageRowState::tr("Searching the web…");
    return MessageRowState::tr("Thinking…");
}

QString sourceSummary(const QString &sourceTag, std::optional<qint64> hitCount)
{
    if (sourceTag == QLatin1String("book")) {
        // Tests presence, not size: a count of 0 still shows as "0 matches".
        if (hitCount)
            return MessageRowState::tr("Searched the full text, %1 matches").arg(*hitCount);
        return MessageRowState::tr("Searched the full text");
    }
    // Each tag other than "book" lands here; footer() admits just "book" and "web" to a caption.
    return MessageRowState::tr("Searched the web");
}

WebSourceLine webSourceLine(const WebSource &source)
{
    WebSourceLine line;
    if (source.title)
        line.label = *source.title;
    else if (source.uri)
        line.label = *source.uri;
    else
        line.label = MessageRowState::tr("Unknown source");
    // Only web addresses open: a source line must not reach file:, smb: or
    // a custom handler of the desktop.
    if (source.uri && linkAction(*source.uri) == LinkAction::OpenOutside)
        line.link = QUrl(*source.uri);
    return line;
}

} // namespace DiscussPanelText

} // namespace folivo
