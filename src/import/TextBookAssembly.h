#pragma once

#include "platform/Expected.h"
#include "service/BookContentResponse.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// What the text and DOCX importers share once they have their paragraphs:
// the chapter and unit numbering, and storing the book (source copy, content,
// sync notice) so that a failure leaves none of the import's files behind.
namespace TextBookAssembly {

struct RawChapter
{
    QString title;
    QStringList paragraphs; // unit texts, in order
};

struct Numbered
{
    QList<Chapter> chapters;
    QList<Unit> units;
};

// "<bookId>-c01": chapter numbers from 1, at least two digits.
QString chapterId(const QString &bookId, int number);
// "<chapterId>-0001": unit numbers from 1, at least four digits.
QString unitUid(const QString &chapterId, int number);

// Chapters without paragraphs are skipped and use no number; unit numbers
// run over the whole book, so ids stay gap-free and stable.
Numbered number(const QString &bookId, const QList<RawChapter> &raw);

struct StoreRequest
{
    QString filePath; // the source file
    QString fileName; // recorded as given
    QString bookId;
    bool notifySync = true; // false for a re-import under a given id
    QString format; // recorded format: "txt", "md", "docx"
    QString copyFormat; // the source copy's check: "txt" or "docx"
    QString storedCopyPath; // txt/<id>.txt or docx/<id>.docx
};

// Installs the source copy atomically, fills the book record (title from the
// file name, author "Unknown", reflow, the stored copy's size, now), saves the
// content and, when asked, tells the sync trigger. On failure the files this
// call created are removed again and the error is returned unchanged.
Expected<BookContentResponse> store(const StoreRequest &request, const Numbered &numbered);

// The localised texts both importers use.
QString unknownAuthor();
QString fullTextTitle();

} // namespace TextBookAssembly

} // namespace folivo
