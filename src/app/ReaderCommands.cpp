/*
 * Decides what the menus show and do, from the proxies of a reader and a library, the stored
 * defaults and the injected services. The window sets the proxies, each change emits changed(),
 * and the menus then ask isEnabled() and the picker getters again. trigger() checks its own needs
 * and calls the matching callback, so it does not rely on the menu state being fresh. Library
 * commands go through activeLibraryProxy(), which hides the library while settings are presented.
 * The zoom items are shared between the page and the discussion text.
 */
#include "app/ReaderCommands.h"

#include "design/DesignKeys.h"
#include "library/window/LibraryPrefs.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"

#include <QCoreApplication>
#include <QUrl>

namespace folivo {

namespace {

// Callbacks of a proxy or service may be left empty, and calling an empty std::function throws, so
// they go through here.
void run(const std::function<void()> &action)
{
    if (action)
        action();
}

} // namespace

ReaderCommands::ReaderCommands(Defaults &defaults, Services services, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(std::move(services))
{
}

QList<ReaderCommands::Item> ReaderCommands::allItems()
{
    // Walks the enum by number, from zoomIn (0) to contactUs (19), which gives 20 items. It needs
    // values without gaps, and an item added after contactUs would be left out until the bound is
    // moved.
    QList<Item> items;
    for (int i = int(Item::zoomIn); i <= int(Item::contactUs); ++i)
        items.append(Item(i));
    return items;
}

QString ReaderCommands::title(Item item)
{
    // Without a default branch the compiler can warn when a new item has no title; a value outside
    // the enum falls through to an empty string.
    switch (item) {
    case Item::zoomIn:
        return tr("Zoom In");
    case Item::zoomOut:
        return tr("Zoom Out");
    case Item::actualSize:
        return tr("Actual Size / Fit Width");
    case Item::focusDiscuss:
        return tr("Focus Discussion Field");
    case Item::toggleBookmark:
        return tr("Toggle Bookmark");
    case Item::backToLibrary:
        return tr("Back to Library");
    case Item::importBooks:
        return tr("Import Books…");
    case Item::find:
        return tr("Find…");
    case Item::findNext:
        return tr("Find Next");
    case Item::findPrevious:
        return tr("Find Previous");
    case Item::displayAs:
        return tr("Display As");
    case Item::readingProgress:
        return tr("Reading Progress");
    case Item::appearance:
        return tr("Appearance");
    case Item::contents:
        return tr("Contents & Navigation");
    case Item::toggleDiscussPanel:
        return tr("Show / Hide Discussion Panel");
    case Item::checkForUpdates:
        return tr("Check for Updates…");
    case Item::settings:
        return tr("Settings…");
    case Item::keyboardShortcuts:
        return tr("Keyboard Shortcuts");
    case Item::website:
        return tr("Website");
    case Item::contactUs:
        return tr("Contact Us");
    }
    return {};
}

QKeySequence ReaderCommands::shortcut(Item item)
{
    switch (item) {
    case Item::zoomIn:
        return QKeySequence(Qt::CTRL | Qt::Key_Plus);
    case Item::zoomOut:
        return QKeySequence(Qt::CTRL | Qt::Key_Minus);
    case Item::actualSize:
        return QKeySequence(Qt::CTRL | Qt::Key_0);
    case Item::focusDiscuss:
        return QKeySequence(Qt::CTRL | Qt::Key_L);
    case Item::toggleBookmark:
        return QKeySequence(Qt::CTRL | Qt::Key_D);
    case Item::backToLibrary:
        return QKeySequence(Qt::CTRL | Qt::Key_BracketLeft);
    case Item::importBooks:
        return QKeySequence(Qt::CTRL | Qt::Key_O);
    case Item::find:
        return QKeySequence(Qt::CTRL | Qt::Key_F);
    case Item::findNext:
        return QKeySequence(Qt::CTRL | Qt::Key_G);
    case Item::findPrevious:
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G);
    case Item::contents:
        // Ctrl+Alt+T opens a terminal on most Linux desktops.
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
    case Item::settings:
        return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    // An empty sequence means no shortcut; items such as the pickers, the website and the
    // discussion panel toggle end here.
    default:
        return {};
    }
}

void ReaderCommands::setReaderProxy(std::optional<ReaderCommandProxy> proxy)
{
    // std::function values cannot be compared, so setting a proxy signals a change even when it
    // offers the same as before. Passing nullopt turns the reader's items off.
    m_reader = std::move(proxy);
    Q_EMIT changed();
}

void ReaderCommands::setLibraryProxy(std::optional<LibraryCommandProxy> proxy)
{
    m_library = std::move(proxy);
    Q_EMIT changed();
}

void ReaderCommands::setSettingsPresented(bool presented)
{
    // Repeating the same state emits nothing, which spares the menus a rebuild.
    if (presented == m_settingsPresented)
        return;
    m_settingsPresented = presented;
    Q_EMIT changed();
}

std::optional<LibraryCommandProxy> ReaderCommands::activeLibraryProxy() const
{
    // The stored proxy stays in place meanwhile, so the library's items come back when the
    // settings close without the window setting it again. The caller gets a copy, and changes to
    // it do not reach m_library.
    if (m_settingsPresented)
        return std::nullopt;
    return m_library;
}

bool ReaderCommands::isEnabled(Item item) const
{
    const bool reader = m_reader.has_value();
    const bool library = activeLibraryProxy().has_value();
    // Find needs more than a reader: the reader must also say that its find is usable now.
    const bool readerFind = reader && m_reader->isFindEnabled;
    switch (item) {
    case Item::zoomIn:
    case Item::zoomOut:
    case Item::actualSize:
    case Item::focusDiscuss:
    case Item::toggleBookmark:
    case Item::backToLibrary:
    case Item::toggleDiscussPanel:
        return reader;
    case Item::importBooks:
    case Item::displayAs:
    case Item::readingProgress:
        return library;
    case Item::find:
        // Find serves both screens, so either one enables it; the next and previous match exist in
        // the reader alone.
        return readerFind || library;
    case Item::findNext:
    case Item::findPrevious:
        return readerFind;
    case Item::contents:
        return reader && m_reader->isNavigationEnabled;
    case Item::appearance:
    case Item::checkForUpdates:
    case Item::settings:
    case Item::keyboardShortcuts:
    case Item::website:
    case Item::contactUs:
        // These need neither reader nor library. Whether the application has them at all is a
        // separate question, answered by isAvailable().
        return true;
    }
    return false;
}

bool ReaderCommands::isAvailable(Item item) const
{
    switch (item) {
    case Item::settings:
        return bool(m_services.openSettings);
    case Item::checkForUpdates:
        return bool(m_services.checkForUpdates);
    case Item::keyboardShortcuts:
        return bool(m_services.openKeyboardShortcuts);
    case Item::website:
        // A default-constructed QUrl is not valid, so a build without a configured site leaves the
        // item out. trigger() repeats this test.
        return m_services.openUrl && m_services.website.isValid();
    case Item::contactUs:
        return m_services.openUrl && !m_services.supportAddress.isEmpty();
    default:
        return true;
    }
}

void ReaderCommands::trigger(Item item)
{
    // Read once for the whole call; it is empty while settings are presented, so import and search
    // then do nothing.
    const std::optional<LibraryCommandProxy> library = activeLibraryProxy();
    switch (item) {
    case Item::zoomIn:
    case Item::zoomOut:
    case Item::actualSize:
        zoom(item);
        return;
    case Item::focusDiscuss:
        if (m_reader)
            run(m_reader->focusDiscuss);
        return;
    case Item::toggleBookmark:
        if (m_reader)
            run(m_reader->toggleBookmark);
        return;
    case Item::backToLibrary:
        if (m_reader)
            run(m_reader->goBack);
        return;
    case Item::toggleDiscussPanel:
        if (m_reader)
            run(m_reader->toggleDiscussPanel);
        return;
    case Item::contents:
        if (m_reader && m_reader->isNavigationEnabled)
            run(m_reader->toggleNavigation);
        return;
    case Item::importBooks:
        if (library)
            run(library->importBooks);
        return;
    case Item::find:
        // The reader's find goes first and the library's search is the fallback. With a reader
        // whose find is disabled and a library set, the command searches the library.
        if (m_reader && m_reader->isFindEnabled)
            run(m_reader->find);
        else if (library)
            run(library->search);
        return;
    case Item::findNext:
        if (m_reader && m_reader->isFindEnabled)
            run(m_reader->findNext);
        return;
    case Item::findPrevious:
        if (m_reader && m_reader->isFindEnabled)
            run(m_reader->findPrevious);
        return;
    case Item::checkForUpdates:
        run(m_services.checkForUpdates);
        return;
    case Item::settings:
        run(m_services.openSettings);
        return;
    case Item::keyboardShortcuts:
        run(m_services.openKeyboardShortcuts);
        return;
    case Item::website:
        if (m_services.openUrl && m_services.website.isValid())
            m_services.openUrl(m_services.website);
        return;
    case Item::contactUs:
        if (m_services.openUrl && !m_services.supportAddress.isEmpty())
            m_services.openUrl(QUrl(QStringLiteral("mailto:") + m_services.supportAddress));
        return;
    case Item::displayAs:
    case Item::readingProgress:
    case Item::appearance:
        return; // pickers: their choices act
    }
}

void ReaderCommands::zoom(Item item)
{
    // The discussion is asked before the reader, so its text size changes even when no reader
    // proxy is set. Without the callback the zoom goes to the page.
    const bool discussion = m_services.discussionHasZoom && m_services.discussionHasZoom();
    if (discussion) {
        if (item == Item::zoomIn)
            adjustDiscussionFontSize(+1);
        else if (item == Item::zoomOut)
            adjustDiscussionFontSize(-1);
        else
            m_defaults.set(ReaderKeys::discussFontSize, defaultDiscussFontSize);
        return;
    }
    if (!m_reader)
        return;
    if (item == Item::zoomIn)
        run(m_reader->zoomIn);
    else if (item == Item::zoomOut)
        run(m_reader->zoomOut);
    else
        run(m_reader->resetZoom);
}

void ReaderCommands::adjustDiscussionFontSize(int step)
{
    // A stored 0 counts as not set and starts from the default: a step of +1 then gives 16.
    // Without this, 0 + 1 would be clamped up to 12. At the ends the size stays put, as 20 + 1
    // gives 20 and 12 - 1 gives 12.
    double size = m_defaults.get(ReaderKeys::discussFontSize);
    if (size == 0)
        size = defaultDiscussFontSize;
    size = std::clamp(size + step, minDiscussFontSize, maxDiscussFontSize);
    m_defaults.set(ReaderKeys::discussFontSize, size);
}

bool ReaderCommands::isGridView() const
{
    // Nothing is cached here, so the answer follows the stored preference; with none stored the
    // library is not a grid.
    return m_defaults.boolean(LibraryPrefs::gridViewKey, false);
}

void ReaderCommands::setGridView(bool grid)
{
    m_defaults.setValue(LibraryPrefs::gridViewKey, grid);
    Q_EMIT changed();
}

ReadingProgressFilter ReaderCommands::readingProgress() const
{
    const std::optional<LibraryCommandProxy> library = activeLibraryProxy();
    // With no active library the picker shows the unfiltered choice.
    return library ? library->progress : ReadingProgressFilter::all;
}

void ReaderCommands::setReadingProgress(ReadingProgressFilter filter)
{
    const std::optional<LibraryCommandProxy> library = activeLibraryProxy();
    if (!library || !library->setProgress)
        return;
    // The library applies the filter through its callback. The proxy used here is a copy, so the
    // stored proxy gets the value as well; otherwise readingProgress() would go on reporting the
    // old choice to the menus that changed() refreshes.
    library->setProgress(filter);
    m_library->progress = filter;
    Q_EMIT changed();
}

QString ReaderCommands::appearanceRaw() const { return m_defaults.get(DesignKeys::appearance); }

void ReaderCommands::setAppearanceRaw(const QString &raw)
{
    // The raw string is stored as given, before the signal, so a menu that reads it back on
    // changed() sees the new value.
    m_defaults.set(DesignKeys::appearance, raw);
    Q_EMIT changed();
}

} // namespace folivo
