// The interface in Chinese: the compiled translation loads through the
// application's own loader, texts of several screens and the menus come out in
// Chinese (and in English again once English is chosen), and every translation
// keeps the placeholders and mnemonics the code relies on.
#include "TestServices.h"
#include "WidgetRender.h"
#include "app/AppMenuBar.h"
#include "app/InterfaceTranslations.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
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

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace folivo;

namespace {

struct ScreenText
{
    const char *name;
    QString (*text)();
    const char *chinese;
    const char *english;
};

const QDateTime kNow(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);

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
    { "reader command", [] { return ReaderCommands::title(ReaderCommands::Item::settings); },
      "设置…", "Settings…" },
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
    found.sort();
    return found;
}

// An "&" that starts a word ("&File", "文件(&F)"); "&&" and "Q&A" are literal.
bool hasMnemonic(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("(?<![&\\w])&\\w"));
    return pattern.match(text).hasMatch();
}

struct TsMessage
{
    QString context;
    QString source;
    QStringList translations; // one per plural form
    bool finished = true;
};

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
            context = xml.readElementText();
        } else if (name == u"message") {
            current = TsMessage { context, {}, {}, true };
        } else if (name == u"source") {
            current.source = xml.readElementText();
        } else if (name == u"translation") {
            current.finished = xml.attributes().value(QStringLiteral("type")).isEmpty();
            // Either text or <numerusform> children.
            QString text;
            while (!(xml.isEndElement() && xml.name() == u"translation") && !xml.atEnd()) {
                xml.readNext();
                if (xml.isCharacters())
                    text += xml.text();
                else if (xml.isStartElement() && xml.name() == u"numerusform")
                    current.translations.append(xml.readElementText());
            }
            if (current.translations.isEmpty())
                current.translations.append(text);
            messages.append(current);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

} // namespace

