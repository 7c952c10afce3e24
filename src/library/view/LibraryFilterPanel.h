#pragma once

#include "library/view/LibraryPopupPanel.h"
#include "library/window/LibraryContentFilter.h"
#include "library/window/LibraryMenuItem.h"

#include <functional>
#include <optional>

namespace folivo {

class FilterCheckRow;
class LibraryController;

// The filter and sort panel of the library's filter button: view mode, sort
// key, reading progress, format (when the library has two or more format
// groups, or a format filter is set) and digest state, then the commands.
// Every choice is written to the controller at once and the panel stays
// open; a command closes it and runs a quarter of a second after it closed.
class LibraryFilterPanel : public LibraryPopupPanel
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    static constexpr int commandDelayMs = 250;

    LibraryFilterPanel(DesignContext design, LibraryController &controller,
                       std::function<void(LibraryMenuItem)> perform, bool includesImport = false,
                       QWidget *parent = nullptr);

    // The format groups to list: the available ones in order, then an
    // active format filter that is not among them.
    static QList<LibraryFormatGroup> shownFormats(const QList<LibraryFormatGroup> &available,
                                                  const LibraryContentFilter &filter);
    static bool showsFormatSection(const QList<LibraryFormatGroup> &available,
                                   const LibraryContentFilter &filter);
    // The command groups: Select (and Import), then Recently Deleted.
    static QList<QList<LibraryMenuItem>> commandGroups(bool includesImport);

    void rebuild();

private:
    FilterCheckRow *addRow(const QString &text, bool selected, std::function<void()> action);
    void choose(LibraryMenuItem item);

    LibraryController &m_controller;
    std::function<void(LibraryMenuItem)> m_perform;
    bool m_includesImport;
    std::optional<LibraryMenuItem> m_pending;
};

} // namespace folivo
