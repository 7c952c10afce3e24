#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// Each folder of src/ uses only folders below it, in the order written in
// docs/architecture.md. This test reads every #include "..." of src/, maps both
// ends to their folders and fails on every line that points to a folder of a
// higher level, or of the same level unless both are subfolders of one folder,
// and that the allow-list below the order does not name; it
// also fails on an entry of that list that no longer matches an include, and
// on a folder of src/ (one that holds sources) the order does not place.

namespace {

const QString kSourceDir = QStringLiteral(FOLIVO_SOURCE_DIR);
const QString kOrderStart = QStringLiteral("<!-- folder order -->");
const QString kOrderEnd = QStringLiteral("<!-- end of folder order -->");
const QString kAllowStart = QStringLiteral("<!-- upward includes -->");
const QString kAllowEnd = QStringLiteral("<!-- end of upward includes -->");

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString between(const QString &document, const QString &start, const QString &end)
{
    const qsizetype from = document.indexOf(start);
    const qsizetype to = document.indexOf(end);
    if (from < 0 || to < from)
        return {};
    return document.mid(from + start.size(), to - from - start.size());
}

struct Order
{
    // Folder (or top-level file, "main.cpp") relative to src/ -> its level.
    QHash<QString, int> levels;
    // "including/File.cpp -> included/Header.h".
    QSet<QString> allowed;
};

// The order: "- 3 `library/store`" lines. The allow-list: "- `a/B.cpp` ->
// `c/D.h`: reason" lines.
Order readOrder(const QString &document)
{
    Order order;
    static const QRegularExpression level(QStringLiteral("^- (\\d+) `([^`]+)`"),
                                          QRegularExpression::MultilineOption);
    for (auto it = level.globalMatch(between(document, kOrderStart, kOrderEnd)); it.hasNext();) {
        const auto m = it.next();
        order.levels.insert(m.captured(2), m.captured(1).toInt());
    }
    static const QRegularExpression entry(QStringLiteral("^- `([^`]+)` -> `([^`]+)`"),
                                          QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(between(document, kAllowStart, kAllowEnd)); it.hasNext();) {
        const auto m = it.next();
        order.allowed.insert(m.captured(1) + QStringLiteral(" -> ") + m.captured(2));
    }
    return order;
}

// The longest listed folder that holds `path` (relative to src/), or none.
QString folderOf(const QString &path, const Order &order)
{
    QString best;
    for (auto it = order.levels.cbegin(); it != order.levels.cend(); ++it) {
        const QString &folder = it.key();
        if ((path == folder || path.startsWith(folder + QLatin1Char('/')))
            && folder.size() > best.size())
            best = folder;
    }
    return best;
}

// Subfolders of one folder ("cloud/import", "cloud/processing") that share a
// level are one part, read together; top-level folders never are.
bool areSiblings(const QString &a, const QString &b)
{
    const qsizetype slash = a.lastIndexOf(QLatin1Char('/'));
    return slash > 0 && b.lastIndexOf(QLatin1Char('/')) == slash && a.left(slash) == b.left(slash);
}

struct Findings
{
    QStringList upward; // "file:line -> header (from level a to level b)"
    QStringList stale; // allow-list entries no include matches
    QStringList unplaced; // folders of src/ the order does not list
    int allowedLines = 0; // upward lines the allow-list names
};

Findings check(const QString &srcRoot, const Order &order)
{
    Findings findings;
    QSet<QString> used;
    QSet<QString> unplaced;
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    const QDir root(srcRoot);
    QDirIterator it(srcRoot, { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = root.relativeFilePath(it.next());
        const QString directory = QFileInfo(path).path();
        // Every folder that holds sources is listed itself; a top-level file
        // ("main.cpp") is listed by its name.
        const QString place = directory == QLatin1String(".") ? path : directory;
        if (!order.levels.contains(place)) {
            unplaced.insert(place);
            continue;
        }
        const QString from = folderOf(path, order);
        const QStringList lines = readText(root.filePath(path)).split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const auto m = include.match(lines.at(n));
            if (!m.hasMatch())
                continue;
            // Includes name a path under src/, or one beside the including file;
            // anything else (generated code, moc output) is not ours to order.
            QString target = m.captured(1);
            if (!QFileInfo::exists(root.filePath(target))) {
                target = QDir::cleanPath(directory + QLatin1Char('/') + target);
                if (!QFileInfo::exists(root.filePath(target)))
                    continue;
            }
            const QString to = folderOf(target, order);
            const int fromLevel = order.levels.value(from);
            const int toLevel = order.levels.value(to);
            if (to.isEmpty() || to == from || toLevel < fromLevel
                || (toLevel == fromLevel && areSiblings(from, to)))
                continue;
            const QString key = path + QStringLiteral(" -> ") + target;
            if (order.allowed.contains(key)) {
                used.insert(key);
                ++findings.allowedLines;
                continue;
            }
            findings.upward << QStringLiteral("%1:%2 -> %3 (level %4 includes level %5)")
                                   .arg(path)
                                   .arg(n + 1)
                                   .arg(target)
                                   .arg(fromLevel)
                                   .arg(toLevel);
        }
    }
    for (const QString &entry : order.allowed)
        if (!used.contains(entry))
            findings.stale << entry;
    findings.unplaced = QStringList(unplaced.begin(), unplaced.end());
    findings.upward.sort();
    findings.stale.sort();
    findings.unplaced.sort();
    return findings;
}

void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(text.toUtf8());
}

} // namespace

class TestIncludeOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The reading itself, over a tiny tree: low/ (level 0); mid/, side/,
    // part/a/ and part/b/ (level 1); high/ (level 2); main.cpp on top.
    void readsTheTree_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("allowList");
        QTest::addColumn<QStringList>("upward");
        QTest::addColumn<QStringList>("stale");
        QTest::addColumn<QStringList>("unplaced");

        QTest::newRow("a downward include passes")
            << "high/H.cpp"
            << "#include \"mid/M.h\"\n#include \"low/L.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("one beside the file, and unknown ones, pass")
            << "mid/M.cpp"
            << "#include \"M.h\"\n#include \"ui_M.h\"\n#include <QString>\n"
            << "" << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("an upward include fails, naming its line")
            << "low/L.cpp"
            << "#include \"low/L.h\"\n\n  #  include \"high/H.h\" // why\n"
            << "" << QStringList { "low/L.cpp:3 -> high/H.h (level 0 includes level 2)" }
            << QStringList {} << QStringList {};
        QTest::newRow("one level's folders do not include each other")
            << "mid/M.cpp"
            << "#include \"side/S.h\"\n"
            << "" << QStringList { "mid/M.cpp:1 -> side/S.h (level 1 includes level 1)" }
            << QStringList {} << QStringList {};
        QTest::newRow("subfolders of one folder at one level include each other")
            << "part/a/A.cpp"
            << "#include \"part/b/B.h\"\n#include \"low/L.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("a subfolder does not include a higher one of its folder")
            << "part/a/A.cpp"
            << "#include \"part/c/C.h\"\n"
            << "" << QStringList { "part/a/A.cpp:1 -> part/c/C.h (level 1 includes level 2)" }
            << QStringList {} << QStringList {};
        QTest::newRow("an allow-listed upward include passes")
            << "low/L.cpp"
            << "#include \"high/H.h\"\n"
            << "- `low/L.cpp` -> `high/H.h`: a reason\n"
            << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("the list names files, not folders")
            << "low/L.cpp"
            << "#include \"high/H.h\"\n"
            << "- `low/L.h` -> `high/H.h`: another file\n"
            << QStringList { "low/L.cpp:1 -> high/H.h (level 0 includes level 2)" }
            << QStringList { "low/L.h -> high/H.h" } << QStringList {};
        QTest::newRow("an entry whose include is gone is stale")
            << "low/L.cpp"
            << "#include \"low/L.h\"\n"
            << "- `low/L.cpp` -> `high/H.h`: untied since\n"
            << QStringList {} << QStringList { "low/L.cpp -> high/H.h" } << QStringList {};
        QTest::newRow("an entry for a downward include is stale")
            << "high/H.cpp"
            << "#include \"low/L.h\"\n"
            << "- `high/H.cpp` -> `low/L.h`: never upward\n"
            << QStringList {} << QStringList { "high/H.cpp -> low/L.h" } << QStringList {};
        QTest::newRow("an unlisted folder fails")
            << "other/O.cpp"
            << "#include \"high/H.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList { "other" };
        QTest::newRow("a subfolder is listed itself")
            << "low/deep/D.cpp"
            << "#include \"low/L.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList { "low/deep" };
        QTest::newRow("a top-level file is placed by its name")
            << "tool.cpp"
            << "#include \"low/L.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList { "tool.cpp" };
        QTest::newRow("the top includes everything")
            << "main.cpp"
            << "#include \"high/H.h\"\n#include \"low/L.h\"\n"
            << "" << QStringList {} << QStringList {} << QStringList {};
    }
    void readsTheTree()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QString, allowList);
        QFETCH(QStringList, upward);
        QFETCH(QStringList, stale);
        QFETCH(QStringList, unplaced);

        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString src = tree.filePath(QStringLiteral("src"));
        for (const char *header : { "low/L.h", "mid/M.h", "side/S.h", "part/a/A.h", "part/b/B.h",
                                    "part/c/C.h", "high/H.h" })
            writeFile(src + QLatin1Char('/') + QLatin1String(header),
                      QStringLiteral("#pragma once\n"));
        writeFile(src + QLatin1Char('/') + file, text);

        const QString document = QStringLiteral("# Order\n\n") + kOrderStart
            + QStringLiteral("\n- 0 `low`\n- 1 `mid`\n- 1 `side`\n- 1 `part/a`\n- 1 `part/b`\n"
                             "- 2 `part/c`\n- 2 `high`\n- 3 `main.cpp`\n")
            + kOrderEnd + QStringLiteral("\n\nUpward includes:\n\n") + kAllowStart
            + QStringLiteral("\n") + allowList + kAllowEnd + QStringLiteral("\n");
        const Findings findings = check(src, readOrder(document));
        QCOMPARE(findings.upward, upward);
        QCOMPARE(findings.stale, stale);
        QCOMPARE(findings.unplaced, unplaced);
    }

    void sourcesKeepTheOrder()
    {
        const QString document = readText(kSourceDir + QStringLiteral("/docs/architecture.md"));
        QVERIFY2(document.contains(kOrderStart) && document.contains(kOrderEnd)
                     && document.contains(kAllowStart) && document.contains(kAllowEnd),
                 "docs/architecture.md has no folder order or no list of upward includes");
        const Order order = readOrder(document);
        QVERIFY(order.levels.size() > 10);
        const Findings findings = check(kSourceDir + QStringLiteral("/src"), order);

        // One line each (a test message is cut short), then one failure per kind.
        const auto report = [](const QStringList &lines, const char *what) {
            for (const QString &line : lines)
                qWarning("%s: %s", what, qPrintable(line));
            return lines.size();
        };
        QCOMPARE(report(findings.unplaced, "a folder of src/ the order does not place"),
                 qsizetype(0));
        QCOMPARE(report(findings.upward,
                        "an include of a higher level or across one level (move the included "
                        "part down, or hand it in from the root)"),
                 qsizetype(0));
        QCOMPARE(report(findings.stale,
                        "an upward-include entry no include matches (drop it from "
                        "docs/architecture.md)"),
                 qsizetype(0));
        qInfo("%d upward include lines, each on the allow-list", findings.allowedLines);
    }
};

QTEST_GUILESS_MAIN(TestIncludeOrder)
#include "tst_IncludeOrder.moc"
