// The interface in Chinese: the compiled translation loads through the
// application's own loader, texts of several screens and the menus come out in
// Chinese (and in English again once English is chosen), and every translation
// keeps the placeholders and mnemonics the code relies on.
#include "TestServices.h"
#include "WidgetRender.h"
#include "account/views/AuthFlowView.h"
#include "account/views/LoginSheet.h"
#include "app/AppMenuBar.h"
#include "app/InterfaceTranslations.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/panel/HistoryListModel.h"
#include "import/ImportSelectionLimit.h"
#include "import/LocalPdfImportError.h"
#include "import/LocalTextImporter.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "library/view/CoverImageCache.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryEmptyState.h"
#include "library/window/LibraryItemModel.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>

using namespace folivo;

namespace {

// One text of the interface with what it must read in both languages. The text is a function, not
// a string, because a translation is looked up at the moment of the call; a stored string would
// keep the language in force when the table was built.
struct ScreenText
{
    // Becomes the name of the data row, so a failure says which text was wrong.
    const char *name;
    QString (*text)();
    const char *chinese;
    const char *english;
};

// A fixed present for relative ages, so the result does not depend on when the test runs: 3 * 3600
// seconds before 12:00 is 09:00, which must read as three hours ago.
const QDateTime kNow(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);

// A new entry here becomes a test row with no other change. The two ReflowReaderView entries ask
// for their context by name, so they must match the class name under which those texts are filed.
// The folder name 小说 is the reader's own data and therefore stays Chinese in the English text.
const ScreenText kScreenTexts[] = {
    { "library empty title", [] { return LibraryEmptyState::copy().headline; }, "书库是空的",
      "Your Library Is Empty" },
    { "library empty action", [] { return LibraryEmptyState::copy().actionTitle; }, "导入文件",
      "Import Files" },
    { "empty favourites folder", [] { return LibraryEmptyState::emptyCollectionDetail("小说"); },
      "选择要添加到“小说”的书", "Choose books to add to “小说”" },
    { "import: too many files",
      [] {
          return ImportSelectionLimit::description(
              ImportSelectionLimit::SelectionError::tooManyFiles);
      },
      "每次最多导入50个文件，请分批选择。",
      "Import up to 50 files at a time. Please select files in smaller batches." },
    { "import: locked PDF",
      [] { return localPdfImportErrorDescription(LocalPdfImportError::Encrypted); },
      "此 PDF 受密码保护，暂不支持，请解密后再导入。",
      "This PDF is password-protected and not supported. Please decrypt it before importing." },
    { "sync: files not synced", [] { return AccountSyncRun::filesNotSyncedText(); },
      "文件尚未同步，请检查云空间或稍后重试。",
      "Files are not synced yet. Check your cloud space or try again later." },
    { "reader command", [] { return ReaderCommands::title(ReaderCommands::Item::settings); },
      "设置…", "Settings…" },
    { "reader: estimated page",
      [] { return QCoreApplication::translate("ReflowReaderView", "about %1").arg(12); }, "约 12",
      "about 12" },
    { "reader: estimated position",
      [] {
          return QCoreApplication::translate("ReflowReaderView", "about %1 of %2").arg(12).arg(340);
      },
      "约 12 / 340", "about 12 of 340" },
    { "discussion history age (plural)",
      [] { return HistoryListModel::relativeAge(kNow.addSecs(-3 * 3600), kNow); }, "3小时前",
      "3 hr. ago" },
};

// %1, %L2, %n: what arg() and the plural forms fill in.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("%L?\\d+|%n"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    // Sorting lets a translation change the word order: "%2, %1" still equals "%1 of %2". Repeats
    // are kept, so a text using %1 twice differs from one using it once.
    found.sort();
    return found;
}

// An "&" that starts a word ("&File", "文件(&F)"); "&&" and "Q&A" are literal.
bool hasMnemonic(const QString &text)
{
    // The character before the "&" decides. In "文件(&F)" it is a bracket, which matches; in "Q&A"
    // it is a letter, which does not. In "&&A" the first "&" has no letter after it and the second
    // has an "&" before it.
    static const QRegularExpression pattern(QStringLiteral("(?<![&\\w])&\\w"));
    return pattern.match(text).hasMatch();
}

