#pragma once

#include "library/window/BookInfoDetails.h"
#include "library/window/BookListRowMeta.h"
#include "service/LibraryBook.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// One labelled fact of a book's information.
struct BookInfoRow
{
    QString id; // fixed key: "format", "file", "size", "pages", ...
    QString label;
    std::optional<QString> value; // absent: shown as "—"
    bool opensDigestDetail = false; // only the status row of a failed Digest

    friend bool operator==(const BookInfoRow &, const BookInfoRow &) = default;
};

// A titled group of facts; the information sheet shows three.
struct BookInfoGroup
{
    QString title;
    QList<BookInfoRow> rows;

    // What the groups read besides the book and its file figures, gathered on
    // the GUI thread by whoever shows the sheet.
    struct Facts
    {
        DigestStatusLabel::Phase digest = DigestStatusLabel::Phase::none;
        std::optional<QString> digestProgressText;
        qsizetype bookmarkCount = 0;
        std::optional<QDateTime> digestCompletedAt;
        QDateTime now;
        // The interface's language and locale: counts, dates and sizes.
        BookInfoDetails::Language language = BookInfoDetails::Language::current();
    };

    // About the Book, Reading Activity, Dates and Digest: always all three
    // with all their rows; facts that are not known have no value.
    static QList<BookInfoGroup> groups(const LibraryBook &book,
                                       const std::optional<BookInfoDetails> &details,
                                       const Facts &facts);
    // Reading progress as the sheet shows it: none at 0, "100%" from 0.98,
    // else the rounded percentage (0.004 reads "0%").
    static std::optional<QString> progressText(const std::optional<BookProgress> &progress);
    // An abbreviated date with a short time, in the locale.
    static QString formatDate(const QDateTime &date, const QLocale &locale);

    friend bool operator==(const BookInfoGroup &, const BookInfoGroup &) = default;
};

} // namespace folivo
