/*
 * Builds sample book contents in memory, moves bytes to and from disk, and offers a canned
 * language detector, so that tests can compare results with values they know in advance. The paged
 * builder starts from the plain one and swaps its units, and the folder snapshot reads its bytes
 * through the same file reader that tests call directly. The functions share no state; only the
 * detector keeps some, its call counter.
 */
#pragma once

#include "LibraryTestRoot.h"
#include "library/store/LocalBookStore.h"
#include "platform/LanguageDetector.h"
#include "service/BookContentResponse.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QString>

namespace folivo {

// Small builders and helpers shared by the library store's tests.
namespace StoreTest {

// Derives the inner ids from the book id, so "b" gives chapter "b-ch1" and unit "b-u1", and the
// unit points at that chapter.
inline BookContentResponse content(const QString &id,
                                   const QString &format = QStringLiteral("epub"))
{
    BookContentResponse c;
    c.book.id = id;
    c.book.source = BookSource::User;
    c.book.title = QStringLiteral("Title of ") + id;
    c.book.author = QStringLiteral("An Author");
    c.book.format = format;
    Chapter chapter;
    chapter.id = id + QStringLiteral("-ch1");
    chapter.bookId = id;
    chapter.title = QStringLiteral("One");
    chapter.order = 1;
    c.chapters.append(chapter);
    Unit unit;
    unit.uid = id + QStringLiteral("-u1");
    unit.bookId = id;
    unit.chapterId = chapter.id;
    unit.order = 1;
    unit.text = QStringLiteral("Some text of the book.");
    c.units.append(unit);
    return c;
}

// A PDF-like content with the given page texts (one unit per page).
inline BookContentResponse pagedContent(const QString &id, const QStringList &pageTexts)
{
    // The plain content supplies the book and its single chapter; its sample unit is dropped
    // below, since it belongs to no page.
    BookContentResponse c = content(id, QStringLiteral("pdf"));
    c.book.renderMode = RenderMode::Pdf;
    c.units.clear();
    QList<BookPageText> pages;
    for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        // Page numbers and unit orders both start at 1, so the text at index 0 becomes page 1 with
        // order 1.
        pages.append(BookPageText { i + 1, pageTexts.at(i) });
        Unit unit;
        unit.uid = Unit::pageUnitUid(id, i + 1);
        unit.bookId = id;
        unit.chapterId = c.chapters.first().id;
        unit.order = i + 1;
        unit.text = pageTexts.at(i);
        c.units.append(unit);
    }
    c.pages = pages;
    return c;
}

// A file that can't be opened and an empty file both give empty bytes.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, replaces old content, and succeeds only if the full byte count
// was accepted.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// Every file under the folder (hidden ones too) with its bytes, by relative path.
inline QMap<QString, QByteArray> fileBytesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let snapshots of two different folders be compared directly.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// A cover image of one colour, as PNG bytes.
inline QByteArray coverPng(const QColor &color, const QSize &size = QSize(60, 90))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes into the array without owning it, so the array is declared first and
    // outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QString fixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/store/") + name;
}

// A recogniser that answers one fixed hypothesis (or none) and counts calls.
class FixedRecogniser : public LanguageDetector
{
public:
    FixedRecogniser(QString language = {}, double probability = 0.0)
        : language(std::move(language))
        , probability(probability)
    {
    }
    QList<LanguageHypothesis> hypotheses(const QString &, int maxCount) const override
    {
        // Counted before the early return, so a call that yields no hypothesis counts too.
        ++calls;
        if (language.isEmpty() || maxCount < 1)
            return {};
        return { LanguageHypothesis { language, probability } };
    }
    QString language;
    double probability;
    mutable int calls = 0;
};

} // namespace StoreTest

} // namespace folivo
