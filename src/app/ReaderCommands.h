#pragma once

#include "library/window/LibraryContentFilter.h"
#include "platform/RequiredMembers.h"

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <optional>

namespace folivo {

class Defaults;

// What the reader screen of the focused window offers the menus.
struct ReaderCommandProxy
{
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;
    std::function<void()> resetZoom;
    std::function<void()> focusDiscuss;
    std::function<void()> toggleBookmark;
    std::function<void()> goBack;
    std::function<void()> toggleNavigation;
    std::function<void()> toggleDiscussPanel;
    bool isNavigationEnabled = false;
    bool isFindEnabled = false;
    std::function<void()> find;
    std::function<void()> findNext;
    std::function<void()> findPrevious;
};

// What the library of the focused window offers the menus.
struct LibraryCommandProxy
{
    std::function<void()> importBooks;
    std::function<void()> search;
    ReadingProgressFilter progress = ReadingProgressFilter::all;
    std::function<void(ReadingProgressFilter)> setProgress;
};

// The application's menu commands: which are enabled for the focused
// window's reader and library, and what each does. The menus read the
// proxies of the focused window; settings, updates, appearance and the
// shortcuts window are reached through the services.
class ReaderCommands : public QObject
{
    Q_OBJECT
public:
    enum class Item {
        zoomIn,
        zoomOut,
        actualSize,
        focusDiscuss,
        toggleBookmark,
        backToLibrary,
        importBooks,
        find,
        findNext,
        findPrevious,
        displayAs,
        readingProgress,
        appearance,
        contents,
        toggleDiscussPanel,
        checkForUpdates,
        settings,
        keyboardShortcuts,
        website,
        contactUs,
    };
    Q_ENUM(Item)

    struct Services
    {
        // Optional: without them their menu items are left out
        // (isAvailable); no updater exists yet.
        std::function<void()> openSettings; // on its first page
        std::function<void()> checkForUpdates;
        std::function<void()> openKeyboardShortcuts;
        std::function<void(const QUrl &)> openUrl;
        // Whether the discussion panel has the zoom (focus or last click in it).
        std::function<bool()> discussionHasZoom;
        // The build's configuration: an empty one leaves its item out.
        QUrl website;
        QString supportAddress;

        // The required members left empty.
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("openKeyboardShortcuts", openKeyboardShortcuts)
                .require("openUrl", openUrl)
                .require("discussionHasZoom", discussionHasZoom)
                .unset();
        }
    };

    static constexpr double defaultDiscussFontSize = 15;
    static constexpr double minDiscussFontSize = 12;
    static constexpr double maxDiscussFontSize = 20;

    ReaderCommands(Defaults &defaults, Services services, QObject *parent = nullptr);

    static QList<Item> allItems();
    static QString title(Item item);
    // Linux conventions: Ctrl for Command; none for items without one.
    static QKeySequence shortcut(Item item);

    void setReaderProxy(std::optional<ReaderCommandProxy> proxy);
    void setLibraryProxy(std::optional<LibraryCommandProxy> proxy);
    // The library's items go dark while the settings panel is up.
    void setSettingsPresented(bool presented);
    const std::optional<ReaderCommandProxy> &readerProxy() const { return m_reader; }
    // The library proxy the menus use: none while settings are presented.
    std::optional<LibraryCommandProxy> activeLibraryProxy() const;

    bool isEnabled(Item item) const;
    // Whether the application has what the item reaches (a settings panel,
    // an updater, a web site, a support address); the menus leave out the
    // rest rather than offer an item that does nothing.
    bool isAvailable(Item item) const;
    // Runs the item; nothing when what it needs is absent.
    void trigger(Item item);

    // The pickers of the View menu.
    bool isGridView() const;
    void setGridView(bool grid);
    ReadingProgressFilter readingProgress() const;
    void setReadingProgress(ReadingProgressFilter filter);
    QString appearanceRaw() const;
    void setAppearanceRaw(const QString &raw);

    // One step (+1 or -1) of the discussion's text size, kept within 12...20.
    void adjustDiscussionFontSize(int step);

Q_SIGNALS:
    // Something the menus show changed: rebuild the enabled and checked states.
    void changed();

private:
    void zoom(Item item);

    Defaults &m_defaults;
    Services m_services;
    std::optional<ReaderCommandProxy> m_reader;
    std::optional<LibraryCommandProxy> m_library;
    bool m_settingsPresented = false;
};

} // namespace folivo
