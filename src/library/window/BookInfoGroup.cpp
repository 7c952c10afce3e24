/*
 * Builds the three groups of the book information sheet from a library book, its optional file
 * figures and the facts the caller gathered. Each row goes through one helper that translates its
 * label, and a fact that is unknown still gets its row, only without a value. Formatting is passed
 * on to the size, count, last-read and digest helpers, with the caller's language and clock handed
 * in where they take one, so the groups follow the facts given rather than the moment of the call.
 */
#include "library/window/BookInfoGroup.h"
#include "design/DataSizeText.h"
#include "library/window/BookListRowMeta.h"

#include <QCoreApplication>

#include <cmath>

namespace folivo {

namespace {

// The label arrives as an untranslated literal and is looked up here at run time.
// QT_TRANSLATE_NOOP at the callers only marks the text for extraction, so a label without it would
// be missing from the translation files.
BookInfoRow row(const char *id, const char *label, std::optional<QString> value)
{
    return BookInfoRow { QString::fromLatin1(id),
                         QCoreApplication::translate("BookInfoGroup", label), std::move(value),
                         false };
}

// Keeps an absent figure absent instead of turning it into "0". Digits come out plain, without
// group separators.
template <typename T> std::optional<QString> number(const std::optional<T> &value)
{
    if (!value)
        return std::nullopt;
    return QString::number(*value);
}

BookListRowMeta::InterfaceLanguage rowLanguage(const BookInfoDetails::Language &language)
{
    if (language.isChinese())
        return BookListRowMeta::InterfaceLanguage::chinese;
    return language.isEnglish() ? BookListRowMeta::InterfaceLanguage::english
                                : BookListRowMeta::InterfaceLanguage::other;
}

} // namespace

std::optional<QString> BookInfoGroup::progressText(const std::optional<BookProgress> &progress)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // counts as no progress, as do zero and negative values.
    if (!progress || !(progress->pct > 0))
        return std::nullopt;
    if (progress->pct >= 0.98)
        return QStringLiteral("100%");
    // Below 0.98 the value is rounded, not cut: 0.456 gives "46%" and 0.979 gives "98%".
    return QString::number(qint64(std::round(progress->pct * 100))) + u'%';
}

QString BookInfoGroup::formatDate(const QDateTime &date, const QLocale &locale)
{
    // Date and time are both taken from this one converted value, so an instant stored in UTC near
    // midnight shows the local day together with the local hour.
    const QDateTime local = date.toLocalTime();
    // With a pattern such as "dddd, MMMM d, yyyy" the steps below leave "MMM d, yyyy". The weekday
    // with its comma has to be removed first, because removing the bare "dddd" would leave the
    // comma behind.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // The long form without its weekday and with the month abbreviated.
    dateFormat.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd"));
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The short time without its seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss"));
    // Trimming takes off spaces that the removed parts leave at either end, so exactly one space
    // separates date and time.
    return locale.toString(local.date(), dateFormat.trimmed()) + u' '
        + locale.toString(local.time(), timeFormat.trimmed());
}

QList<BookInfoGroup> BookInfoGroup::groups(const LibraryBook &book,
                                           const std::optional<BookInfoDetails> &details,
                                           const Facts &facts)
{
    // Stands in for missing details, so the rows below can read the figures without testing for
    // them each time.
    const BookInfoDetails figures = details.value_or(BookInfoDetails());

    BookInfoGroup about { QCoreApplication::translate("BookInfoGroup", "About the Book"), {} };
    about.rows.append(row("format", QT_TRANSLATE_NOOP("BookInfoGroup", "Format"),
                          book.shownFormat() ? std::optional<QString>(book.shownFormat()->toUpper())
                                             : std::nullopt));
    about.rows.append(row("file", QT_TRANSLATE_NOOP("BookInfoGroup", "File Name"), book.fileName));
    about.rows.append(row("size", QT_TRANSLATE_NOOP("BookInfoGroup", "Size"),
                          book.shownFileSize() ? std::optional<QString>(
                              DataSizeText::format(*book.shownFileSize(), facts.language.locale))
                                               : std::nullopt));
    // The kind of file decides the last two rows: pages and page size for a PDF, characters and
    // chapters for anything else. The group has five rows either way.
    if (BookInfoDetails::isPdf(book)) {
        about.rows.append(
            row("pages", QT_TRANSLATE_NOOP("BookInfoGroup", "Pages"), number(figures.pageCount)));
        about.rows.append(
            row("pageSize", QT_TRANSLATE_NOOP("BookInfoGroup", "Page Size"), figures.pageSize));
    } else {
        std::optional<QString> characters;
        if (figures.characterCount)
            characters = BookInfoDetails::formatCount(*figures.characterCount, facts.language);
        about.rows.append(
            row("chars", QT_TRANSLATE_NOOP("BookInfoGroup", "Characters"), characters));
        about.rows.append(row("chapters", QT_TRANSLATE_NOOP("BookInfoGroup", "Chapter Count"),
                              number(figures.chapterCount)));
    }

    BookInfoGroup activity { QCoreApplication::translate("BookInfoGroup", "Reading Activity"), {} };
    activity.rows.append(row("progress", QT_TRANSLATE_NOOP("BookInfoGroup", "Progress"),
                             progressText(book.progress)));
    // Clock and language are passed explicitly, which keeps this row in step with the other facts
    // instead of the application's current language.
    activity.rows.append(
        row("lastRead", QT_TRANSLATE_NOOP("BookInfoGroup", "Last Read"),
            BookListRowMeta::lastReadLabel(book, facts.now, rowLanguage(facts.language))));
    activity.rows.append(row("bookmarks", QT_TRANSLATE_NOOP("BookInfoGroup", "Bookmark Count"),
                             facts.bookmarkCount > 0
                                 ? std::optional<QString>(QString::number(facts.bookmarkCount))
                                 : std::nullopt));

    BookInfoGroup dates { QCoreApplication::translate("BookInfoGroup", "Dates and Digest"), {} };
    // The date must be present and also valid; an invalid one counts as unknown and leaves the row
    // without a value.
    dates.rows.append(row("imported", QT_TRANSLATE_NOOP("BookInfoGroup", "Imported"),
                          book.importedAt && book.importedAt->isValid() ? std::optional<QString>(
                              formatDate(*book.importedAt, facts.language.locale))
                                                                        : std::nullopt));
    const std::optional<DigestStatusLabel> status
        = DigestStatusLabel::make(facts.digest, facts.digestProgressText);
    BookInfoRow digest = row("digest", QT_TRANSLATE_NOOP("BookInfoGroup", "Digest Status"),
                             status ? std::optional<QString>(status->text()) : std::nullopt);
    // Set after the row is made, because the helper always creates rows with this flag off. A
    // missing status is tested first, as there is no kind to read then.
    digest.opensDigestDetail = status && status->kind == DigestStatusLabel::Kind::failed;
    dates.rows.append(digest);
    // Depends on the completion date alone, not on the digest phase, so a date that is known shows
    // in any phase.
    dates.rows.append(row(
        "digestAt", QT_TRANSLATE_NOOP("BookInfoGroup", "Digest Completed"),
        facts.digestCompletedAt && facts.digestCompletedAt->isValid()
            ? std::optional<QString>(formatDate(*facts.digestCompletedAt, facts.language.locale))
            : std::nullopt));
    return { about, activity, dates };
}

} // namespace folivo
