#pragma once

#include "discuss/engine/UiTurn.h"
#include "share/ShareRecords.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// What a thread's share is made of: its turns paired into questions with
// answers, its title, the book's facts with their fallbacks and the locale.
// Pure functions of their inputs; nothing is kept.
class ShareContent
{
    Q_DECLARE_TR_FUNCTIONS(ShareContent)

public:
    // The book's title and author from the library's metadata record.
    struct BookFacts
    {
        QString title;
        QString author;
    };

    struct Input
    {
        QString threadId;
        QString threadTitle;
        QString bookId;
        std::optional<QString> bookTitle;
        std::optional<QString> bookAuthor;
        QList<UiTurn> turns; // oldest first
    };

    // Each question with the first answer that has text and is not thinking;
    // an unanswered question is dropped when another follows it.
    static QList<ShareTurnDTO> shareTurns(const QList<UiTurn> &turns);
    // The trimmed thread title, else the first 30 characters of the first
    // shared question, else "Discussion".
    static QString shareTitle(const Input &input);
    // `bookTitle`, else the metadata's title, else "Book".
    static QString resolvedBookTitle(const Input &input, const std::optional<BookFacts> &meta);
    // `bookAuthor`, else the metadata's author (also when empty), else none.
    static std::optional<QString> resolvedBookAuthor(const Input &input,
                                                     const std::optional<BookFacts> &meta);
    static QString shareLocale(bool isChineseUI);
    static CreateShareRequest
    makeShareRequest(const Input &input, const std::optional<BookFacts> &meta, bool isChineseUI);

    // The library's metadata record of the book, read on the thread pool;
    // none when it cannot be had.
    static QCoro::Task<std::optional<BookFacts>> readBookFacts(QString bookId);

    // "2026-12-17T02:14:58.123Z": UTC, milliseconds.
    static QString isoTimestamp(const QDateTime &time);
    // The medium date of `time` in the interface's language ("Dec 17, 2026").
    static QString displayDate(const QDateTime &time, bool isChineseUI);
    // A share's time stamp (ISO 8601, with or without fractions of a second)
    // as a medium date; any other text unchanged.
    static QString formattedDate(const QString &timestamp, bool isChineseUI);
};

} // namespace folivo
