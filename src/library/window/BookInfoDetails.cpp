/*
 * Reads the figures shown in a book's information and formats them for the interface language.
 * load() moves the file work to the thread pool, where compute() takes one path for PDFs and
 * another for other books. A figure that cannot be read is left unset, so a partial result is
 * normal.
 */
#include "library/window/BookInfoDetails.h"

#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/WorkGate.h"
#include "service/BookContentResponse.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPdfDocument>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

namespace folivo {

namespace {

// Counts characters as a reader sees them, so a letter with a combining accent is one. The finder
// starts at 0 and returns -1 past the end: "ab" gives 1, 2, -1 and counts 2.
qint64 graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Only the most preferred language decides. Lower-casing lets "zh-Hant" match the "hant" test.
QString firstLocalization(const QStringList &localizations)
{
    return localizations.isEmpty() ? QString() : localizations.first().toLower();
}

} // namespace

bool BookInfoDetails::Language::isEnglish() const
{
    // With no language listed the interface counts as English, which also selects inches.
    return localizations.isEmpty()
        || firstLocalization(localizations).startsWith(QLatin1String("en"));
}

bool BookInfoDetails::Language::isChinese() const
{
    return firstLocalization(localizations).startsWith(QLatin1String("zh"));
}

bool BookInfoDetails::Language::isTraditionalChinese() const
{
    return firstLocalization(localizations).contains(QLatin1String("hant"));
}

BookInfoDetails::Language BookInfoDetails::Language::current()
{
    const QLocale locale;
    return Language { locale.uiLanguages(), locale };
}

bool BookInfoDetails::isPdf(const LibraryBook &book)
{
    return book.format && book.format->toLower() == QLatin1String("pdf");
}

QCoro::Task<BookInfoDetails> BookInfoDetails::load(LibraryBook book, Language language)
{
    const QString bookId = book.id;
    const bool pdf = isPdf(book);
    // The store is read on the pool: the job holds a pass of its gate, so a
    // root going meanwhile waits for it (or it reads nothing).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    // Captures copies, because the job runs on another thread.
    auto job = [gate, bookId, pdf, language] {
        // Held until the job returns, so it covers all of the reading in compute(). Without a
        // pass, every figure stays unset.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? compute(bookId, pdf, language) : BookInfoDetails();
    };
    co_return co_await QtConcurrent::run(std::move(job));
}

BookInfoDetails BookInfoDetails::compute(const QString &bookId, bool isPdf,
                                         const Language &language)
{
    BookInfoDetails details;
    if (isPdf) {
        // Read separately from the PDF itself, so the page count is still given when the file is
        // missing or does not load.
        if (const std::optional<LocalBookStore::BookHeader> header
            = LocalBookStore::readHeader(bookId);
            header && header->pageCount > 0)
            details.pageCount = header->pageCount;
        const QString path = LocalBookStore::pdfPath(bookId);
        if (QFileInfo(path).isFile()) {
            QPdfDocument document;
            if (document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0) {
                const QSizeF size = document.pagePointSize(0);
                if (size.isValid() && !size.isEmpty())
                    details.pageSize
                        = formatPageSize(size.width(), size.height(), language.isEnglish());
            }
        }
        return details;
    }
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    // Unreadable content leaves both counts unset, whereas a readable book without text gets a
    // count of 0.
    if (!content)
        return details;
    qint64 characters = 0;
    for (const Unit &unit : content->units)
        characters += graphemeCount(unit.text);
    details.characterCount = characters;
    details.chapterCount = content->chapters.size();
    return details;
}

QString BookInfoDetails::formatPageSize(double widthPoints, double heightPoints, bool english)
{
    // A point is 1/72 inch: 612 × 792 points become "8.5 × 11.0 in", and about 595 × 842 become
    // "21.0 × 29.7 cm".
    double w = widthPoints / 72.0;
    double h = heightPoints / 72.0;
    if (!english) {
        w *= 2.54;
        h *= 2.54;
    }
    // Not localised: always a point and one decimal.
    return QString::asprintf(english ? "%.1f \u00d7 %.1f in" : "%.1f \u00d7 %.1f cm", w, h);
}

QString BookInfoDetails::formatCount(qint64 count, const Language &language)
{
    // 9999 is written in full, while 123456 is divided to 12.3456 and shown as 12.3 with the unit.
    if (count >= 10000 && language.isChinese()) {
        const QString unit
            = language.isTraditionalChinese() ? QStringLiteral("萬") : QStringLiteral("万");
        return language.locale.toString(double(count) / 10000.0, 'f', 1) + u' ' + unit;
    }
    return language.locale.toString(count);
}

} // namespace folivo
