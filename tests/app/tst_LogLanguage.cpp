// Log lines are English whatever the interface language: no string literal
// with characters outside ASCII stands in a statement of src/ that logs (the
// Qt logging macros, the project's print helpers, a "[folivo:...]" line).
// Texts a person reads go through tr(), never through a log line.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

struct Literal
{
    qsizetype at = 0; // offset of the opening quote
    QString text; // between the quotes, escapes left as written
};

struct Scanned
{
    QString code; // comments blanked out, literals kept
    QList<Literal> literals;
    QList<qsizetype> boundaries; // ';', '{' and '}' outside literals
};

// One pass over a C++ file: comments, string and character literals (raw
// strings included) and the statement boundaries between them.
Scanned scan(const QString &source)
{
    Scanned out;
    out.code = source;
    const qsizetype n = source.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = source.at(i);
        if (c == u'/' && i + 1 < n && source.at(i + 1) == u'/') {
            while (i < n && source.at(i) != u'\n')
                out.code[i++] = u' ';
            continue;
        }
        if (c == u'/' && i + 1 < n && source.at(i + 1) == u'*') {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            for (; i < stop; ++i)
                if (source.at(i) != u'\n')
                    out.code[i] = u' ';
            continue;
        }
        if (c == u'R' && i + 1 < n && source.at(i + 1) == u'"'
            && (i == 0 || !source.at(i - 1).isLetterOrNumber() || source.at(i - 1) == u'u'
                || source.at(i - 1) == u'8' || source.at(i - 1) == u'L'
                || source.at(i - 1) == u'U')) {
            const qsizetype open = source.indexOf(u'(', i + 2);
            if (open > 0) {
                const QString close = u')' + source.mid(i + 2, open - i - 2) + u'"';
                const qsizetype end = source.indexOf(close, open + 1);
                const qsizetype stop = end < 0 ? n : end + close.size();
                out.literals.append(
                    { i + 1, source.mid(open + 1, std::max<qsizetype>(0, end - open - 1)) });
                i = stop;
                continue;
            }
        }
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            while (j < n && source.at(j) != c && source.at(j) != u'\n')
                j += source.at(j) == u'\\' ? 2 : 1;
            if (c == u'"')
                out.literals.append({ i, source.mid(i + 1, j - i - 1) });
            i = j + 1;
            continue;
        }
        if (c == u';' || c == u'{' || c == u'}')
            out.boundaries.append(i);
        ++i;
    }
    return out;
}

// Characters outside ASCII, written as such or as an escape.
bool outsideAscii(const QString &literal)
{
    static const QRegularExpression escaped(
        QStringLiteral(R"(\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[89a-fA-F][0-9a-fA-F]))"));
    for (const QChar c : literal)
        if (c.unicode() > 0x7f)
            return true;
    return escaped.match(literal).hasMatch();
}

bool logs(const QString &statement, const Literal &literal)
{
    static const QRegularExpression call(QStringLiteral(
        R"(\b(qC?(Debug|Info|Warning|Critical|Fatal)|Diagnostics::print|printLine|printToolLine|log|fputs|fwrite|fprintf|printf)\s*\(|QTextStream\s*\(\s*std(out|err)\s*\))"));
    return literal.text.startsWith(QLatin1String("[folivo:")) || call.match(statement).hasMatch();
}

// The literals outside ASCII that stand in a logging statement of
// `source`, each with its line.
QList<std::pair<int, QString>> loggedOutsideAscii(const QString &source)
{
    QList<std::pair<int, QString>> found;
    const Scanned scanned = scan(source);
    for (const Literal &literal : scanned.literals) {
        if (!outsideAscii(literal.text))
            continue;
        // The statement: from the boundary before the literal to the next ';'.
        qsizetype start = 0;
        qsizetype end = scanned.code.size();
        for (const qsizetype b : scanned.boundaries) {
            if (b < literal.at) {
                start = b + 1;
            } else if (scanned.code.at(b) == u';') {
                end = b;
                break;
            }
        }
        if (logs(scanned.code.mid(start, end - start), literal))
            found.append({ int(source.left(literal.at).count(u'\n')) + 1, literal.text });
    }
    return found;
}

} // namespace

class tst_LogLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The scanner itself, on the shapes log lines take in src/.
    void findsLiteralsInLogStatements_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("found");
        QTest::newRow("category macro over two lines") << QStringLiteral(
            "qCInfo(lcUpdate).noquote()\n    << QStringLiteral(\"失败 %1\").arg(x);")
                                                       << 1;
        QTest::newRow("a line built, then written")
            << QStringLiteral("const QByteArray line = QStringLiteral(\"[folivo:import] 丢弃\");\n"
                              "std::fwrite(line.constData(), 1, line.size(), stdout);")
            << 1;
        QTest::newRow("escaped") << QStringLiteral("qWarning() << \"\\u5931\";") << 1;
        QTest::newRow("print helper")
            << QStringLiteral("Diagnostics::print(QStringLiteral(\"[x] 墓碑: \"), id);") << 1;
        QTest::newRow("English log line")
            << QStringLiteral("qCWarning(lc) << QStringLiteral(\"silentCheck failed: %1\");") << 0;
        QTest::newRow("interface text") << QStringLiteral("label->setText(tr(\"第 %1 页\"));") << 0;
        QTest::newRow("in a comment") << QStringLiteral("// qDebug() << \"失败\";\nint x;") << 0;
        QTest::newRow("raw string of a page")
            << QStringLiteral("const char *page = R\"(<p>第一章</p>)\";") << 0;
    }
    void findsLiteralsInLogStatements()
    {
        QFETCH(QString, source);
        QFETCH(int, found);
        QCOMPARE(int(loggedOutsideAscii(source).size()), found);
    }

    void logLinesOfSrcAreAscii()
    {
        QStringList offending;
        int files = 0;
        QDirIterator it(QStringLiteral(FOLIVO_SOURCE_DIR "/src"),
                        { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            ++files;
            const QString source = QString::fromUtf8(file.readAll());
            for (const auto &[line, text] : loggedOutsideAscii(source))
                offending.append(QStringLiteral("%1:%2: \"%3\"")
                                     .arg(path.mid(qsizetype(sizeof(FOLIVO_SOURCE_DIR))))
                                     .arg(line)
                                     .arg(text));
        }
        QVERIFY(files > 100);
        QVERIFY2(offending.isEmpty(), qPrintable(offending.join(u'\n')));
    }
};

QTEST_APPLESS_MAIN(tst_LogLanguage)
#include "tst_LogLanguage.moc"