// One message element of a .ts file. The context and the source together name the text, since the
// same English words may be filed under several classes.
struct TsMessage
{
    QString context;
    QString source;
    QStringList translations; // one per plural form
    // False as soon as the translation element carries a type attribute, whatever its value.
    bool finished = true;
};

// Reads the messages in file order. The error pointer must not be null, and it is written only on
// failure, so callers pass in an empty string and test it afterwards. A file that cannot be opened
// gives an empty list; malformed XML gives the messages read up to the fault together with the
// error.
QList<TsMessage> readTs(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<TsMessage> messages;
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == u"name") {
            // A context names itself once, ahead of its messages, so the value is kept for all
            // messages until the next name element.
            context = xml.readElementText();
        } else if (name == u"message") {
            // Starting from a fresh value keeps the source and plural forms of the previous
            // message out of this one.
            current = TsMessage { context, {}, {}, true };
        } else if (name == u"source") {
            current.source = xml.readElementText();
        } else if (name == u"translation") {
            current.finished = xml.attributes().value(QStringLiteral("type")).isEmpty();
            // Either text or <numerusform> children.
            QString text;
            // Reads on to the end tag of this translation. The end-of-document test stops the loop
            // on a truncated file, which would otherwise never deliver that tag. Reading a
            // numerusform as element text also consumes its own end tag. Blank text between plural
            // forms lands in the text variable, which is ignored once a form has been found.
            while (!(xml.isEndElement() && xml.name() == u"translation") && !xml.atEnd()) {
                xml.readNext();
                if (xml.isCharacters())
                    text += xml.text();
                else if (xml.isStartElement() && xml.name() == u"numerusform")
                    current.translations.append(xml.readElementText());
            }
            // A message without plural forms gets exactly one entry, possibly empty, so the list
            // is never empty for a message that is returned.
            if (current.translations.isEmpty())
                current.translations.append(text);
            // The source stands before the translation in the file, so the message is complete
            // here. A message with no translation element at all is not listed.
            messages.append(current);
        }
    }
    // Set after the loop because the reader also counts a fault as the end of the document.
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// The source tree's texts as the translation tool reads them now, against
// the Chinese file: lupdate refreshes a copy of it, so a text added to the
// code without its entry shows as unfinished.
struct TsReport
{
    // To be trusted only while the error is empty, since a parse fault can leave part of the list
    // behind.
    QList<TsMessage> messages;
    QString error;

    // Lists the texts still lacking Chinese as "context: source", so a failure tells which class
    // to look under.
    QStringList unfinished() const
    {
        QStringList list;
        for (const TsMessage &m : messages) {
            // An entry marked finished but left blank counts as missing too. Looking at the first
            // form is enough, as Chinese has a single plural form; value(0) gives an empty string
            // when there is none.
            if (!m.finished || m.translations.value(0).isEmpty())
                list.append(m.context + QStringLiteral(": ") + m.source);
        }
        return list;
    }
};

// Works on a copy so that the test leaves the source tree untouched. Callers check the error
// before they use the messages. Each call scans the whole source directory again, which makes it
// slow enough to call once per test.
TsReport refreshedReport()
{
    TsReport report;
    // The directory is deleted on return, so the copy has to be parsed into memory before then.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("folivo_zh_CN.ts"));
    if (!QFile::copy(QStringLiteral(FOLIVO_SOURCE_DIR "/resources/translations/folivo_zh_CN.ts"),
                     copy)) {
        report.error = QStringLiteral("no translation file");
        return report;
    }
    // QFile::copy carries the permissions over, so a read-only source tree would give a copy that
    // lupdate could not update.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    // With -no-obsolete, entries whose text has left the code are dropped; kept, they would carry
    // a type and be counted as unfinished. Leaving out the locations keeps line references out of
    // the copy, where nothing reads them.
    lupdate.start(QStringLiteral(FOLIVO_LUPDATE),
                  { QStringLiteral(FOLIVO_SOURCE_DIR "/src"), QStringLiteral("-I"),
                    QStringLiteral(FOLIVO_SOURCE_DIR "/src"), QStringLiteral("-locations"),
                    QStringLiteral("none"), QStringLiteral("-no-obsolete"),
                    QStringLiteral("-silent"), QStringLiteral("-ts"), copy });
    if (!lupdate.waitForFinished(120000) || lupdate.exitCode() != 0) {
        report.error = QString::fromUtf8(lupdate.readAllStandardError());
        return report;
    }
    report.messages = readTs(copy, &report.error);
    return report;
}

