/*
 * Builds the menus once, in the constructor, and afterwards only refreshes their actions. A
 * triggered action calls into ReaderCommands; the changed signal and the opening of a menu both
 * lead to sync(), which reads the visible, enabled and checked states back from the commands. The
 * commands thus hold the state and the menus mirror it. The containers filled during construction
 * are what sync() walks, so an action left out of them keeps the state it was built with.
 */
#include "app/AppMenuBar.h"

#include "design/AppAppearance.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace folivo {

using Item = ReaderCommands::Item;

namespace {

// "&" marks a mnemonic in a menu item's text; a title's own is doubled.
QString menuText(QString title) { return title.replace(u'&', QStringLiteral("&&")); }

} // namespace

AppMenuBar::AppMenuBar(QMenuBar *bar, ReaderCommands &commands, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_commands(commands)
{
    QMenu *file = addMenu(tr("&File"), QStringLiteral("menu-file"));
    add(file, Item::importBooks);
    file->addSeparator();
    add(file, Item::settings);
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Each window gets a close event it may refuse, and a refusal stops the closing. This action
    // is not in m_actions, so sync() never hides or disables it.
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu *edit = addMenu(tr("&Edit"), QStringLiteral("menu-edit"));
    add(edit, Item::find);
    add(edit, Item::findNext);
    add(edit, Item::findPrevious);

    QMenu *view = addMenu(tr("&View"), QStringLiteral("menu-view"));
    // The pickers: their choices are checkable items under their title.
    const auto section = [view](Item item) {
        QAction *title = view->addSection(menuText(ReaderCommands::title(item)));
        title->setEnabled(false);
    };
    section(Item::displayAs);
    // An action group is exclusive by default: checking one choice unchecks the other.
    auto *display = new QActionGroup(this);
    // Grid must be added first: sync() recognises it as the first entry of m_display.
    for (const bool grid : { true, false }) {
        QAction *choice = view->addAction(grid ? tr("Grid") : tr("List"));
        choice->setCheckable(true);
        display->addAction(choice);
        // Bound to triggered, not toggled: setChecked() in sync() emits only the latter, so a
        // refresh does not call back into the commands.
        connect(choice, &QAction::triggered, this, [this, grid] { m_commands.setGridView(grid); });
        m_display.append(choice);
    }
    section(Item::readingProgress);
    auto *progress = new QActionGroup(this);
    for (const ReadingProgressFilter filter :
         { ReadingProgressFilter::all, ReadingProgressFilter::reading,
           ReadingProgressFilter::finished }) {
        QAction *choice = view->addAction(LibraryContentFilter::title(filter));
        choice->setCheckable(true);
        // The filter's number is what sync() compares with the current filter to find the choice
        // to check.
        choice->setData(int(filter));
        progress->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, filter] { m_commands.setReadingProgress(filter); });
        m_progress.append(choice);
    }
    section(Item::appearance);
    auto *appearance = new QActionGroup(this);
    for (const AppAppearance choiceValue : AppAppearance::allCases()) {
        QAction *choice = view->addAction(choiceValue.label());
        choice->setCheckable(true);
        choice->setData(choiceValue.rawValue());
        appearance->addAction(choice);
        const QString raw = choiceValue.rawValue();
        connect(choice, &QAction::triggered, this,
                [this, raw] { m_commands.setAppearanceRaw(raw); });
        m_appearance.append(choice);
    }
    view->addSeparator();
    add(view, Item::contents);
    add(view, Item::toggleDiscussPanel);

    QMenu *read = addMenu(tr("&Read"), QStringLiteral("menu-read"));
    add(read, Item::zoomIn);
    add(read, Item::zoomOut);
    add(read, Item::actualSize);
    read->addSeparator();
    add(read, Item::focusDiscuss);
    add(read, Item::toggleBookmark);
    add(read, Item::backToLibrary);

    QMenu *help = addMenu(tr("&Help"), QStringLiteral("menu-help"));
    add(help, Item::keyboardShortcuts);
    help->addSeparator();
    add(help, Item::website);
    add(help, Item::contactUs);
    help->addSeparator();
    add(help, Item::checkForUpdates);

    connect(&m_commands, &ReaderCommands::changed, this, &AppMenuBar::sync);
    for (QMenu *menu : std::as_const(m_menus)) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // A menu is a window of its own: it takes the window's palette
            // (the appearance and skin) each time it opens.
            menu->setPalette(m_bar->window()->palette());
            sync();
        });
    }
    sync();
}

QMenu *AppMenuBar::addMenu(const QString &title, const QString &name)
{
    // The menu bar owns the menu it creates; m_menus only refers to it.
    QMenu *menu = m_bar->addMenu(title);
    menu->setObjectName(name);
    m_menus.append(menu);
    return menu;
}

QAction *AppMenuBar::add(QMenu *menu, Item item)
{
    QAction *action = menu->addAction(menuText(ReaderCommands::title(item)));
    action->setShortcut(ReaderCommands::shortcut(item));
    // Shortcuts act in whichever of the application's windows is active.
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [this, item] { m_commands.trigger(item); });
    // The map holds one action per item. Adding the same item to a second menu would replace the
    // entry, and sync() would no longer reach the first action.
    m_actions.insert(item, action);
    return action;
}

// Finds a menu by the object name given in the constructor, such as "menu-file"; null when none
// matches.
QMenu *AppMenuBar::menu(const QString &objectName) const
{
    for (QMenu *menu : m_menus) {
        if (menu->objectName() == objectName)
            return menu;
    }
    return nullptr;
}

QList<QPair<QString, QKeySequence>> AppMenuBar::shortcuts() const
{
    QList<QPair<QString, QKeySequence>> out;
    for (QMenu *menu : m_menus) {
        for (QAction *action : menu->actions()) {
            // Separators and section titles drop out because they have no shortcut. Disabled
            // actions are still listed; hidden ones are not, so the result depends on the last
            // sync().
            if (action->isVisible() && !action->shortcut().isEmpty())
                out.append({ action->text(), action->shortcut() });
        }
    }
    return out;
}

void AppMenuBar::sync()
{
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        it.value()->setVisible(m_commands.isAvailable(it.key()));
        it.value()->setEnabled(m_commands.isEnabled(it.key()));
    }
    const bool libraryOn = m_commands.isEnabled(Item::displayAs);
    const bool grid = m_commands.isGridView();
    for (QAction *choice : std::as_const(m_display)) {
        choice->setEnabled(libraryOn);
        // True for Grid in grid mode and for List otherwise. With grid false, Grid gives (true ==
        // false), unchecked, and List gives (false == false), checked.
        choice->setChecked((choice == m_display.first()) == grid);
    }
    const ReadingProgressFilter progress = m_commands.readingProgress();
    for (QAction *choice : std::as_const(m_progress)) {
        choice->setEnabled(m_commands.isEnabled(Item::readingProgress));
        choice->setChecked(choice->data().toInt() == int(progress));
    }
    // A stored value that names no known appearance falls back to the system's, so one choice is
    // still checked.
    const QString raw = AppAppearance::fromRawValue(m_commands.appearanceRaw())
                            .value_or(AppAppearance::system)
                            .rawValue();
    for (QAction *choice : std::as_const(m_appearance))
        choice->setChecked(choice->data().toString() == raw);
}

} // namespace folivo
