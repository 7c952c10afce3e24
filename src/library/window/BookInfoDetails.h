#pragma once

#include "service/LibraryBook.h"

#include <QCoroTask>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The figures of a book's information that are read from its files: page
// count and first page size of a PDF, characters and chapters of any other
// book. Every figure that cannot be read stays absent.
struct BookInfoDetails
{
    std::optional<qint64> pageCount;
    std::optional<qint64> characterCount;
    std::optional<qint64> chapterCount;
    std::optional<QString> pageSize; // "8.5 × 11.0 in", "21.0 × 29.7 cm"

    // The interface language the figures are written for.
    struct Language
    {
        QStringList localizations; // first preferred first, as the interface uses them
        QLocale locale;

        bool isEnglish() const;
        bool isChinese() const;
        bool isTraditionalChinese() const;
        // The running interface's.
        static Language current();
    };

    // A book is a PDF when its format, lower-cased, is "pdf".
    static bool isPdf(const LibraryBook &book);
    // Reads the figures on the thread pool (never on the GUI thread).
    static QCoro::Task<BookInfoDetails> load(LibraryBook book,
                                             Language language = Language::current());
    // The file work itself (any thread).
    static BookInfoDetails compute(const QString &bookId, bool isPdf, const Language &language);
    // The first page's size in inches (English interface) or centimetres.
    static QString formatPageSize(double widthPoints, double heightPoints, bool english);
    // A character count: "12,345"; for a Chinese interface from 10000 on
    // "12.3 万" ("萬" for Traditional Chinese).
    static QString formatCount(qint64 count, const Language &language = Language::current());

    friend bool operator==(const BookInfoDetails &, const BookInfoDetails &) = default;
};

} // namespace folivo