class tst_ChineseInterface : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { InterfaceTranslations::install(*qApp, { QStringLiteral("en") }); }

    void screenTexts_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kScreenTexts)); ++i)
            QTest::newRow(kScreenTexts[i].name) << i;
    }

    void screenTexts()
    {
        QFETCH(int, row);
        const ScreenText &text = kScreenTexts[row];
        // What a Chinese system's locale names; the application serves it Simplified Chinese.
        QCOMPARE(InterfaceTranslations::install(*qApp, { QStringLiteral("zh_CN") }),
                 QStringList { QStringLiteral("zh-Hans") });
        QCOMPARE(text.text(), QString::fromUtf8(text.chinese));
        QCOMPARE(InterfaceTranslations::install(*qApp, { QStringLiteral("en-US") }),
                 QStringList { QStringLiteral("en") });
        QCOMPARE(text.text(), QString::fromUtf8(text.english));
    }

    void menusInChinese()
    {
        InterfaceTranslations::install(*qApp, { QStringLiteral("zh-Hans") });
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
        QCOMPARE(titles,
                 (QStringList { "文件(&F)", "编辑(&E)", "视图(&V)", "阅读(&R)", "帮助(&H)" }));

        // Opened with the mouse, as a person would; its items are Chinese too.
        QMenu *file = menus.menu(QStringLiteral("menu-file"));
        QVERIFY(file);
        const QRect fileTitle = window.menuBar()->actionGeometry(file->menuAction());
        QTest::mouseClick(window.menuBar(), Qt::LeftButton, {}, fileTitle.center());
        QTRY_VERIFY(file->isVisible());
        QStringList items;
        for (QAction *action : file->actions()) {
            if (!action->isSeparator())
                items.append(action->text());
        }
        QVERIFY2(items.contains(QStringLiteral("导入书籍…")), qPrintable(items.join(u'|')));
        QVERIFY2(items.contains(QStringLiteral("退出")), qPrintable(items.join(u'|')));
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
                renderWidget(menu, QStringLiteral("zh-app-") + name, dark);
                menu->hide();
            }
        }
    }

    void libraryWindowInChinese()
    {
        InterfaceTranslations::install(*qApp, { QStringLiteral("zh-Hans") });
        TestServices services;
        QTemporaryDir sources;
        QVERIFY(sources.isValid());
        for (const QString &title : { QStringLiteral("山中来信"), QStringLiteral("潮汐笔记") }) {
            const QString path = sources.filePath(title + QStringLiteral(".txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((title + QStringLiteral("\n\n第一章\n\n清晨，雾从山谷里升起。\n")).toUtf8());
            file.close();
            QVERIFY(LocalTextImporter::importText(path, title + QStringLiteral(".txt")));
        }

        MainWindow window(services.root());
        window.resize(1000, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LibraryController &controller = window.libraryController();
        QTRY_VERIFY_WITH_TIMEOUT(controller.hasLoadedBooks() && !controller.isLoading(), 20000);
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

        QTest::keyClick(panel, Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());

        // A right click on a book opens its menu, in Chinese; opened afresh
        // in each scheme, as a person would see it.
        LibraryShelfView &shelf = *view.shelf();
        // The shelf leads with its import tile, then the books.
        QCOMPARE(controller.itemModel().index(0).data(Qt::DisplayRole).toString(),
                 QStringLiteral("导入"));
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
            QCoreApplication::sendEvent(shelf.viewport(), &click);
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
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
                window.repaint();
                QTRY_VERIFY_WITH_TIMEOUT(window.covers().pendingCount() == 0, 10000);
            }
            renderWidget(&window, QStringLiteral("zh-library-window"), dark);
            renderWidget(panel, QStringLiteral("zh-library-filter-panel"), dark);
        }
    }

    // The window's texts are filed under its own class name, which is what
    // its tr() asks for.
    void recentlyDeletedWindowInChinese()
    {
        InterfaceTranslations::install(*qApp, { QStringLiteral("zh-Hans") });
        TestServices::Options options;
        options.manualClock = true;
        TestServices services(options);
        BookTrashStore &trash = services.root().library().trash;
        BookTrashStore::Entry entry;
        entry.id = QStringLiteral("user-00000000000000f1");
        entry.title = QStringLiteral("山中来信");
        entry.deletedAt = services.manualClock().now().addSecs(-2 * 3600);
        entry.purgeAfter = entry.deletedAt.addDays(7);
        entry.pending = BookTrashStore::pendingDelete;
        trash.setEntries({ entry });
        QVERIFY(trash.saveIndex());

        for (const bool dark : { false, true }) {
            QWidget holder;
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            auto *view = new RecentlyDeletedView(
                services.root().design(), services.root().dialogs(), trash,
                services.root().library().syncCoordinator, &holder);
            holder.resize(view->sizeHint());
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            QCOMPARE(view->restoreAllButton()->text(), QStringLiteral("全部恢复"));
            QCOMPARE(view->doneButton()->text(), QStringLiteral("完成"));
            QCOMPARE(view->trashButton(entry.id)->accessibleName(), QStringLiteral("永久删除"));
            holder.resize(view->size());
            renderWidget(&holder, QStringLiteral("zh-recently-deleted"), dark);
        }
    }

    // A translation that drops "%1" shows the raw pattern or loses the value;
    // one that drops "&" loses the menu's key.
    void everyTranslationKeepsWhatTheCodeFillsIn()
    {
        QString error;
        const QList<TsMessage> messages = readTs(
            QStringLiteral(FOLIVO_SOURCE_DIR "/resources/translations/folivo_zh_CN.ts"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!messages.isEmpty());
        QStringList faults;
        for (const TsMessage &m : messages) {
            for (const QString &translation : m.translations) {
                if (translation.isEmpty()) {
                    if (m.finished)
                        faults.append(m.context + QStringLiteral(": empty: ") + m.source);
                    continue;
                }
                if (placeholders(translation) != placeholders(m.source))
                    faults.append(m.context + QStringLiteral(": placeholders: ") + m.source
                                  + QStringLiteral(" => ") + translation);
                if (hasMnemonic(translation) != hasMnemonic(m.source))
                    faults.append(m.context + QStringLiteral(": mnemonic: ") + m.source
                                  + QStringLiteral(" => ") + translation);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }
};

QTEST_MAIN(tst_ChineseInterface)
#include "tst_ChineseInterface.moc"
