#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Everything the application uses is built by the composition root
// (AppServices) and handed on. This test fails when a process-wide accessor
// (a static "shared()", "instance()" or "standard()" returning a reference or
// pointer) or a namespace-scope object pointer appears in src/ without being
// on the allow-list in docs/architecture.md, and when an entry of that list no
// longer exists, so the list stays exactly what the code holds.

namespace {

const QString kSourceDir = QStringLiteral(FOLIVO_SOURCE_DIR);
const QString kListStart = QStringLiteral("<!-- process-wide allow-list -->");
const QString kListEnd = QStringLiteral("<!-- end of process-wide allow-list -->");

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Comments and string literals out, so prose and texts never count.
QString codeOnly(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("/\\*.*?\\*/|//[^\\n]*|\"(?:\\\\.|[^\"\\\\\\n])*\""),
        QRegularExpression::DotMatchesEverythingOption);
    QString code = text;
    code.replace(pattern, QStringLiteral(" "));
    return code;
}

// The entries found in one file's code. Accessors are named
// "Class::function()", namespace-scope pointers "path name" (path relative to
// src/).
QSet<QString> entriesIn(const QString &relativePath, const QString &code)
{
    QSet<QString> found;
    // Out-of-class definitions: "Type &Class::shared()".
    static const QRegularExpression defined(
        QStringLiteral("^[\\w:<>\\t ]*[&*][\\t ]*((?:\\w+::)*\\w+)::(shared|instance|standard)[\\t "
                       "]*\\([\\t ]*\\)"),
        QRegularExpression::MultilineOption);
    // Definitions in the class body: "static Type &shared() {".
    static const QRegularExpression inlineDefined(
        QStringLiteral("\\bstatic\\s+[\\w:<>\\s]*[&*]\\s*(shared|instance|standard)\\s*\\(\\s*\\)"
                       "\\s*(?:const\\s*)?\\{"));
    static const QRegularExpression topLevelClass(QStringLiteral("^(?:class|struct)\\s+(\\w+)"),
                                                  QRegularExpression::MultilineOption);
    // Object pointers at namespace scope (the code is indented nowhere else at
    // column 0): "T *name", "std::atomic<T *> name", "QPointer<T> name".
    static const QRegularExpression globalPointer(
        QStringLiteral("^(?:static\\s+|inline\\s+)?(?:std::atomic<\\s*[\\w:]+\\s*\\*\\s*>|"
                       "QPointer<[\\w:]+>|(?!const\\b|char\\b)[\\w:]+(?:<[^>;\\n]*>)?\\s*\\*)\\s*"
                       "(\\w+)\\s*(?:=|\\{|;)"),
        QRegularExpression::MultilineOption);

    for (auto it = defined.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        found.insert(m.captured(1) + QStringLiteral("::") + m.captured(2) + QStringLiteral("()"));
    }
    for (auto it = inlineDefined.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        QString owner = QStringLiteral("?");
        for (auto c = topLevelClass.globalMatch(code.left(m.capturedStart())); c.hasNext();)
            owner = c.next().captured(1);
        found.insert(owner + QStringLiteral("::") + m.captured(1) + QStringLiteral("()"));
    }
    for (auto it = globalPointer.globalMatch(code); it.hasNext();)
        found.insert(relativePath + QLatin1Char(' ') + it.next().captured(1));
    return found;
}

QSet<QString> entriesInSources()
{
    QSet<QString> found;
    const QString srcRoot = kSourceDir + QStringLiteral("/src/");
    QDirIterator it(srcRoot, { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found += entriesIn(path.mid(srcRoot.size()), codeOnly(readText(path)));
    }
    return found;
}

// The first back-quoted text of each "- " line between the list's markers.
QSet<QString> allowList(const QString &document)
{
    QSet<QString> entries;
    const qsizetype start = document.indexOf(kListStart);
    const qsizetype end = document.indexOf(kListEnd);
    if (start < 0 || end < start)
        return entries;
    static const QRegularExpression entry(QStringLiteral("^- `([^`]+)`"),
                                          QRegularExpression::MultilineOption);
    const QString list = document.mid(start, end - start);
    for (auto it = entry.globalMatch(list); it.hasNext();)
        entries.insert(it.next().captured(1));
    return entries;
}

QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

class TestProcessWideAccessors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The scanner itself: what counts and what does not.
    void recognisesAccessorsAndGlobalPointers_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("out-of-class definition") << "Foo &Foo::shared()\n{\n}\n"
                                                 << QStringList { "Foo::shared()" };
        QTest::newRow("nested name, pointer") << "ns::Bar *ns::Bar::instance() { return p; }\n"
                                              << QStringList { "ns::Bar::instance()" };
        QTest::newRow("in-class definition")
            << "class Baz\n{\npublic:\n    static Baz &standard() { static Baz b; return b; }\n};\n"
            << QStringList { "Baz::standard()" };
        QTest::newRow("override pointer") << "namespace {\nThemeThing *g_override = nullptr;\n}\n"
                                          << QStringList { "x.cpp g_override" };
        QTest::newRow("atomic pointer") << "std::atomic<Store *> testingStore { nullptr };\n"
                                        << QStringList { "x.cpp testingStore" };
        QTest::newRow("guarded pointer") << "QPointer<Client> g_client;\n"
                                         << QStringList { "x.cpp g_client" };
        QTest::newRow("a declaration is no definition")
            << "class Q\n{\n    static Q &shared();\n};\n"
            << QStringList {};
        QTest::newRow("a call is no definition") << "void f()\n{\n    Foo::shared().run();\n}\n"
                                                 << QStringList {};
        QTest::newRow("value return, text constants")
            << "Curve standard() { return {}; }\nconst char *const kKey = \"k\";\n"
               "const char *kName = \"n\";\n"
            << QStringList {};
        QTest::newRow("comments and texts")
            << "// Foo &Foo::shared()\nconst QString s = \"Foo &Foo::shared()\";\n"
            << QStringList {};
    }
    void recognisesAccessorsAndGlobalPointers()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(entriesIn(QStringLiteral("x.cpp"), codeOnly(code))), expected);
    }

    void onlyListedAccessorsExist()
    {
        const QString document = readText(kSourceDir + QStringLiteral("/docs/architecture.md"));
        QVERIFY2(document.contains(kListStart) && document.contains(kListEnd),
                 "docs/architecture.md has no process-wide allow-list");
        const QSet<QString> allowed = allowList(document);
        const QSet<QString> found = entriesInSources();
        QVERIFY(!found.isEmpty());

        const QStringList unlisted = sorted(QSet<QString>(found).subtract(allowed));
        QVERIFY2(unlisted.isEmpty(),
                 qPrintable(QStringLiteral("process-wide state not on the allow-list of "
                                           "docs/architecture.md (build it in AppServices and "
                                           "hand it on instead): ")
                            + unlisted.join(QStringLiteral(", "))));
        const QStringList stale = sorted(QSet<QString>(allowed).subtract(found));
        QVERIFY2(stale.isEmpty(),
                 qPrintable(QStringLiteral("allow-list entries that no longer exist: ")
                            + stale.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestProcessWideAccessors)
#include "tst_ProcessWideAccessors.moc"
