/*
 * Turns a thread's turns and its book's facts into the request that creates a share, and formats
 * the share's dates. makeShareRequest() gathers the pieces: shareTurns() pairs questions with
 * answers, and the title and author helpers take the first source that has a value. The metadata
 * comes from readBookFacts(), which works on a pool thread; the other functions are synchronous.
 */
#include "share/ShareContent.h"

#include "library/store/BookMeta.h"
#include "library/store/LocalBookStore.h"

#include <QCoroFuture>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

namespace {

// The first `count` user-perceived characters of `text`.
QString leadingCharacters(const QString &text, int count)
{
    // Stepping by grapheme instead of UTF-16 unit keeps surrogate pairs and combining marks whole
    // at the cut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // There is no boundary past the end, so a text of 12 characters with a count of 30 comes
        // back whole on the thirteenth step.
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

std::optional<QList<qint64>> attachedPages(const UiTurn &question)
{
    if (!question.anchor || question.anchor->attachedPages != true)
        return std::nullopt;
    // A list of pages wins over a single page, which becomes a list of one.
    if (question.anchor->pdfPages)
        return question.anchor->pdfPages;
    if (question.anchor->pdfPage)
        return QList<qint64> { *question.anchor->pdfPage };
    return std::nullopt;
}

} // namespace

// At most one question is pending. The turns Q1, Q2, a blank answer, A, B give the single pair Q2
// and A: Q2 replaces Q1, the blank is skipped, and B finds no question waiting.
QList<ShareTurnDTO> ShareContent::shareTurns(const QList<UiTurn> &turns)
{
    QList<ShareTurnDTO> pairs;
    std::optional<UiTurn> pending;
    for (const UiTurn &turn : turns) {
        if (turn.role == QLatin1String("user")) {
            pending = turn;
            continue;
        }
        if (turn.role != QLatin1String("assistant") || !pending)
            continue;
        if (turn.content.trimmed().isEmpty() || turn.isThinking)
            continue; // the question waits for a later answer
        ShareTurnDTO pair;
        // The pair's id and time come from the answer, its pages from the question.
        if (turn.meta)
            pair.turnId = turn.meta->turnId;
        pair.pdfPages = attachedPages(*pending);
        pair.question = pending->content;
        pair.answer = turn.content;
        pair.createdAt = isoTimestamp(turn.createdAt);
        pairs.append(std::move(pair));
        pending.reset();
    }
    return pairs;
}

QString ShareContent::shareTitle(const Input &input)
{
    const QString title = input.threadTitle.trimmed();
    if (!title.isEmpty())
        return title;
    const QList<ShareTurnDTO> pairs = shareTurns(input.turns);
    // Just the first pair is looked at; if its question is empty the generic title is used,
    // whatever later pairs hold.
    if (!pairs.isEmpty() && !pairs.first().question.isEmpty())
        return leadingCharacters(pairs.first().question, 30);
    return tr("Discussion");
}

QString ShareContent::resolvedBookTitle(const Input &input, const std::optional<BookFacts> &meta)
{
    if (input.bookTitle && !input.bookTitle->isEmpty())
        return *input.bookTitle;
    if (meta && !meta->title.isEmpty())
        return meta->title;
    return tr("Book");
}

std::optional<QString> ShareContent::resolvedBookAuthor(const Input &input,
                                                        const std::optional<BookFacts> &meta)
{
    if (input.bookAuthor && !input.bookAuthor->isEmpty())
        return input.bookAuthor;
    if (meta)
        return meta->author;
    return std::nullopt;
}

QString ShareContent::shareLocale(bool isChineseUI)
{
    return isChineseUI ? QStringLiteral("zh") : QStringLiteral("en");
}

CreateShareRequest ShareContent::makeShareRequest(const Input &input,
                                                  const std::optional<BookFacts> &meta,
                                                  bool isChineseUI)
{
    CreateShareRequest request;
    request.threadId = input.threadId;
    request.bookTitle = resolvedBookTitle(input, meta);
    request.bookAuthor = resolvedBookAuthor(input, meta);
    request.title = shareTitle(input);
    request.locale = shareLocale(isChineseUI);
    request.turns = shareTurns(input.turns);
    return request;
}

// The id is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<std::optional<ShareContent::BookFacts>> ShareContent::readBookFacts(QString bookId)
{
    auto read = [bookId]() -> std::optional<BookFacts> {
        // A malformed id ends here, before the store's directory is touched.
        if (!LocalBookStore::isValidBookId(bookId))
            return std::nullopt;
        LocalBookStore::ensureDirectory(LocalBookStore::libraryDirectory());
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
        if (!meta)
            return std::nullopt;
        return BookFacts { meta->title, meta->author };
    };
    co_return co_await QtConcurrent::run(std::move(read));
}

QString ShareContent::isoTimestamp(const QDateTime &time)
{
    // The Z is a literal in the format, so it is true only because of toUTC(): 10:14:58.123 at
    // +08:00 becomes 02:14:58.123Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString ShareContent::displayDate(const QDateTime &time, bool isChineseUI)
{
    // The day is that of the local zone: 23:30 UTC falls on the next day at UTC+8.
    const QDate day = time.toLocalTime().date();
    if (isChineseUI)
        return QLocale(QLocale::Chinese, QLocale::China)
            .toString(day, QStringLiteral("yyyy年M月d日"));
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(day, QStringLiteral("MMM d, yyyy"));
}

QString ShareContent::formattedDate(const QString &timestamp, bool isChineseUI)
{
    // An internet date and time: a full date, a time and a zone.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    // A bare date would parse below, so the shape is tested first and such text is returned as it
    // came.
    if (!shape.match(timestamp).hasMatch())
        return timestamp;
    const QDateTime time = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    // The shape counts digits without judging them: month 13 passes it and is stopped here.
    if (!time.isValid())
        return timestamp;
    return displayDate(time, isChineseUI);
}

} // namespace folivo
