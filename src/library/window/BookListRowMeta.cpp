/*
 * Makes the short texts that describe a book in a list row: author, reading percentage, size, age
 * of the last reading and digest state. The metadata line collects those parts that have something
 * to say and leaves joining them to the caller. Ages are counted from a time passed in and worded
 * by interface language, with a plain date once they reach 31 days. Digest labels are made in two
 * steps, first from the phase to a kind, then from the kind to its text.
 */
#include "library/window/BookListRowMeta.h"

#include "design/DataSizeText.h"

#include "library/window/LibraryPrefs.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace folivo {

namespace BookListRowMeta {

namespace {

// Fixes the translation context for the free functions here. The default of -1 means no count; a
// count from 0 up fills %n and selects the plural form.
QString tr(const char *text, const char *comment = nullptr, int n = -1)
{
    return QCoreApplication::translate("folivo::BookListRowMeta", text, comment, n);
}

} // namespace

bool showsAuthor(const QString &author)
{
    // The Latin placeholders are compared in lower case, so "UNKNOWN" is hidden too. Only the
    // whole text counts: "Unknown Soldier" is still shown.
    const QString lower = author.toLower();
    return !author.isEmpty() && lower != QLatin1String("unknown")
        && lower != QLatin1String("administrator")
        && lower != QLatin1String("unknown author")
        // The importers' "Unknown" as a Chinese interface stores it.
        && author != QStringLiteral("未知") && author != QStringLiteral("未知作者")
        && !author.contains(QChar(0xFFFD));
}

namespace {

// The words of an age in the interface's language.
QString relativeWords(qint64 seconds, bool abbreviated)
{
    // A negative age, from a reading time ahead of the clock, also ends up here.
    if (seconds < 60)
        return tr("just now");
    // Whole units only, the remainder is dropped: 3599 seconds give 59 minutes.
    if (seconds < 3600)
        return abbreviated ? tr("%n min. ago", nullptr, int(seconds / 60))
                           : tr("%n minute(s) ago", nullptr, int(seconds / 60));
    if (seconds < 86400)
        return abbreviated ? tr("%n hr. ago", nullptr, int(seconds / 3600))
                           : tr("%n hour(s) ago", nullptr, int(seconds / 3600));
    const int days = int(seconds / 86400);
    // Counts elapsed time, not calendar days: anything from 24 up to 48 hours reads as yesterday.
    if (days == 1)
        return tr("yesterday");
    return abbreviated ? tr("%n day(s) ago", nullptr, days) : tr("%n day(s) ago", nullptr, days);
}

} // namespace

InterfaceLanguage currentInterfaceLanguage()
{
    const QStringList languages = QLocale().uiLanguages();
    // Matching by prefix covers regional tags such as "en-US" or "zh-Hans-CN". An empty list is
    // treated as English.
    const QString first = languages.isEmpty() ? QStringLiteral("en") : languages.first().toLower();
    if (first.startsWith(QLatin1String("en")))
        return InterfaceLanguage::english;
    if (first.startsWith(QLatin1String("zh")))
        return InterfaceLanguage::chinese;
    return InterfaceLanguage::other;
}

QString readingPercentage(double pct)
{
    if (pct >= 0.98)
        return QStringLiteral("100%");
    // The lower bound keeps a book that was barely begun from reading 0%: 0.004 rounds to 0 and
    // becomes "1%". Zero itself is lifted as well, so callers must leave out unread books first.
    const qint64 percent = qMax<qint64>(1, qint64(std::round(pct * 100)));
    return QString::number(percent) + QLatin1Char('%');
}

QStringList metaParts(const LibraryBook &book, const QDateTime &now, InterfaceLanguage language)
{
    QStringList parts;
    // Trimmed before the test, because showsAuthor compares the text as it is and would let "
    // Unknown " through.
    const QString author = book.author.trimmed();
    if (showsAuthor(author))
        parts.append(author);
    if (book.progress && book.progress->pct > 0)
        parts.append(readingPercentage(book.progress->pct));
    if (const std::optional<qint64> size = book.shownFileSize())
        parts.append(DataSizeText::format(*size));
    if (const std::optional<QString> lastRead = lastReadLabel(book, now, language))
        parts.append(*lastRead);
    return parts;
}

std::optional<QString> lastReadLabel(const LibraryBook &book, const QDateTime &now,
                                     InterfaceLanguage language)
{
    if (!book.progress)
        return std::nullopt;
    const std::optional<QDateTime> read = ProgressTime::parse(book.progress->updatedAt);
    if (!read)
        return std::nullopt;
    const qint64 seconds = read->secsTo(now);
    // Division to whole days puts the limit at exactly 31 days, or 2678400 seconds; one second
    // less still reads "30d" in English.
    if (seconds / 86400 >= 31)
        return QLocale().toString(read->toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
    if (language == InterfaceLanguage::english) {
        if (seconds < 60)
            return QStringLiteral("now");
        if (seconds < 3600)
            return QString::number(seconds / 60) + QLatin1Char('m');
        if (seconds < 86400)
            return QString::number(seconds / 3600) + QLatin1Char('h');
        return QString::number(seconds / 86400) + QLatin1Char('d');
    }
    // Chinese gets the full wording, other languages the abbreviated one.
    return relativeWords(seconds, language == InterfaceLanguage::other);
}

} // namespace BookListRowMeta

std::optional<DigestStatusLabel> DigestStatusLabel::make(Phase phase,
                                                         const std::optional<QString> &progressText)
{
    switch (phase) {
    case Phase::ready:
        return DigestStatusLabel { Kind::ready, {} };
    case Phase::pending:
        return DigestStatusLabel { Kind::pending, {} };
    case Phase::digesting:
        // The fallback is settled here, so text() can return the stored string as it is. It is
        // therefore translated when the label is made, unlike the other kinds, which are
        // translated on each call.
        return DigestStatusLabel {
            Kind::digesting,
            progressText ? *progressText
                         : QCoreApplication::translate("DigestStatusLabel", "Digesting"),
        };
    case Phase::failed:
        return DigestStatusLabel { Kind::failed, {} };
    case Phase::none:
        return std::nullopt;
    }
    return std::nullopt;
}

QString DigestStatusLabel::text() const
{
    switch (kind) {
    case Kind::ready:
        return QCoreApplication::translate("DigestStatusLabel", "Digest Ready");
    case Kind::pending:
        return QCoreApplication::translate("DigestStatusLabel", "Pending Digest");
    case Kind::digesting:
        return progressText;
    case Kind::failed:
        return QCoreApplication::translate("DigestStatusLabel", "Digest Failed");
    }
    return {};
}

} // namespace folivo
