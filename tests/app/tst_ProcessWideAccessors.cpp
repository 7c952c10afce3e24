#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Everything the application uses is built by the composition root
// (AppServices) and handed on. This test fails when process-wide state
// appears in src/ without being on the allow-list in docs/architecture.md: a
// process-wide accessor (a static "shared()", "instance()", "standard()" or
// "system()" returning a reference or pointer), a function handing out a
// static object of its own (a holder), any other variable that outlives the
// calls using it (namespace scope, a class's static member, a function's
// static, a thread_local, a Q_GLOBAL_STATIC; locks and constants aside), or a
// SystemClock made anywhere but in main() (where the root is given its clock:
// anywhere else it is a fall-back a test could not move on). It fails too on
// a file that reads the clock or sleeps by itself and is not on that
// document's list of direct clock reads, and on an entry of either list that
// no longer exists, so the lists stay exactly what the code holds.

namespace {

const QString kSourceDir = QStringLiteral(FOLIVO_SOURCE_DIR);
const QString kListStart = QStringLiteral("<!-- process-wide allow-list -->");
const QString kListEnd = QStringLiteral("<!-- end of process-wide allow-list -->");
const QString kClockListStart = QStringLiteral("<!-- direct clock reads -->");
const QString kClockListEnd = QStringLiteral("<!-- end of direct clock reads -->");

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Comments, string literals (raw ones too) and character literals out, so
// prose, texts and a quoted brace never count.
QString codeOnly(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("/\\*.*?\\*/|//[^\\n]*|R\"([^()\\\\\\s]{0,16})\\(.*?\\)\\1\"|"
                       "\"(?:\\\\.|[^\"\\\\\\n])*\"|'(?:[^'\\\\\\n]|\\\\[^\\n]{1,8}?)'"),
        QRegularExpression::DotMatchesEverythingOption);
    QString code = text;
    code.replace(pattern, QStringLiteral(" "));
    return code;
}

QSet<QString> mutableStaticsIn(const QString &relativePath, const QString &commentFree);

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
    // The static an accessor hands out is reported under the accessor's name.
    for (const QString &entry : mutableStaticsIn(relativePath, code)) {
        if (!entry.endsWith(QStringLiteral("()"))
            || !found.contains(entry.mid(relativePath.size() + 1)))
            found.insert(entry);
    }
    return found;
}

// --- Mutable state with static storage duration -------------------------
//
// The accessors and holders above are the shapes process-wide state used to
// take; any variable that outlives the calls using it holds it too: a flag or
// a counter at namespace scope, a cache in a function's static, a class's
// static member, a per-thread scope variable. The code is read with a small
// scope tracker (namespace, class, enumeration, code), as text: what a
// namespace or a class declares at its own level, and every "static" or
// "thread_local" inside code, counts unless it is a constant or a lock.
// Locals are named by the function that holds them ("path function()"), the
// others by their own name ("path name", "path Class::name").

// Preprocessor lines out: an include or a macro's definition declares nothing.
QString withoutDirectives(const QString &code)
{
    static const QRegularExpression directive(QStringLiteral("^[\\t ]*#(?:[^\\n]*\\\\\\n)*[^\\n]*"),
                                              QRegularExpression::MultilineOption);
    QString out = code;
    out.replace(directive, QStringLiteral(" "));
    return out;
}

// Template arguments out ("QHash<QString, QList<int>>" reads "QHash"), so a
// comma, a parenthesis or a "const" inside them says nothing of the
// declaration itself.
QString withoutTemplateArguments(QString text)
{
    static const QRegularExpression innermost(QStringLiteral("<[^<>;{}]*>"));
    for (qsizetype before = -1; before != text.size();) {
        before = text.size();
        text.replace(innermost, QString());
    }
    return text;
}

