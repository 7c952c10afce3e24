/*
 * Turns cloud import runs and failures into placeholder items, and gives the items of the library
 * view their texts and ids. The two factories set source and failure flag together, and the action
 * title and click message later choose their wording by these. A failure's raw message is kept
 * beside its display text, so the click message can fall back from one to the other.
 */
#include "library/window/BookListItem.h"

#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>

namespace folivo {

namespace {

// Takes only what follows the last dot: "Book.tar.GZ" gives "gz".
QString extensionOf(const QString &filename) { return QFileInfo(filename).suffix().toLower(); }

} // namespace

QString cloudProgressDisplayText(const CloudImportProgress &progress)
{
    if (!progress.showsPercent)
        return progress.stageText;
    // A fraction that is NaN or infinite shows as 0, since converting it to an integer would be
    // undefined. The percentage is cut rather than rounded, so 0.999 reads 99% and not 100% before
    // the run is done.
    const double percent = std::isfinite(progress.fraction) ? progress.fraction * 100 : 0;
    return progress.stageText + QLatin1Char(' ') + QString::number(qint64(std::trunc(percent)))
        + QLatin1Char('%');
}

BookPlaceholderItem BookPlaceholderItem::fromProgress(const CloudImportProgress &progress)
{
    BookPlaceholderItem item;
    item.id = progress.bookId ? *progress.bookId : QStringLiteral("cloud-") + progress.id;
    item.filename = progress.filename;
    item.fileExtension = extensionOf(progress.filename);
    // Zero and NaN both fail this test and leave the progress absent.
    if (progress.fraction > 0)
        item.progress = progress.fraction;
    item.stageText = cloudProgressDisplayText(progress);
    // Filled from the run's id here, whereas a failure supplies a path of its own.
    item.filePath = progress.id;
    item.source = Source::cloudInFlight;
    return item;
}

BookPlaceholderItem BookPlaceholderItem::fromFailure(const CloudImportFailure &failure)
{
    BookPlaceholderItem item;
    item.id = QStringLiteral("cloud-failure-") + failure.id;
    item.filename = failure.filename;
    item.fileExtension = extensionOf(failure.filename);
    item.stageText = failure.message.isEmpty()
        ? QCoreApplication::translate("BookPlaceholderItem", "Import failed")
        : failure.message;
    item.isFailed = true;
    // Stored even when empty; tapMessage tests for that and uses the stage text instead.
    item.failureMessage = failure.message;
    item.filePath = failure.filePath;
    item.source = Source::cloudFailed;
    item.recoverySuggestion = failure.recoverySuggestion;
    return item;
}

QString BookPlaceholderItem::displayTitle() const { return TitleCleaner::cleanTitle(filename); }

QString BookPlaceholderItem::actionTitle() const
{
    return source == Source::cloudFailed
        ? QCoreApplication::translate("BookPlaceholderItem", "Remove")
        : QCoreApplication::translate("BookPlaceholderItem", "Cancel");
}

QString BookPlaceholderItem::tapMessage() const
{
    if (!isFailed)
        return QCoreApplication::translate("BookPlaceholderItem", "Importing file, please wait…");
    // An empty message would leave the toast a blank first line.
    QString message = failureMessage.value_or(QString());
    if (message.isEmpty())
        message = stageText;
    // Advice is added only when it has text, so the toast never ends in an empty line.
    if (recoverySuggestion && !recoverySuggestion->isEmpty())
        message += QLatin1Char('\n') + *recoverySuggestion;
    return message;
}

QString BookListItem::id() const
{
    if (const LibraryBook *real = book())
        return real->id;
    if (const BookPlaceholderItem *item = placeholderItem())
        return item->id;
    // The call takes nothing from the entry held, so the id does not tell one kind of import entry
    // from another.
    return LibraryImportEntries::itemId();
}

} // namespace folivo
