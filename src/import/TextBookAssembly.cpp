/*
 * Turns the paragraphs of an imported text into numbered chapters and units, then stores them as a
 * book together with a copy of the source file. An importer calls number first and hands its
 * result to store, which takes the ids as they are, so both calls need the same book id. store
 * writes the source copy before the content and commits its rollback only once both are in place,
 * so each earlier failure goes back through that rollback.
 */
#include "import/TextBookAssembly.h"

#include "import/ImportIdentity.h"
#include "import/ImportRollback.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReplaceFileAtomically.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace folivo {

namespace TextBookAssembly {

namespace {
constexpr qsizetype maxAuthorLength = 60;

// `prefix`, `separator` and `number` in decimal with leading zeros up to
// `width` digits, in one allocation of exactly that size: a book of a
// million short units holds a million of these ids, and a string grown by
// appending keeps spare room in each.
QString withPaddedNumber(const QString &prefix, QChar separator, int number, qsizetype width)
{
    char digits[16];
    qsizetype count = 0;
    // Negating in unsigned arithmetic keeps the lowest int defined, whose positive value an int
    // cannot hold.
    unsigned value = number < 0 ? 0u - unsigned(number) : unsigned(number);
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    const bool negative = number < 0;
    // The sign takes up one place of the width, so -5 at width 4 gets two zeros. A number longer
    // than the width gets none and is written in full.
    const qsizetype zeros = std::max<qsizetype>(0, width - count - (negative ? 1 : 0));
    QString out(prefix.size() + 1 + (negative ? 1 : 0) + zeros + count, Qt::Uninitialized);
    QChar *at = out.data();
    std::copy(prefix.constBegin(), prefix.constEnd(), at);
    at += prefix.size();
    *at++ = separator;
    // As QString::number would write it, with the zeros in front.
    at = std::fill_n(at, zeros, QLatin1Char('0'));
    if (negative)
        *at++ = QLatin1Char('-');
    // The digits were collected from the last to the first, so they are read backwards here.
    while (count > 0)
        *at++ = QLatin1Char(digits[--count]);
    return out;
}
} // namespace

QString unknownAuthor() { return QCoreApplication::translate("TextBookAssembly", "Unknown"); }

QString fullTextTitle() { return QCoreApplication::translate("TextBookAssembly", "Full Text"); }

QString chapterId(const QString &bookId, int number)
{
    // Book "b1" and number 3 give "b1-c03"; number 123 gives "b1-c123".
    return withPaddedNumber(bookId + QLatin1Char('-'), QLatin1Char('c'), number, 2);
}

QString unitUid(const QString &chapterId, int number)
{
    return withPaddedNumber(chapterId, QLatin1Char('-'), number, 4);
}

Numbered number(const QString &bookId, const QList<RawChapter> &raw)
{
    Numbered out;
    qsizetype unitCount = 0;
    // Counting first lets the unit list be allocated once, which matters for a book of very many
    // short units.
    for (const RawChapter &rc : raw)
        unitCount += rc.paragraphs.size();
    out.units.reserve(unitCount);
    int chapterNumber = 0;
    int unitNumber = 0;
    for (const RawChapter &rc : raw) {
        // Skipped before the counter moves: chapters of 3, 0 and 2 paragraphs become c01 and c02,
        // with units 0001 to 0003 and 0004 to 0005.
        if (rc.paragraphs.isEmpty())
            continue;
        ++chapterNumber;
        Chapter chapter;
        chapter.id = chapterId(bookId, chapterNumber);
        chapter.bookId = bookId;
        chapter.title = rc.title;
        chapter.order = chapterNumber;
        for (const QString &text : rc.paragraphs) {
            ++unitNumber;
            Unit &unit = out.units.emplace_back();
            unit.uid = unitUid(chapter.id, unitNumber);
            unit.bookId = bookId;
            unit.chapterId = chapter.id;
            // The order of a unit counts from 0, while the number in its uid and the order of a
            // chapter count from 1.
            unit.order = unitNumber - 1;
            unit.kind = UnitKind::Para;
            unit.text = text;
        }
        out.chapters.append(std::move(chapter));
    }
    return out;
}

Expected<BookContentResponse> store(const StoreRequest &request, const Numbered &numbered)
{
    if (request.storedCopyPath.isEmpty())
        return Error(
            QStringLiteral("folivo.import"), 1,
            QCoreApplication::translate("TextBookAssembly", "The book id cannot name a file."));

    ImportRollback rollback;
    // All three paths are noted before the first write, so that a failure at either step below is
    // covered by the same rollback.
    rollback.noteTarget(request.storedCopyPath);
    rollback.noteTarget(LocalBookStore::contentPath(request.bookId));
    rollback.noteTarget(LocalBookStore::metaPath(request.bookId));
    if (auto installed
        = replaceFileAtomically(request.filePath, request.storedCopyPath, request.copyFormat);
        !installed)
        return rollback.fail(installed.error());

    BookContentResponse content;
    Book &book = content.book;
    book.id = request.bookId;
    book.source = BookSource::User;
    book.title = TextCount::prefixGraphemes(TitleCleaner::cleanTitle(request.fileName),
                                            TitleCleaner::maxTitleLength);
    book.author = TextCount::prefixGraphemes(unknownAuthor(), maxAuthorLength);
    book.format = request.format;
    book.renderMode = RenderMode::Reflow;
    book.fileName = request.fileName;
    // The size is read after the copy is installed, so it describes the stored file and not the
    // source; it is 0 if the copy cannot be found.
    const QFileInfo stored(request.storedCopyPath);
    book.fileSize = stored.exists() ? stored.size() : 0;
    book.importedAt = QDateTime::currentDateTimeUtc();
    book.isScanned = false;
    content.chapters = numbered.chapters;
    content.units = numbered.units;
    content.pages = QList<BookPageText> {};

    if (auto saved = LocalBookStore::saveContent(content); !saved)
        return rollback.fail(saved.error());
    rollback.commit();

    // The notice comes after the commit, so sync never hears of a book whose files were rolled
    // back.
    if (request.notifySync)
        LocalBookStore::noteBookFilesChanged(request.bookId);
    return content;
}

} // namespace TextBookAssembly

} // namespace folivo