// A head (the text before a "{" or ";" at namespace or class level) without
// what only decorates it: attributes, access labels, and the all-capitals
// macros Qt writes without a semicolon (Q_OBJECT, Q_PROPERTY(...),
// Q_LOGGING_CATEGORY(...)).
QString cleanHead(const QString &head)
{
    static const QRegularExpression attribute(QStringLiteral("\\[\\[[^\\]]*\\]\\]"));
    static const QRegularExpression label(QStringLiteral(
        "^(?:(?:public|protected|private)(?:\\s+(?:Q_SLOTS|slots))?|signals|Q_SIGNALS)\\s*:(?!:)"
        "\\s*"));
    static const QRegularExpression macro(QStringLiteral("^[A-Z][A-Z0-9_]*\\b\\s*"));
    QString h = head.simplified();
    h.replace(attribute, QStringLiteral(" "));
    h = h.trimmed();
    for (bool changed = true; changed;) {
        changed = false;
        if (const auto m = label.match(h); m.hasMatch()) {
            h = h.mid(m.capturedLength());
            changed = true;
        } else if (const auto m = macro.match(h); m.hasMatch()) {
            qsizetype end = m.capturedLength();
            if (end < h.size() && h.at(end) == QLatin1Char('(')) {
                int depth = 0;
                for (; end < h.size(); ++end) {
                    if (h.at(end) == QLatin1Char('('))
                        ++depth;
                    else if (h.at(end) == QLatin1Char(')') && --depth == 0)
                        break;
                }
                ++end;
            }
            h = h.mid(end).trimmed();
            changed = true;
        }
    }
    return h;
}

// Whether a declaration ("static const QString *name") declares an object
// whose value may change: not constexpr, not const itself (a pointer is
// const only with a "const" after its last "*"; a pointer to a constant
// text is the C idiom for a constant), no lock.
bool holdsMutableState(const QString &declaration)
{
    static const QRegularExpression constant(QStringLiteral("\\bconst\\b"));
    static const QRegularExpression constantText(QStringLiteral("\\bconst\\s+char\\s*\\*"));
    static const QRegularExpression lock(
        QStringLiteral("\\b(?:QMutex|QBasicMutex|QRecursiveMutex|QReadWriteLock|std::mutex|"
                       "std::recursive_mutex|std::shared_mutex)\\b"));
    if (declaration.contains(QLatin1String("constexpr")) || lock.match(declaration).hasMatch())
        return false;
    const QString outer = withoutTemplateArguments(declaration);
    const qsizetype indirection
        = std::max(outer.lastIndexOf(QLatin1Char('*')), outer.lastIndexOf(QLatin1Char('&')));
    if (indirection < 0)
        return !constant.match(outer).hasMatch();
    if (constant.match(outer.mid(indirection + 1)).hasMatch())
        return false;
    if (outer.at(indirection) == QLatin1Char('&'))
        return !constant.match(outer.left(indirection)).hasMatch();
    return !constantText.match(outer).hasMatch() || outer.count(QLatin1Char('*')) > 1;
}

// "name[2][sizeof(x[0])]" reads "name".
QString withoutArrayBounds(const QString &text)
{
    QString out;
    int depth = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('['))
            ++depth;
        else if (c == QLatin1Char(']') && depth > 0)
            --depth;
        else if (depth == 0)
            out.append(c);
    }
    return out;
}

// The variable a namespace- or class-level statement declares, if it
// declares one ("std::atomic<int> g_jobs" from "std::atomic<int> g_jobs =
// {"): its name, or an empty text for a function, a type, an alias, a
// declaration of something defined elsewhere.
QString declaredVariable(const QString &head, QString *declaration)
{
    static const QRegularExpression notVariable(
        QStringLiteral("^(?:using|typedef|friend|template|namespace|extern|return|static_assert|"
                       "concept|requires)\\b"));
    static const QRegularExpression elaborated(QStringLiteral("^(?:class|struct|union|enum)\\s+"));
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z_][\\w:<>,\\s*&]*[\\s*&>]((?:\\w+::)*\\w+)\\s*$"));
    if (head.isEmpty() || notVariable.match(head).hasMatch())
        return {};
    QString text = head;
    text.remove(elaborated);
    // Up to the initialiser's "=" (the first outside template arguments).
    QString decl = text;
    int angle = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<')) {
            ++angle;
        } else if (c == QLatin1Char('>') && angle > 0) {
            --angle;
        } else if (c == QLatin1Char('=') && angle == 0) {
            decl = text.left(i);
            break;
        }
    }
    decl = withoutArrayBounds(decl);
    decl = decl.trimmed();
    static const QRegularExpression operatorName(QStringLiteral("\\boperator\\b"));
    if (operatorName.match(decl).hasMatch()
        || withoutTemplateArguments(decl).contains(QLatin1Char('(')))
        return {};
    const auto m = shape.match(decl);
    if (!m.hasMatch())
        return {};
    if (declaration)
        *declaration = decl;
    return m.captured(1);
}

