#pragma once

#include "service/Chapter.h"
#include "service/Unit.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// Turns the spine documents of an EPUB-like book into one sanitised,
// paginatable reader document, together with the book's chapters and text
// units. Every unit in the document carries the uid of one returned Unit in
// its data-uid attribute. A pure function of its input (apart from the
// once-built runtime style sheet): the same book always gives the same bytes.
namespace EpubReaderBuilder {

struct SpineDoc
{
    QString internalPath; // archive path, no leading slash
    QString xhtml;
    // Or, with xhtml empty, the document as the archive holds it (valid
    // UTF-8): decoded only when its turn comes, so that a whole book is never
    // held as UTF-16 text at once.
    QByteArray xhtmlUtf8 = {};
    // The book's own title for this document in its table of contents;
    // empty when it gives none. The chapter title when the document's first
    // part has no heading to take it from.
    QString tocTitle = {};
};

// The text of a document of the book held as UTF-8: decoded without state,
// a leading byte-order mark dropped. Nothing when the bytes are not valid
// UTF-8.
std::optional<QString> decodedUtf8(const QByteArray &utf8);

// How units are cut. Import uses Current; the other two reproduce the units of
// books stored under older rules when a missing reader document is rebuilt.
enum class UnitMode : quint8 { Current = 0, BlockUnitsOnly = 1, WholePartFallback = 2 };

// How the reader document is handed back: as text, or as the UTF-8 bytes
// that are stored (never held as UTF-16 text, which takes twice the memory
// of most books' markup).
enum class DocumentForm { Text, Utf8 };

// The way the book's pages follow one another as its package says
// (page-progression-direction on the spine). A right-to-left book's body
// has the class folivo-progression-rtl, which the reader's paging takes for
// the chapters that give no direction of their own; the text's direction is
// left to the chapters.
enum class PageProgression : quint8 { Unstated, LeftToRight, RightToLeft };

struct Output
{
    QList<Chapter> chapters;
    QList<Unit> units;
    // The reader document in the form asked for; the other stays empty. The
    // UTF-8 form comes in pieces, to be written one after the other: a
    // large book's document is never copied into one block.
    QString document;
    QByteArrayList documentUtf8;
    // Spine documents left out because they nest deeper than a book needs
    // (HtmlParser::maxDepth); the importer refuses such a book.
    QStringList tooDeep;
    // Spine documents that would become more than a book's chapter does
    // (more units than maxDocumentUnits, or more reader document than
    // maxDocumentGrowth bytes a byte of their own): left unfinished, and the
    // importer refuses such a book.
    QStringList tooLarge;
};

// What one spine document may become. Loose text is cut at every line break
// into a unit of its own, each with its wrapper, reset style, uid and record:
// a few bytes of "t<br>" make hundreds. A book of short lines (verse,
// dialogue, a dozen characters a line) grows about twenty-fold; a line of a
// character or two is a bomb, not a book.
inline constexpr qsizetype maxDocumentUnits = 250000;
inline constexpr qint64 maxDocumentGrowth = 48;
// Room every document has whatever its size (its head, a short chapter's
// few units).
inline constexpr qint64 documentGrowthAllowance = 1 << 20;

Output buildReaderDocument(const QString &bookId, const QList<SpineDoc> &spineDocs, UnitMode mode,
                           DocumentForm form = DocumentForm::Text,
                           PageProgression progression = PageProgression::Unstated);
// The same, letting go of each document once it is built.
Output buildReaderDocument(const QString &bookId, QList<SpineDoc> &&spineDocs, UnitMode mode,
                           DocumentForm form = DocumentForm::Text,
                           PageProgression progression = PageProgression::Unstated);

// The form of the reader document this builder writes, named in its head by
// <meta name="folivo-reader-document" content="N"/>. A stored document of
// an older form is built again from the stored EPUB when the book opens
// (LocalEpubImporter::ensureReaderDocument). 2: the spine's page direction
// (folivo-progression-rtl) and each chapter's direction and language. 3: a
// book converted from MOBI that records no direction takes its language's
// and text's (only such books need a form-2 document built again).
inline constexpr int documentVersion = 3;
// The form a document names in its head; 1 when it names none (documents
// written before the mark).
int documentVersionOf(QStringView document);

// The reader document of a book stored as its text units alone (plain
// text, Markdown and Word books keep no EPUB): the units in book order, a
// heading unit as a heading and every other one as a paragraph, each
// carrying its stored uid, in one section per run of units of one chapter.
// A unit named in `headingLevels` (a Word book's heading paragraphs, stored
// as paragraphs) shows as a heading of that level (1 to 6).
// The same units always give the same bytes.
QString documentFromUnits(QList<Unit> units, const QHash<QString, int> &headingLevels = {});

// The archive path a reference names, resolved against the archive path of
// the document that holds it; nothing for refused, data: or empty references.
std::optional<QString> resolveArchivePath(const QString &reference, const QString &relativeTo);

// The reader's runtime style sheet, built once per process.
const QString &runtimeCSS();

// Every character that is neither a letter nor a number becomes "_".
QString slug(const QString &path);
// "folivo-file-" + the slug of the path.
QString fileAnchorId(const QString &internalPath);

// Characters as a reader counts them (grapheme clusters).
qsizetype characterCount(const QString &text);

} // namespace EpubReaderBuilder

} // namespace folivo
