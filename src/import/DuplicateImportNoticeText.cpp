/*
 * Derives the card's wording, its icon and the book to open from a notice's fields, keeping no
 * state. Batches are described by a count and some titles; a single file is described by its first
 * book, whose `isProcessing` and `canOpen` choose the text. `title()` and `message()` test these
 * in the same order, so a new case has to be added to both.
 */
#include "import/DuplicateImportNoticeText.h"

#include <QCoreApplication>
#include <QStringList>

namespace folivo {

namespace DuplicateImportNoticeText {

// A batch is worded even when its list is empty, while a single-file notice without a book gives
// an empty title.
QString title(const DuplicateImportNotice &notice)
{
    // The last argument replaces `%n` and selects the plural form of the translation.
    if (notice.isBatch)
        return QCoreApplication::translate("DuplicateImportNotice", "Skipped %n duplicate files",
                                           nullptr, int(notice.books.size()));
    if (notice.books.isEmpty())
        return {};
    const DuplicateImportBook &book = notice.books.first();
    // The narrower case comes first: a book that is processing but already openable would
    // otherwise be reported as still being imported.
    if (book.isProcessing && book.canOpen)
        return QCoreApplication::translate("DuplicateImportNotice", "“%1” is being read by AI")
            .arg(book.title);
    if (book.isProcessing)
        return QCoreApplication::translate("DuplicateImportNotice", "“%1” is being imported")
            .arg(book.title);
    return QCoreApplication::translate("DuplicateImportNotice", "“%1” is already in your library")
        .arg(book.title);
}

QString undigestedReason(DuplicateImportBook::UndigestedReason reason)
{
    // Without a default case the compiler can warn when a new reason has no text here; a value
    // outside the enumeration falls through to the empty string.
    switch (reason) {
    case DuplicateImportBook::UndigestedReason::needsSignIn:
        return QCoreApplication::translate(
            "DuplicateImportNotice", "Not read by AI yet. Sign in to let AI read the whole book.");
    case DuplicateImportBook::UndigestedReason::needsConsent:
        return QCoreApplication::translate(
            "DuplicateImportNotice",
            "Not read by AI yet. Agree to AI data processing in Settings to read the whole "
            "book.");
    case DuplicateImportBook::UndigestedReason::autoOff:
        return QCoreApplication::translate(
            "DuplicateImportNotice",
            "Not read by AI yet. Auto-read after import is off; use the book's menu to read "
            "it.");
    }
    return {};
}

QString message(const DuplicateImportNotice &notice)
{
    if (notice.isBatch) {
        QStringList titles;
        // At most three titles are listed. For five books the message names the first three, while
        // the title still counts five.
        for (qsizetype i = 0; i < notice.books.size() && i < 3; ++i)
            titles << notice.books.at(i).title;
        QString text = QCoreApplication::translate("DuplicateImportNotice",
                                                   "Already in your library or being imported: %1")
                           .arg(titles.join(QStringLiteral(", ")));
        // The second line is left out when no other file remains, so a count of 0 is not
        // announced.
        if (notice.remainingCount >= 1)
            text += QLatin1Char('\n')
                + QCoreApplication::translate("DuplicateImportNotice",
                                              "The other %n files will continue importing.",
                                              nullptr, notice.remainingCount);
        return text;
    }
    if (notice.books.isEmpty())
        return {};
    const DuplicateImportBook &book = notice.books.first();
    if (book.isProcessing && book.canOpen)
        return QCoreApplication::translate(
            "DuplicateImportNotice",
            "No need to import again. You can open the existing book and start reading.");
    if (book.isProcessing)
        return QCoreApplication::translate(
            "DuplicateImportNotice",
            "No need to import again. The book will appear in your library when ready.");
    QString text = QCoreApplication::translate(
        "DuplicateImportNotice",
        "No need to import again. Open the existing book to continue reading.");
    // Reached just for a book that is no longer processing, as both branches above return. The
    // reason goes on a line of its own below the advice.
    if (book.undigestedReason)
        text += QLatin1Char('\n') + undigestedReason(*book.undigestedReason);
    return text;
}

std::optional<DuplicateImportBook> openableBook(const DuplicateImportNotice &notice)
{
    // List order decides: if the second and third of three books can be opened, the second is
    // returned. The result is a copy, so it doesn't depend on the notice living on.
    for (const DuplicateImportBook &book : notice.books) {
        if (book.canOpen)
            return book;
    }
    return std::nullopt;
}

QString openButtonTitle(const DuplicateImportNotice &notice)
{
    return notice.isBatch
        ? QCoreApplication::translate("DuplicateImportNotice", "Show existing book")
        : QCoreApplication::translate("DuplicateImportNotice", "Open existing book");
}

QString iconName(const DuplicateImportNotice &notice)
{
    // One processing book is enough, so a batch of two finished books and one in progress shows
    // the clock. An empty list gives the check mark.
    for (const DuplicateImportBook &book : notice.books) {
        if (book.isProcessing)
            return QStringLiteral("clock");
    }
    return QStringLiteral("checkmark");
}

bool isVisibleTo(const DuplicateImportNotice &notice, const std::optional<QString> &currentUser)
{
    // An absent owner differs from a present one, so a notice made while signed out is hidden once
    // a user is signed in, and the reverse.
    return notice.ownerID == currentUser;
}

} // namespace DuplicateImportNoticeText

} // namespace folivo