// The name a code block belongs to: the function whose body it is (or the
// variable whose initialiser it is).
QString codeOwner(const QString &head)
{
    static const QRegularExpression lastName(QStringLiteral("((?:~?\\w+::)*~?\\w+)\\s*$"));
    const QString outer = withoutTemplateArguments(head);
    qsizetype end = outer.indexOf(QLatin1Char('('));
    if (end < 0)
        end = outer.indexOf(QLatin1Char('='));
    if (end < 0)
        return {};
    const auto m = lastName.match(outer.left(end));
    return m.hasMatch() ? m.captured(1) : QString();
}

QSet<QString> mutableStaticsIn(const QString &relativePath, const QString &commentFree)
{
    enum class Kind { Namespace, Class, Enum, Code };
    struct Frame
    {
        Kind kind;
        QString name; // a class's name; a code block's owner
    };
    static const QRegularExpression scopeKeyword(
        QStringLiteral("\\b(namespace|class|struct|union|enum)\\b"));
    static const QRegularExpression enumKeyword(QStringLiteral("\\benum\\s+(?:class|struct)\\s*$"));
    static const QRegularExpression firstName(QStringLiteral("^\\s*(\\w+)"));
    // In a class body only an inline static member is defined; a plain one
    // is declared, and its definition outside the class counts.
    static const QRegularExpression staticMember(QStringLiteral(
        "^(?=(?:\\w+\\s+)*inline\\b)(?:(?:inline|thread_local|mutable)\\s+)*static\\b"));
    static const QRegularExpression globalStatic(
        QStringLiteral("\\bQ_GLOBAL_STATIC(?:_WITH_ARGS)?\\s*\\(\\s*([^,]+),\\s*(\\w+)"));

    const QString code = withoutDirectives(commentFree);
    const QString prefix = relativePath + QLatin1Char(' ');
    QSet<QString> found;
    QList<Frame> stack;
    QString head;
    // The owner of the last code block at this level: a constructor's body
    // has none of its own after brace initialisers ("    , m_a { 1 }\n{").
    QString lastOwner;

    const auto kind = [&] { return stack.isEmpty() ? Kind::Namespace : stack.last().kind; };
    const auto className = [&] {
        for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
            if (it->kind == Kind::Class)
                return it->name;
        }
        return QString();
    };
    const auto checkDeclaration = [&](const QString &h) {
        QString decl;
        const bool inClass = kind() == Kind::Class;
        if (inClass && !staticMember.match(h).hasMatch())
            return;
        const QString name = declaredVariable(h, &decl);
        if (name.isEmpty() || !holdsMutableState(decl))
            return;
        found.insert(prefix + (inClass ? className() + QStringLiteral("::") : QString()) + name);
    };

    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        const Kind k = kind();
        if (k == Kind::Code) {
            if (c == QLatin1Char('{')) {
                stack.append(stack.last());
            } else if (c == QLatin1Char('}')) {
                stack.removeLast();
                head.clear();
            } else if ((c == QLatin1Char('s') || c == QLatin1Char('t'))
                       && (i == 0
                           || !(code.at(i - 1).isLetterOrNumber() || code.at(i - 1) == '_'))) {
                const QStringView rest = QStringView(code).mid(i);
                const bool isStatic
                    = rest.startsWith(u"static") && rest.size() > 6 && rest.at(6).isSpace();
                const bool isThread
                    = rest.startsWith(u"thread_local") && rest.size() > 12 && rest.at(12).isSpace();
                if (isStatic || isThread) {
                    // The declaration up to its initialiser or the end.
                    int angle = 0;
                    qsizetype end = i;
                    for (; end < code.size(); ++end) {
                        const QChar d = code.at(end);
                        if (d == QLatin1Char('<'))
                            ++angle;
                        else if (d == QLatin1Char('>') && angle > 0)
                            --angle;
                        else if (angle == 0 && (d == ';' || d == '=' || d == '{' || d == '('))
                            break;
                    }
                    if (holdsMutableState(code.mid(i, end - i).simplified())) {
                        const QString owner = stack.last().name;
                        found.insert(prefix + (owner.isEmpty() ? QStringLiteral("?") : owner)
                                     + QStringLiteral("()"));
                    }
                }
            }
            continue;
        }
        if (k == Kind::Enum) {
            if (c == QLatin1Char('{'))
                stack.append(stack.last());
            else if (c == QLatin1Char('}'))
                stack.removeLast();
            continue;
        }
        if (c == QLatin1Char(';')) {
            checkDeclaration(cleanHead(head));
            head.clear();
            lastOwner.clear();
        } else if (c == QLatin1Char('}')) {
            if (!stack.isEmpty())
                stack.removeLast();
            head.clear();
        } else if (c == QLatin1Char('{')) {
            const QString h = cleanHead(head);
            head.clear();
            // The last scope keyword names the block when nothing after it
            // is a call or an initialiser ("struct A : B<C>", not
            // "template <class T> void f()").
            Frame frame { Kind::Code, QString() };
            QRegularExpressionMatch keyword;
            for (auto it = scopeKeyword.globalMatch(h); it.hasNext();)
                keyword = it.next();
            const QString tail = keyword.hasMatch() ? h.mid(keyword.capturedEnd()) : QString();
            const QString outerTail = withoutTemplateArguments(tail);
            if (h == QLatin1String("extern")) {
                frame.kind = Kind::Namespace;
            } else if (keyword.hasMatch() && !outerTail.contains(QLatin1Char('('))
                       && !outerTail.contains(QLatin1Char('='))) {
                const QString word = keyword.captured(1);
                if (word == QLatin1String("namespace"))
                    frame.kind = Kind::Namespace;
                else if (word == QLatin1String("enum")
                         || enumKeyword.match(h.left(keyword.capturedEnd())).hasMatch())
                    frame.kind = Kind::Enum;
                else
                    frame = { Kind::Class, firstName.match(tail).captured(1) };
            } else {
                // A function's body, a brace initialiser, a lambda.
                checkDeclaration(h);
                QString owner = codeOwner(h);
                if (owner.isEmpty())
                    owner = lastOwner;
                else if (k == Kind::Class && !owner.contains(QLatin1String("::")))
                    owner = className() + QStringLiteral("::") + owner;
                lastOwner = owner;
                frame.name = owner;
            }
            stack.append(frame);
        } else {
            head.append(c);
        }
    }
    for (auto it = globalStatic.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        if (holdsMutableState(m.captured(1)))
            found.insert(prefix + m.captured(2));
    }
    return found;
}

