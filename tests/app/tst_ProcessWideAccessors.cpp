#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Everything the application uses is built by the composition root
// (AppServices) and handed on. This test fails when a process-wide accessor
// (a static "shared()", "instance()", "standard()" or "system()" returning a
// reference or pointer), a function handing out a static object of its own
// (a holder; locks and constants aside), a namespace-scope object pointer, or
// a SystemClock made anywhere but in main() (where the root is given its
// clock: anywhere else it is a fall-back a test could not move on) appears in
// src/ without being on the allow-list in docs/architecture.md, and when an
// entry of that list no longer exists, so the list stays exactly what the
// code holds.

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
// "Class::function()", holders "path function()", namespace-scope pointers
// "path name", system clocks "path SystemClock" (path relative to src/).
QSet<QString> entriesIn(const QString &relativePath, const QString &code)
{
    QSet<QString> found;
    // Out-of-class definitions: "Type &Class::shared()".
    static const QRegularExpression defined(
        QStringLiteral("^[\\w:<>\\t ]*[&*][\\t ]*((?:\\w+::)*\\w+)::(shared|instance|standard|"
                       "system)[\\t ]*\\([\\t ]*\\)"),
        QRegularExpression::MultilineOption);
    // Definitions in the class body: "static Type &shared() {".
    static const QRegularExpression inlineDefined(QStringLiteral(
        "\\bstatic\\s+[\\w:<>\\s]*[&*]\\s*(shared|instance|standard|system)\\s*\\(\\s*\\)"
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

    // A function whose whole body hands out a static of its own:
    // "Held &held() { static Held instance; return instance; }".
    static const QRegularExpression holder(
        QStringLiteral(
            "^[\\w:<>\\t ]*?[&*][\\t ]*((?:\\w+::)*\\w+)[\\t ]*\\([^()]*\\)[\\t ]*"
            "(?:const[\\t ]*)?\\n?\\{\\s*static\\s+(?!const\\b|constexpr\\b)([^;]*?)\\b(\\w+)"
            "\\s*(?:[({=][^;]*)?;\\s*return\\s+&?\\3\\s*;\\s*\\}"),
        QRegularExpression::MultilineOption);
    // A lock guards a resource of the process and holds no state of its own.
    static const QRegularExpression lock(QStringLiteral(
        "\\b(?:QMutex|QRecursiveMutex|QReadWriteLock|std::mutex|std::recursive_mutex|"
        "std::shared_mutex)\\b"));
    static const QRegularExpression accessorName(
        QStringLiteral("(?:^|::)(?:shared|instance|standard|system)$"));
    static const QRegularExpression systemClock(QStringLiteral("\\bSystemClock\\b"));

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
    for (auto it = holder.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        // An accessor is reported under its own name above.
        if (!lock.match(m.captured(2)).hasMatch() && !accessorName.match(m.captured(1)).hasMatch())
            found.insert(relativePath + QLatin1Char(' ') + m.captured(1) + QStringLiteral("()"));
    }
    const bool clockHome = relativePath == QLatin1String("main.cpp")
        || relativePath.startsWith(QLatin1String("platform/SystemClock."));
    if (!clockHome && systemClock.match(code).hasMatch())
        found.insert(relativePath + QStringLiteral(" SystemClock"));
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
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        const QString x = QStringLiteral("x.cpp");
        QTest::newRow("out-of-class definition") << x << "Foo &Foo::shared()\n{\n}\n"
                                                 << QStringList { "Foo::shared()" };
        QTest::newRow("nested name, pointer") << x << "ns::Bar *ns::Bar::instance() { return p; }\n"
                                              << QStringList { "ns::Bar::instance()" };
        QTest::newRow("in-class definition")
            << x
            << "class Baz\n{\npublic:\n    static Baz &standard() { static Baz b; return b; }\n};\n"
            << QStringList { "Baz::standard()" };
        QTest::newRow("override pointer")
            << x << "namespace {\nThemeThing *g_override = nullptr;\n}\n"
            << QStringList { "x.cpp g_override" };
        QTest::newRow("atomic pointer") << x << "std::atomic<Store *> testingStore { nullptr };\n"
                                        << QStringList { "x.cpp testingStore" };
        QTest::newRow("guarded pointer") << x << "QPointer<Client> g_client;\n"
                                         << QStringList { "x.cpp g_client" };
        QTest::newRow("a declaration is no definition")
            << x << "class Q\n{\n    static Q &shared();\n};\n"
            << QStringList {};
        QTest::newRow("a call is no definition")
            << x << "void f()\n{\n    Foo::shared().run();\n}\n"
            << QStringList {};
        QTest::newRow("value return, text constants")
            << x
            << "Curve standard() { return {}; }\nconst char *const kKey = \"k\";\n"
               "const char *kName = \"n\";\n"
            << QStringList {};
        QTest::newRow("comments and texts")
            << x << "// Foo &Foo::shared()\nconst QString s = \"Foo &Foo::shared()\";\n"
            << QStringList {};
        QTest::newRow("static holder") << x
                                       << "namespace {\nstruct Held\n{\n    QMutex mutex;\n    "
                                          "std::optional<QString> token;\n};\n\n"
                                          "Held &held()\n{\n    static Held instance;\n    return "
                                          "instance;\n}\n} // namespace\n"
                                       << QStringList { "x.cpp held()" };
        QTest::newRow("holder behind a pointer, member")
            << x << "Cache *Store::cache() const { static Cache c(64); return &c; }\n"
            << QStringList { "x.cpp Store::cache()" };
        QTest::newRow("a lock is no holder")
            << x << "QMutex &memoLock()\n{\n    static QMutex lock;\n    return lock;\n}\n"
            << QStringList {};
        QTest::newRow("a constant is no holder")
            << x
            << "const QStringList &names()\n{\n    static const QStringList n { \"a\" };\n"
               "    return n;\n}\n"
            << QStringList {};
        QTest::newRow("a local static used, not handed out")
            << x << "int next()\n{\n    static int n = 0;\n    return ++n;\n}\n"
            << QStringList {};
        QTest::newRow("the system clock as an accessor")
            << QStringLiteral("platform/Clock.cpp")
            << "Clock &Clock::system()\n{\n    static SystemClock clock;\n    return clock;\n}\n"
            << QStringList { "Clock::system()", "platform/Clock.cpp SystemClock" };
        QTest::newRow("a fall-back to the system clock")
            << QStringLiteral("library/Thing.cpp")
            << "Thing::Thing(Clock *clock)\n    : m_clock(clock ? clock : new SystemClock)\n{\n}\n"
            << QStringList { "library/Thing.cpp SystemClock" };
        QTest::newRow("main() gives the root the system clock")
            << QStringLiteral("main.cpp") << "    setup.clock = std::make_shared<SystemClock>();\n"
            << QStringList {};
        QTest::newRow("the system clock's own files")
            << QStringLiteral("platform/SystemClock.cpp") << "QDateTime SystemClock::now() const\n"
            << QStringList {};
    }
    void recognisesAccessorsAndGlobalPointers()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(entriesIn(path, codeOnly(code))), expected);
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