// What a person sees of a screen: the texts of its labels, buttons and
// fields, and the names its controls give assistive tools.
QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    // Brings a text to the form a reader sees before it is compared: "<b>Sign in</b>" becomes
    // "Sign in". A single "&" is removed and a doubled one is left as it is. Texts that end up
    // empty are not recorded.
    const auto add = [&texts](QString text) {
        if (Qt::mightBeRichText(text))
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        text.remove(QRegularExpression(QStringLiteral("(?<!&)&(?!&)")));
        text = text.trimmed();
        if (!text.isEmpty())
            texts.append(text);
    };
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren leaves out the widget it is called on, and the screen itself may have an
    // accessible name.
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        // Visibility is judged relative to the root, so a hidden page inside it is skipped even if
        // the root has not been shown. The root itself is always read.
        if (widget != root && !widget->isVisibleTo(root))
            continue;
        // Taken from widgets of all kinds, as a button that shows just an icon has no other words.
        // A control whose name equals its text therefore adds the same words twice.
        add(widget->accessibleName());
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(button->text());
        else if (auto *field = qobject_cast<QLineEdit *>(widget))
            add(field->placeholderText());
    }
    return texts;
}

// A shown text that is one of the code's English texts (filled in or not)
// and no translation: left in English.
class EnglishFinder
{
public:
    // Sorts the English sources into those that can be compared whole and those with placeholders,
    // which need a pattern because the screen shows them filled in.
    explicit EnglishFinder(const QList<TsMessage> &messages)
    {
        // Every translation in the file, collected first. A source that is also some entry's
        // translation, such as a format name kept in Latin letters, is proper Chinese output and
        // must not be reported.
        QSet<QString> translated;
        for (const TsMessage &m : messages) {
            for (const QString &t : m.translations)
                translated.insert(t);
        }
        // Two Latin letters in a row are the least that counts as English; sources made of signs,
        // digits or single letters are passed over.
        static const QRegularExpression letters(QStringLiteral("[A-Za-z]{2,}"));
        static const QRegularExpression holes(QStringLiteral("%L?\\d+|%n"));
        for (const TsMessage &m : messages) {
            if (translated.contains(m.source) || !letters.match(m.source).hasMatch())
                continue;
            if (!holes.match(m.source).hasMatch()) {
                m_exact.insert(m.source);
                continue;
            }
            // Only patterns with words of their own: "%1" alone matches anything.
            QString literal = m.source;
            literal.remove(holes);
            // Counts the letters left once the placeholders are gone. "about %1" keeps five and
            // becomes a pattern; "%1 hr" keeps two and is dropped, because it would match too
            // much.
            if (literal.count(QRegularExpression(QStringLiteral("[A-Za-z]"))) < 4)
                continue;
            QString pattern;
            qsizetype at = 0;
            // Escapes the words between placeholders and puts ".+" in each gap. "about %1 of %2"
            // thus matches "about 12 of 340". Escaping matters because a full stop or a bracket in
            // the text would otherwise act as pattern syntax.
            for (auto it = holes.globalMatch(m.source); it.hasNext();) {
                const QRegularExpressionMatch hole = it.next();
                pattern += QRegularExpression::escape(m.source.mid(at, hole.capturedStart() - at))
                    + QStringLiteral(".+");
                at = hole.capturedEnd();
            }
            // Adds the words after the last placeholder, then anchors the pattern so that it must
            // cover the entire text; a Chinese sentence that merely contains such words is not
            // reported.
            pattern += QRegularExpression::escape(m.source.mid(at));
            m_patterns.append(QRegularExpression(QRegularExpression::anchoredPattern(pattern)));
        }
    }