// Every header and source of src/, by its path under src/, as code only
// (comments and literals out): read once for all the scans.
const QHash<QString, QString> &sourcesAsCode()
{
    static const QHash<QString, QString> sources = [] {
        QHash<QString, QString> read;
        const QString srcRoot = kSourceDir + QStringLiteral("/src/");
        QDirIterator it(srcRoot, { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            read.insert(path.mid(srcRoot.size()), codeOnly(readText(path)));
        }
        return read;
    }();
    return sources;
}

QSet<QString> entriesInSources()
{
    QSet<QString> found;
    for (auto it = sourcesAsCode().cbegin(); it != sourcesAsCode().cend(); ++it)
        found += entriesIn(it.key(), it.value());
    return found;
}

// The first back-quoted text of each "- " line between a list's markers.
QSet<QString> allowList(const QString &document, const QString &startMarker = kListStart,
                        const QString &endMarker = kListEnd)
{
    QSet<QString> entries;
    const qsizetype start = document.indexOf(startMarker);
    const qsizetype end = document.indexOf(endMarker);
    if (start < 0 || end < start)
        return entries;
    static const QRegularExpression entry(QStringLiteral("^- `([^`]+)`"),
                                          QRegularExpression::MultilineOption);
    const QString list = document.mid(start, end - start);
    for (auto it = entry.globalMatch(list); it.hasNext();)
        entries.insert(it.next().captured(1));
    return entries;
}

// --- Reads of the machine's clock ----------------------------------------
//
// Every wait and every time stamp the application acts on or stores comes
// from the Clock it was handed, so a test on a manual clock moves all of it
// at once. A file that reads the wall clock, the monotonic clock or sleeps
// by itself is listed in docs/architecture.md with its reason.

bool readsTheClockDirectly(const QString &commentFree)
{
    static const QRegularExpression read(QStringLiteral(
        "\\bQDateTime::(?:currentDateTime(?:Utc)?|currentM?SecsSinceEpoch)\\b|"
        "\\bQElapsedTimer\\b|\\bQDeadlineTimer\\b|\\bQTime::currentTime\\b|"
        "\\bQDate::currentDate\\b|\\b(?:steady_clock|system_clock|high_resolution_clock)::now\\b|"
        "\\bstd::time\\s*\\(|\\b(?:clock_gettime|gettimeofday)\\s*\\(|"
        "\\bQThread::[mu]?sleep\\b|\\bthis_thread::sleep_(?:for|until)\\b"));
    return read.match(withoutDirectives(commentFree)).hasMatch();
}

QSet<QString> clockReadersInSources()
{
    QSet<QString> found;
    for (auto it = sourcesAsCode().cbegin(); it != sourcesAsCode().cend(); ++it)
        if (readsTheClockDirectly(it.value()))
            found.insert(it.key());
    return found;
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
        QTest::newRow("a counter in a function's static, not handed out")
            << x << "int next()\n{\n    static int n = 0;\n    return ++n;\n}\n"
            << QStringList { "x.cpp next()" };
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
    void recognisesMutableStatics_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("flags, buffers and lists at namespace scope")
            << "namespace {\nstd::atomic<bool> g_started { false };\nchar g_path[4096];\n"
               "std::atomic<size_t> g_lengths[2] = { 0, 0 };\n"
               "struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];\n"
               "QStringList gNames { kEnglish };\nstatic QSet<QString> g_seen;\n} // namespace\n"
            << QStringList { "x.cpp gNames",     "x.cpp g_lengths", "x.cpp g_path",
                             "x.cpp g_previous", "x.cpp g_seen",    "x.cpp g_started" };
        QTest::newRow("a scope per thread")
            << "namespace {\nthread_local const Observer *current = nullptr;\n"
               "thread_local double rangeFrom = 0;\n}\n"
            << QStringList { "x.cpp current", "x.cpp rangeFrom" };
        QTest::newRow("caches and counters in functions")
            << "QImage render(const QString &name)\n{\n    static QHash<QString, QImage> cache;\n"
               "    return cache.value(name);\n}\n\nQString hash(const QString &t)\n{\n"
               "    thread_local QString last;\n    return last;\n}\n\n"
               "QList<Block> parse(const QString &t)\n{\n    struct Box\n    {\n"
               "        QList<Block> blocks;\n    };\n"
               "    static QCache<QString, Box> pieces(limit);\n    return {};\n}\n\n"
               "class Notes\n{\n    void stamp()\n    {\n"
               "        static std::atomic<quint64> counter { 0 };\n        ++counter;\n    }\n};\n"
            << QStringList { "x.cpp Notes::stamp()", "x.cpp hash()", "x.cpp parse()",
                             "x.cpp render()" };
        QTest::newRow("a static made once by a lambda")
            << "QObject *workerContext()\n{\n    static QObject *context = [] {\n"
               "        auto *object = new QObject;\n        return object;\n    }();\n"
               "    return context;\n}\n"
            << QStringList { "x.cpp workerContext()" };
        QTest::newRow("a constructor's brace initialisers before its body")
            << "Track::Track(QWidget *parent)\n    : QWidget(parent)\n    , m_design { 1 }\n{\n"
               "    static bool installed = false;\n    installed = true;\n}\n"
            << QStringList { "x.cpp Track::Track()" };
        QTest::newRow("a class's static members")
            << "class Registry\n{\npublic:\n    static inline QStringList names;\n"
               "    static int count;\n    static const int limit = 3;\n"
               "    static constexpr int most = 4;\n};\n\nint Registry::count = 0;\n"
            << QStringList { "x.cpp Registry::count", "x.cpp Registry::names" };
        QTest::newRow("a global static") << "Q_GLOBAL_STATIC(QStringList, recentNames)\n"
                                         << QStringList { "x.cpp recentNames" };
        QTest::newRow("a quoted brace does not end the scope")
            << "char open() { return '{'; }\nconst QString p = QStringLiteral(R\"(\\{x\")\");\n"
               "std::atomic<int> g_jobs { 0 };\n"
            << QStringList { "x.cpp g_jobs" };
        QTest::newRow("constants, locks and declarations hold no state")
            << "#include <QMutex>\nnamespace {\nconst QString kName = QStringLiteral(\"n\");\n"
               "constexpr int kMax = 3;\ninline constexpr char kKey[] = \"k\";\n"
               "static const QStringList kList { \"a\" };\nconst char *const kText = \"t\";\n"
               "const char *kLabel = \"l\";\nconst int kSignals[] = { 1, 2 };\nQMutex gLock;\n"
               "std::mutex &parseMutex()\n{\n    static std::mutex m;\n    return m;\n}\n}\n"
               "extern QString g_elsewhere;\nclass Forward;\nstruct sigaction;\n"
               "using Map = QHash<int, int>;\nvoid f(int a = {}, const QString &b = {});\n"
               "int Foo::value() const\n{\n    static const QRegularExpression re(\" \");\n"
               "    return static_cast<int>(re.isValid());\n}\n"
               "enum class Kind { a = 1, b };\nQ_LOGGING_CATEGORY(lc, \"x\")\n"
               "bool operator==(const A &, const A &) = default;\n"
               "template <class T> T *pick(T *a) { return a; }\n"
            << QStringList {};
        QTest::newRow("a class's members, functions and nested types")
            << "class View : public QWidget\n{\n    Q_OBJECT\n    Q_PROPERTY(int x READ x)\n"
               "public:\n    struct Outcome\n    {\n        bool ok() const { return true; }\n"
               "        static Outcome success() { return {}; }\n    };\n"
               "    static View *create(Options o = {});\n    static std::optional<Config>\n"
               "    fromJson(const QJsonValue &value);\n    int m_count { 0 };\n"
               "    std::function<void()> m_done;\n\nprivate Q_SLOTS:\n    void run();\n};\n"
            << QStringList {};
    }
    void recognisesMutableStatics()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(entriesIn(QStringLiteral("x.cpp"), codeOnly(code))), expected);
    }

    void recognisesDirectClockReads_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("reads");
        QTest::newRow("the wall clock") << "t.createdAt = QDateTime::currentDateTimeUtc();\n"
                                        << true;
        QTest::newRow("milliseconds since the epoch")
            << "const qint64 ms = QDateTime::currentMSecsSinceEpoch();\n"
            << true;
        QTest::newRow("an elapsed timer") << "QElapsedTimer timer;\ntimer.start();\n" << true;
        QTest::newRow("a deadline") << "QDeadlineTimer deadline(m_timeout);\n" << true;
        QTest::newRow("the steady clock") << "const auto t = std::chrono::steady_clock::now();\n"
                                          << true;
        QTest::newRow("a thread's sleep") << "QThread::msleep(10);\n" << true;
        QTest::newRow("the time of day") << "const int ms = QTime::currentTime().msec();\n" << true;
        QTest::newRow("the injected clock")
            << "const QDateTime now = m_clock.now();\nconst qint64 t = clock().monotonicMs();\n"
               "co_await clock.sleepFor(std::chrono::seconds(1));\n"
            << false;
        QTest::newRow("an include, a comment and a text")
            << "#include <QElapsedTimer>\n// QDateTime::currentDateTimeUtc()\n"
               "const char *k = \"QThread::sleep\";\n"
            << false;
    }
    void recognisesDirectClockReads()
    {
        QFETCH(QString, code);
        QFETCH(bool, reads);
        QCOMPARE(readsTheClockDirectly(codeOnly(code)), reads);
    }

    void recognisesAccessorsAndGlobalPointers()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(entriesIn(path, codeOnly(code))), expected);
    }

    // What the sources hold matches the list between the markers: nothing
    // found is left off it and nothing on it is gone.
    static void compareWithList(const QString &start, const QString &end,
                                const QSet<QString> &found, const QString &unlistedWhy,
                                const QString &staleWhy)
    {
        const QString document = readText(kSourceDir + QStringLiteral("/docs/architecture.md"));
        QVERIFY2(document.contains(start) && document.contains(end),
                 qPrintable(QStringLiteral("docs/architecture.md has no list between ") + start
                            + QStringLiteral(" and ") + end));
        const QSet<QString> allowed = allowList(document, start, end);
        QVERIFY(!found.isEmpty());
        const QStringList unlisted = sorted(QSet<QString>(found).subtract(allowed));
        QVERIFY2(unlisted.isEmpty(), qPrintable(unlistedWhy + unlisted.join(QStringLiteral(", "))));
        const QStringList stale = sorted(QSet<QString>(allowed).subtract(found));
        QVERIFY2(stale.isEmpty(), qPrintable(staleWhy + stale.join(QStringLiteral(", "))));
    }

    void onlyListedAccessorsExist()
    {
        compareWithList(kListStart, kListEnd, entriesInSources(),
                        QStringLiteral("process-wide state not on the allow-list of "
                                       "docs/architecture.md (build it in AppServices and "
                                       "hand it on instead): "),
                        QStringLiteral("allow-list entries that no longer exist: "));
    }

    void onlyListedFilesReadTheClock()
    {
        compareWithList(kClockListStart, kClockListEnd, clockReadersInSources(),
                        QStringLiteral("files that read the clock or sleep by themselves, "
                                       "not listed in docs/architecture.md (take the Clock "
                                       "the root hands on instead): "),
                        QStringLiteral("listed clock readers that no longer read it: "));
    }
};

QTEST_GUILESS_MAIN(TestProcessWideAccessors)
#include "tst_ProcessWideAccessors.moc"
