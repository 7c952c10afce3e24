// Installing a file over a book's file: the destination is its old self or
// a complete, checked copy, and no temporary copy is left behind; file names
// read from outside must name one file in their folder.

#include "library/store/BookFiles.h"
#include "library/store/ReplaceFileAtomically.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

// Tries isPlainFileName on a table of names, then replaceFileAtomically on pairs of a source file
// and a claimed format. Sources are fixtures or small files written on the spot, and the
// destination starts with known bytes so that a refused install can be told from a finished one.
// After each install the tests compare the bytes at the destination and search its folder for
// temporary files. The last test installs into a folder that does not exist yet.
QString storeFixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/store/") + name;
}

// Returns true only when the file opened and took every byte; Truncate removes longer content from
// an earlier write.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare
// against bytes they know.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names begin with a dot, and without QDir::Hidden the listing would skip them on Unix, so the
// check would pass with copies left behind.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral(".sync-*") },
                                  QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class tst_BookFileChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("book.epub") << "book.epub" << true;
        QTest::newRow("hidden name") << ".book.pdf" << true;
        // Only "." and ".." have a meaning as path parts; three dots are an ordinary name.
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("folder part") << "sub/book.epub" << false;
        QTest::newRow("climbing") << "../book.epub" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        // The slash at the end makes it a path to a folder, even though no second part follows.
        QTest::newRow("trailing slash") << "book.epub/" << false;
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainFileName(name), plain);
    }

    void replace_data()
    {
        QTest::addColumn<QString>("source"); // a fixture, "empty", "text" or "missing"
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("installs");
        QTest::newRow("pdf as pdf") << "sample.pdf"
                                    << "pdf" << true;
        // The format is matched without regard to case.
        QTest::newRow("epub as EPUB") << "sample.epub"
                                      << "EPUB" << true;
        QTest::newRow("docx as docx") << "sample.docx"
                                      << "docx" << true;
        // Text has no signature to look for; the 12 bytes written below are enough for it to pass
        // as txt.
        QTest::newRow("text as txt") << "text"
                                     << "txt" << true;
        QTest::newRow("text claimed as pdf") << "text"
                                             << "pdf" << false;
        QTest::newRow("empty file claimed as pdf") << "empty"
                                                   << "pdf" << false;
        // An empty file is refused even for txt, where the content could not contradict the
        // format.
        QTest::newRow("empty text") << "empty"
                                    << "txt" << false;
        // EPUB and DOCX are both ZIP archives, so this row and the next pass only if the check
        // looks at what the archive contains.
        QTest::newRow("epub checked as docx") << "sample.epub"
                                              << "docx" << false;
        QTest::newRow("archive without container as epub") << "sample.docx"
                                                           << "epub" << false;
        QTest::newRow("source missing") << "missing"
                                        << "pdf" << false;
    }
    void replace()
    {
        QFETCH(QString, source);
        QFETCH(QString, format);
        QFETCH(bool, installs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString sourcePath;
        if (source == QLatin1String("empty")) {
            sourcePath = dir.filePath("incoming");
            QVERIFY(writeBytes(sourcePath, QByteArray()));
        } else if (source == QLatin1String("text")) {
            sourcePath = dir.filePath("incoming");
            QVERIFY(writeBytes(sourcePath, "plain words\n"));
        } else if (source == QLatin1String("missing")) {
            // Nothing is created at this path, so the install has to fail for want of a source.
            sourcePath = dir.filePath("gone");
        } else {
            sourcePath = storeFixture(source);
        }
        // The destination has a folder of its own, apart from the incoming file, so the listing
        // for leftovers sees only what the install put there.
        const QString books = dir.filePath("books");
        QVERIFY(QDir().mkpath(books));
        // The ending names no format, so the check has to go by the format passed in.
        const QString destination = books + QStringLiteral("/b1.book");
        const QByteArray before("the book as it was");
        QVERIFY(writeBytes(destination, before));

        const Expected<void> result = replaceFileAtomically(sourcePath, destination, format);
        QCOMPARE(result.hasValue(), installs);
        // A refusal must leave the old bytes whole; checking the result alone would miss a
        // destination already cut short.
        QCOMPARE(readBytes(destination), installs ? readBytes(sourcePath) : before);
        QCOMPARE(leftovers(books), QStringList());
        // The source stays where it was.
        QCOMPARE(QFileInfo::exists(sourcePath), source != QLatin1String("missing"));
    }

    void installsWhereNothingWas()
    {
        QTemporaryDir dir;
        // The "pdf" folder is not there yet, so the call has to create it before it can place the
        // file.
        const QString destination = dir.filePath("pdf/b1.pdf");
        QVERIFY(replaceFileAtomically(storeFixture("sample.pdf"), destination, "pdf"));
        QCOMPARE(readBytes(destination), readBytes(storeFixture("sample.pdf")));
        QCOMPARE(leftovers(dir.filePath("pdf")), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_BookFileChecks)
#include "tst_BookFileChecks.moc"