    QStringList englishIn(const QStringList &texts) const
    {
        QStringList found;
        for (const QString &text : texts) {
            // The set lookup comes first because it is cheap and settles most plain labels; the
            // patterns are tried one by one after it.
            if (m_exact.contains(text)) {
                found.append(text);
                continue;
            }
            for (const QRegularExpression &pattern : m_patterns) {
                if (pattern.match(text).hasMatch()) {
                    found.append(text);
                    // One matching pattern is enough, since the report names the shown text and
                    // not the source.
                    break;
                }
            }
        }
        // The same words can arrive both as a control's text and as its accessible name.
        found.removeDuplicates();
        return found;
    }

private:
    QSet<QString> m_exact;
    QList<QRegularExpression> m_patterns;
};

} // namespace

// The interface language is state of the whole application, so each test installs the one it needs
// before it builds widgets: Qt does not translate again a string already set on a widget.
class tst_ChineseInterface : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // Qt Test runs this after each test function and each data row, failed ones included, so a
        // test that stops halfway does not leave Chinese behind for the next.
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("en") });
    }

    void screenTexts_data()
    {
        // The column holds an index into the table, which spares ScreenText from being registered
        // as a metatype.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kScreenTexts)); ++i)
            QTest::newRow(kScreenTexts[i].name) << i;
    }

    void screenTexts()
    {
        QFETCH(int, row);
        const ScreenText &text = kScreenTexts[row];
        // What a Chinese system's locale names; the application serves it Simplified Chinese.
        QCOMPARE(InterfaceTranslations::install(*QCoreApplication::instance(),
                                                { QStringLiteral("zh_CN") }),
                 QStringList { QStringLiteral("zh-Hans") });
        QCOMPARE(text.text(), QString::fromUtf8(text.chinese));
        // Going back to English in the same run shows that the Chinese translator is really taken
        // out. The loader returns the language it settled on, so "en-US" must come back as "en".
        QCOMPARE(InterfaceTranslations::install(*QCoreApplication::instance(),
                                                { QStringLiteral("en-US") }),
                 QStringList { QStringLiteral("en") });
        QCOMPARE(text.text(), QString::fromUtf8(text.english));
    }

    void menusInChinese()
    {
        InterfaceTranslations::install(*QCoreApplication::instance(),
                                       { QStringLiteral("zh-Hans") });
        TestServices services;
        QMainWindow window;
        window.resize(720, 420);
        FolivoAppearanceModifier::apply(services->design(), &window);
        ReaderCommands commands(services->defaults(), ReaderCommands::Services {});
        AppMenuBar menus(window.menuBar(), commands);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList titles;
        for (QAction *action : window.menuBar()->actions())
            titles.append(action->text());
        // Compared as a whole list, so a missing, extra or moved menu fails. The Chinese titles
        // keep the Latin key in brackets, as their characters cannot serve as one.
        QCOMPARE(titles,
                 (QStringList { "文件(&F)", "编辑(&E)", "视图(&V)", "阅读(&R)", "帮助(&H)" }));

        // Opened with the mouse, as a person would; its items are Chinese too.
        QMenu *file = menus.menu(QStringLiteral("menu-file"));
        QVERIFY(file);
        // The geometry is in the menu bar's own coordinates, and the click goes to that same
        // widget, so no mapping is needed.
        const QRect fileTitle = window.menuBar()->actionGeometry(file->menuAction());
        QTest::mouseClick(window.menuBar(), Qt::LeftButton, {}, fileTitle.center());
        QTRY_VERIFY(file->isVisible());
        QStringList items;
        for (QAction *action : file->actions()) {
            // A separator is an action too, but has no title to check.
            if (!action->isSeparator())
                items.append(action->text());
        }
        QVERIFY2(items.contains(QStringLiteral("导入书籍…")), qPrintable(items.join(u'|')));
        QVERIFY2(items.contains(QStringLiteral("退出")), qPrintable(items.join(u'|')));
        // An open popup takes the mouse and keyboard, so it is closed before the other menus are
        // shown.
        file->hide();

        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTRY_COMPARE(services->appearance().isDark(), dark);
            for (const QString &name : { QStringLiteral("menu-file"), QStringLiteral("menu-view"),
                                         QStringLiteral("menu-read") }) {
                QMenu *menu = menus.menu(name);
                QVERIFY(menu);
                menu->popup(window.mapToGlobal(QPoint(40, 30)));
                QTRY_VERIFY(menu->isVisible());
                // The "zh-" prefix keeps these pictures apart from the English ones that the menu
                // test names "app-".
                renderWidget(menu, QStringLiteral("zh-app-") + name, dark);
                menu->hide();
            }
        }
    }

    void libraryWindowInChinese()
    {
        InterfaceTranslations::install(*QCoreApplication::instance(),
                                       { QStringLiteral("zh-Hans") });
        // Signed in: the library, not the welcome screen, fills the window.
        TestServices::Options signedIn;
        // Stands in for a completed sign-in, so the test does not have to go through the sign-in
        // screens.
        signedIn.heldToken = true;
        TestServices services(signedIn);
        QTemporaryDir sources;
        QVERIFY(sources.isValid());
        for (const QString &title : { QStringLiteral("山中来信"), QStringLiteral("潮汐笔记") }) {
            const QString path = sources.filePath(title + QStringLiteral(".txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((title + QStringLiteral("\n\n第一章\n\n清晨，雾从山谷里升起。\n")).toUtf8());
            // Closing writes out the buffered text; the importer opens the file by its path and
            // could otherwise find it empty.
            file.close();
            // Imported before the window exists, so both books are there for its first load.
            QVERIFY(LocalTextImporter::importText(path, title + QStringLiteral(".txt")));
        }

        MainWindow window(services.root());
        window.resize(1000, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LibraryController &controller = window.libraryController();
        // Both conditions are needed: the first says that a load has delivered its books, the
        // second that no other load is still running and about to change the rows.
        QTRY_VERIFY_WITH_TIMEOUT(controller.hasLoadedBooks() && !controller.isLoading(), 20000);
        // The cover lies over the window while it starts; the pointer becomes null once it is
        // gone, and the pictures would otherwise show it.
        QTRY_VERIFY_WITH_TIMEOUT(!window.launchCover(), 5000);

        LibraryView &view = *window.libraryView();
        QCOMPARE(view.topBar()->filterButton()->accessibleName(), QStringLiteral("筛选"));
        QTest::mouseClick(view.topBar()->filterButton(), Qt::LeftButton);
        LibraryFilterPanel *panel = view.filterPanel();
        QTRY_VERIFY(panel->isVisible());
        // The panel's choices are found by the words a Chinese reader sees.
        for (const QString &text :
             { QStringLiteral("网格"), QStringLiteral("列表"), QStringLiteral("在读"),
               QStringLiteral("已读完"), QStringLiteral("最近删除") })
            QVERIFY2(panel->row(text), qPrintable(text));

        // The panel has to be closed before the right click on the shelf.
        QTest::keyClick(panel, Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());

        // A right click on a book opens its menu, in Chinese; opened afresh
        // in each scheme, as a person would see it.
        LibraryShelfView &shelf = *view.shelf();
        // The shelf leads with its import tile, then the books.
        QCOMPARE(controller.itemModel().index(0).data(Qt::DisplayRole).toString(),
                 QStringLiteral("导入"));
        // The row is found through the book's id because row 0 is the import tile. visualRect
        // answers in viewport coordinates, which is why the event below goes to the viewport and
        // the global position is mapped from there.
        const QPoint firstBook = shelf
                                     .visualRect(controller.itemModel().indexOf(
                                         controller.displayedBooks().first().id))
                                     .center();
        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTRY_COMPARE(services->appearance().isDark(), dark);
            QContextMenuEvent click(QContextMenuEvent::Mouse, firstBook,
                                    shelf.viewport()->mapToGlobal(firstBook));
            // sendEvent returns when the handler has finished, so this relies on the shelf opening
            // its menu without blocking; a menu run with exec() would hold the test here.
            QCoreApplication::sendEvent(shelf.viewport(), &click);
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
            // The menu is made by the click and has no accessor, so it is picked up as the
            // application's active popup.
            auto *bookMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QStringList titles;
            for (QAction *action : bookMenu->actions()) {
                if (!action->isSeparator())
                    titles.append(action->text());
            }
            for (const QString &title :
                 { QStringLiteral("开始通读"), QStringLiteral("收藏"), QStringLiteral("重命名"),
                   QStringLiteral("显示信息"), QStringLiteral("删除") })
                QVERIFY2(titles.contains(title), qPrintable(titles.join(u'|')));
            renderWidget(bookMenu, QStringLiteral("zh-library-book-menu"), dark);
            bookMenu->close();
            // Without this wait the next round could take the closing menu for the new one and
            // picture it in the old scheme.
            QTRY_VERIFY(!QApplication::activePopupWidget());
        }
        QTest::mouseClick(view.topBar()->filterButton(), Qt::LeftButton);
        QTRY_VERIFY(panel->isVisible());

        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTRY_COMPARE(services->appearance().isDark(), dark);
            // Covers are framed for the scheme when first painted in it.
            for (int round = 0; round < 3; ++round) {
                // Painting is what asks for the covers, and finished covers need another paint to
                // appear, so repaint and wait are repeated before the picture is taken.
                window.repaint();
                QTRY_VERIFY_WITH_TIMEOUT(window.covers().pendingCount() == 0, 10000);
            }
            renderWidget(&window, QStringLiteral("zh-library-window"), dark);
            renderWidget(panel, QStringLiteral("zh-library-filter-panel"), dark);
        }
        QTest::keyClick(panel, Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());

        // A file the import failed to take in: its chip, its message and
        // advice whole, and its button, in Chinese, in the grid and the list.
        CloudImportCoordinator &cloud = services.root().library().cloudImport;
        // The message and the advice are handed over in Chinese as plain data; what the interface
        // has to supply in Chinese is the chip and the button around them.
        CloudImportFailure failure;
        failure.id = QStringLiteral("zh1");
        failure.filename = QStringLiteral("山海图志.epub");
        failure.message
            = QStringLiteral("无法读取这个文件：目录中列出的章节不在文件包里，第一章也是空的。");
        failure.recoverySuggestion = QStringLiteral("请用制作它的程序重新导出这本书，再导入一次。");
        // This is the coordinator of the same root the window was built on, so the failure reaches
        // the shelf without touching the window.
        cloud.setFailure(failure);
        // The failed file takes row 1, right after the import tile and ahead of the books.
        QTRY_VERIFY(
            controller.itemModel().index(1).data(LibraryItemModel::IsPlaceholderRole).toBool());
        // The button has a frame once the row is laid out, which can come later than the row
        // itself.
        QTRY_VERIFY(!shelf.placeholderActionFrame(controller.itemModel().index(1)).isEmpty());
        // The placeholder shows the file name without its extension: "山海图志.epub" reads "山海图志".
        QCOMPARE(controller.itemModel().index(1).data(Qt::DisplayRole).toString(),
                 QStringLiteral("山海图志"));
        for (const LibraryViewMode mode : { LibraryViewMode::grid, LibraryViewMode::list }) {
            controller.setViewMode(mode);
            QTRY_COMPARE(shelf.isGrid(), mode == LibraryViewMode::grid);
            for (const bool dark : { false, true }) {
                services->defaults().setValue(DesignKeys::appearance.name,
                                              dark ? QStringLiteral("dark")
                                                   : QStringLiteral("light"));
                QTRY_COMPARE(services->appearance().isDark(), dark);
                renderWidget(&window,
                             mode == LibraryViewMode::grid
                                 ? QStringLiteral("zh-library-import-failed-grid")
                                 : QStringLiteral("zh-library-import-failed-list"),
                             dark);
            }
        }
        controller.setViewMode(LibraryViewMode::grid);
        // Clearing the failure takes the placeholder away again before the window is destroyed.
        cloud.setFailure(std::nullopt);
    }

    // The window's texts are filed under its own class name, which is what
    // its tr() asks for.
    void recentlyDeletedWindowInChinese()
    {
        InterfaceTranslations::install(*QCoreApplication::instance(),
                                       { QStringLiteral("zh-Hans") });
        TestServices::Options options;
        // The entry's times are counted from this clock, so the remaining time in the picture does
        // not change from run to run.
        options.manualClock = true;
        TestServices services(options);
        BookTrashStore &trash = services.root().library().trash;
        BookTrashStore::Entry entry;
        entry.id = QStringLiteral("user-00000000000000f1");
        entry.title = QStringLiteral("山中来信");
        entry.deletedAt = services.manualClock().now().addSecs(-2 * 3600);
        // Deleted two hours ago and kept for seven days from then, so six days and 22 hours
        // remain.
        entry.purgeAfter = entry.deletedAt.addDays(7);
        entry.pending = BookTrashStore::pendingDelete;
        trash.setEntries({ entry });
        // Saved as well as set, so the index on disk and the entries in memory agree.
        QVERIFY(trash.saveIndex());

        for (const bool dark : { false, true }) {
            QWidget holder;
            // Pins the scheme on this holder alone instead of changing the stored setting. It is
            // done before the view is created, so the view is built inside the right scheme; the
            // holder owns the view and both go at the end of the round.
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            auto *view = new RecentlyDeletedView(
                services.root().design(), services.root().dialogs(), trash,
                services.root().library().syncCoordinator.trash(), &holder);
            holder.resize(view->sizeHint());
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            QCOMPARE(view->restoreAllButton()->text(), QStringLiteral("全部恢复"));
            QCOMPARE(view->doneButton()->text(), QStringLiteral("完成"));
            QCOMPARE(view->trashButton(entry.id)->accessibleName(), QStringLiteral("永久删除"));
            // The holder has no layout, so its size is matched by hand to what the view took once
            // shown; otherwise the picture could cut the view off or leave a margin.
            holder.resize(view->size());
            renderWidget(&holder, QStringLiteral("zh-recently-deleted"), dark);
        }
    }

    // Every text of the code, as the translation tool finds it, has its
    // Chinese entry.
    // A Chinese interface on a system of another language formats its dates
    // in Chinese (a bookmark's date, a book's last reading), and the
    // system's formats come back with the system's language.
    void datesFollowTheInterface()
    {
        const QDate day(2026, 12, 19);
        const QString system = QLocale::system().toString(day, QLocale::ShortFormat);
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("zh_CN") });
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        // On a Chinese system this comparison is left out, as the system's own region or settings
        // may format the date differently from the plain China locale.
        if (QLocale::system().language() != QLocale::Chinese)
            QCOMPARE(QLocale().toString(day, QLocale::ShortFormat),
                     chinese.toString(day, QLocale::ShortFormat));
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("en") });
        // The system's format is expected back only where the system's language fits the English
        // interface; on a German system, for instance, nothing is checked here.
        if (QLocale::system().language() == QLocale::English
            || QLocale::system().language() == QLocale::C)
            QCOMPARE(QLocale().toString(day, QLocale::ShortFormat), system);
    }

    void everyTextHasItsChineseEntry()
    {
        const TsReport report = refreshedReport();
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        // A scan that found nothing would have no unfinished entries and would pass, so a
        // plausible number of texts is required first.
        QVERIFY(report.messages.size() > 1000);
        const QStringList missing = report.unfinished();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

    // The sign-in and sign-up screens and every page of Settings, opened in
    // Chinese as a person would, show none of the code's English texts.
    void signInAndSettingsShowNoEnglish()
    {
        // The refreshed report includes texts newly added to the code, so the finder knows them
        // even before they have a Chinese entry.
        const TsReport report = refreshedReport();
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        const EnglishFinder finder(report.messages);
        InterfaceTranslations::install(*QCoreApplication::instance(),
                                       { QStringLiteral("zh-Hans") });
        // Faults are gathered over all screens and reported together at the end, so one run shows
        // everything that is left in English.
        QStringList faults;
        // Reads the texts first, then draws the screen in both schemes. The screen must already be
        // shown and at the wanted stage, and it stays pinned to dark afterwards.
        const auto check = [&](QWidget *screen, const QString &name) {
            for (const QString &text : finder.englishIn(visibleTexts(screen)))
                faults.append(name + QStringLiteral(": ") + text);
            for (const bool dark : { false, true }) {
                WidgetAppearance::pin(screen, dark ? ColorScheme::Dark : ColorScheme::Light);
                renderWidget(screen, QStringLiteral("zh-") + name, dark);
            }
        };

        TestServices services;
        {
            AuthFlowView flow(services->design(), services->session(), services->clock(),
                              &services->analytics(), {});
            flow.resize(1000, 640);
            flow.show();
            QVERIFY(QTest::qWaitForWindowExposed(&flow));
            check(&flow, QStringLiteral("signin-welcome"));
            QAbstractButton *create = nullptr;
            for (QAbstractButton *button : flow.findChildren<QAbstractButton *>()) {
                // Found by its Chinese words, so a missing translation already fails here. Hidden
                // buttons are passed over because they may belong to another stage.
                if (button->isVisible() && button->text() == QStringLiteral("创建账户"))
                    create = button;
            }
            QVERIFY(create);
            QTest::mouseClick(create, Qt::LeftButton);
            QCOMPARE(flow.stage(), AuthFlowView::Stage::email);
            check(&flow, QStringLiteral("signin-email"));
        }
        {
            QMainWindow holder;
            holder.resize(900, 700);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            LoginSheet::Services sheetServices { services->design(), services->session(),
                                                 services->clock(), nullptr };
            LoginSheet sheet(sheetServices, LoginSheet::Mode::login, false, &holder);
            // Unlike exec(), open() returns at once, so the test can go on to read the sheet.
            sheet.open();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            check(&sheet, QStringLiteral("signin-login-sheet"));
            sheet.close();
        }

        MainWindow window(services.root());
        window.resize(1000, 640);
        window.show();
        window.activateWindow();
        // The shortcut below reaches the window only while it is active, so being exposed is not
        // enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(!window.launchCover(), 15000);
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        // The settings window is null until it is first opened, so the pointer is tested before
        // its visibility.
        QTRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        SettingsWindow *sheet = window.settingsWindow();
        const QList<SettingsSidebarRow *> rows = sheet->view()->sidebar()->rows();
        // Keeps the loop from passing over an empty or half-filled sidebar without checking
        // anything.
        QVERIFY(rows.size() >= 6);
        for (int i = 0; i < rows.size(); ++i) {
            QTest::mouseClick(rows.at(i), Qt::LeftButton);
            // Lets work queued by the page change run before the page's texts are read.
            QCoreApplication::processEvents();
            check(sheet, QStringLiteral("settings-page-%1").arg(i));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // A translation that drops "%1" shows the raw pattern or loses the value;
    // one that drops "&" loses the menu's key.
    void everyTranslationKeepsWhatTheCodeFillsIn()
    {
        QString error;
        // Reads the file as it stands in the source tree, so this test needs neither lupdate nor a
        // refreshed copy.
        const QList<TsMessage> messages = readTs(
            QStringLiteral(FOLIVO_SOURCE_DIR "/resources/translations/folivo_zh_CN.ts"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!messages.isEmpty());
        QStringList faults;
        for (const TsMessage &m : messages) {
            for (const QString &translation : m.translations) {
                if (translation.isEmpty()) {
                    // A blank marked finished is a fault here; an unfinished blank is left to the
                    // test that looks for missing entries.
                    if (m.finished)
                        faults.append(m.context + QStringLiteral(": empty: ") + m.source);
                    continue;
                }
                // Each plural form is compared on its own. "about %1 of %2" and "约 %1 / %2" both
                // give %1 and %2, so they agree; dropping %2 would not.
                if (placeholders(translation) != placeholders(m.source))
                    faults.append(m.context + QStringLiteral(": placeholders: ") + m.source
                                  + QStringLiteral(" => ") + translation);
                // Compares only whether there is a key, not which letter it is, so "&File" and
                // "文件(&F)" agree.
                if (hasMnemonic(translation) != hasMnemonic(m.source))
                    faults.append(m.context + QStringLiteral(": mnemonic: ") + m.source
                                  + QStringLiteral(" => ") + translation);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }
};

// Provides the QApplication that widgets need. The moc output is included after it because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_ChineseInterface)
#include "tst_ChineseInterface.moc"
