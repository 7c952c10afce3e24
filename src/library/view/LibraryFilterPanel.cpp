/*
 * Lists the library's display choices as rows and turns clicks into controller calls. A choice
 * goes straight to the controller, whose change signals lead back to rebuild(), so the check marks
 * show the controller's state and not a copy kept here. Commands take another path: choose()
 * stores the item in m_pending and closes the panel, and the handler of closed() starts a timer
 * that finally calls m_perform.
 */
#include "library/view/LibraryFilterPanel.h"

#include "library/view/FilterCheckRow.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryPrefs.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

LibraryFilterPanel::LibraryFilterPanel(DesignContext design, LibraryController &controller,
                                       std::function<void(LibraryMenuItem)> perform,
                                       bool includesImport, QWidget *parent)
    : LibraryPopupPanel(design, 200, parent)
    , m_controller(controller)
    , m_perform(std::move(perform))
    , m_includesImport(includesImport)
{
    setObjectName(QStringLiteral("libraryFilterPanel"));
    setAccessibleName(tr("Filter & Sort"));
    connect(&controller, &LibraryController::displayOptionsChanged, this,
            &LibraryFilterPanel::rebuild);
    // The items decide which formats are available, so the format section may have to appear,
    // change or go.
    connect(&controller, &LibraryController::itemsChanged, this, &LibraryFilterPanel::rebuild);
    connect(this, &LibraryPopupPanel::closed, this, [this] {
        // Empty when the panel was closed without choosing a command.
        if (!m_pending)
            return;
        const LibraryMenuItem item = *m_pending;
        // Cleared before the timer starts, so closing the panel again does not run the same
        // command twice.
        m_pending.reset();
        QPointer<LibraryFilterPanel> self(this);
        // With the panel as context the timer is dropped if the panel is destroyed during the
        // delay, and the command is then not run.
        QTimer::singleShot(commandDelayMs, this, [self, item] {
            if (self && self->m_perform)
                self->m_perform(item);
        });
    });
    rebuild();
}

QList<LibraryFormatGroup>
LibraryFilterPanel::shownFormats(const QList<LibraryFormatGroup> &available,
                                 const LibraryContentFilter &filter)
{
    QList<LibraryFormatGroup> shown = available;
    // With two groups available and a filter on a third, three are returned, so the active filter
    // keeps a row that shows its check mark.
    if (filter.format && !shown.contains(*filter.format))
        shown.append(*filter.format);
    return shown;
}

bool LibraryFilterPanel::showsFormatSection(const QList<LibraryFormatGroup> &available,
                                            const LibraryContentFilter &filter)
{
    // A single group leaves nothing to choose between, but a set filter still needs the section,
    // as its "All" row is where it is cleared.
    return available.size() >= 2 || filter.format.has_value();
}

// Each inner list becomes a block of rows with a divider above it in rebuild().
QList<QList<LibraryMenuItem>> LibraryFilterPanel::commandGroups(bool includesImport)
{
    QList<LibraryMenuItem> first { LibraryMenuItem::select };
    if (includesImport)
        first.append(LibraryMenuItem::import);
    return { first, { LibraryMenuItem::recentlyDeleted } };
}

FilterCheckRow *LibraryFilterPanel::addRow(const QString &text, bool selected,
                                           std::function<void()> action)
{
    auto *row = new FilterCheckRow(m_design, text, selected, rowHeight, this);
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    column()->addWidget(row);
    return row;
}

void LibraryFilterPanel::choose(LibraryMenuItem item)
{
    // Stored before the panel closes, because the handler of closed() reads it.
    m_pending = item;
    // Hiding a panel that is not visible would change nothing, so the signal is emitted directly
    // and the command takes the same delayed path.
    if (isVisible())
        hide();
    else
        Q_EMIT closed();
}

void LibraryFilterPanel::rebuild()
{
    clearColumn();
    // The row handlers capture this reference; it refers to the controller itself and not to a
    // local, so it stays valid after rebuild() returns.
    LibraryController &c = m_controller;
    const LibraryContentFilter filter = c.contentFilter();

    addSectionHeader(tr("Show"), 11, 2);
    addRow(tr("Grid"), c.viewMode() == LibraryViewMode::grid,
           [&c] { c.setViewMode(LibraryViewMode::grid); });
    addRow(tr("List"), c.viewMode() == LibraryViewMode::list,
           [&c] { c.setViewMode(LibraryViewMode::list); });
    addDivider(4);

    addSectionHeader(tr("Sort"), 11, 2);
    for (const LibrarySortKey key : LibraryPrefs::allSortKeys())
        addRow(LibraryPrefs::title(key), c.sortKey() == key, [&c, key] { c.setSortKey(key); });
    addDivider(4);

    addSectionHeader(tr("Reading Progress"), 11, 2);
    for (const ReadingProgressFilter progress :
         { ReadingProgressFilter::all, ReadingProgressFilter::reading,
           ReadingProgressFilter::finished })
        addRow(LibraryContentFilter::title(progress), filter.progress == progress, [&c, progress] {
            // The filter is read again at the click and one field is changed, so the other fields
            // keep their current values. The format and digest rows work the same way.
            LibraryContentFilter changed = c.contentFilter();
            changed.progress = progress;
            c.setContentFilter(changed);
        });

    const QList<LibraryFormatGroup> available = c.availableFormats();
    if (showsFormatSection(available, filter)) {
        addDivider(4);
        addSectionHeader(tr("Format"), 11, 2);
        addRow(tr("All"), !filter.format.has_value(), [&c] {
            LibraryContentFilter changed = c.contentFilter();
            // No value means no restriction by format, which is why "All" is checked when the
            // optional is empty.
            changed.format.reset();
            c.setContentFilter(changed);
        });
        for (const LibraryFormatGroup &group : shownFormats(available, filter))
            addRow(group.label, filter.format == group, [&c, group] {
                LibraryContentFilter changed = c.contentFilter();
                changed.format = group;
                c.setContentFilter(changed);
            });
    }
    addDivider(4);

    addSectionHeader(tr("Digest Status"), 11, 2);
    for (const TongduFilter digest :
         { TongduFilter::all, TongduFilter::pending, TongduFilter::ready })
        addRow(LibraryContentFilter::title(digest), filter.digest == digest, [&c, digest] {
            LibraryContentFilter changed = c.contentFilter();
            changed.digest = digest;
            c.setContentFilter(changed);
        });

    for (const QList<LibraryMenuItem> &group : commandGroups(m_includesImport)) {
        addDivider(4);
        // Commands have no state, so their rows are created unchecked.
        for (const LibraryMenuItem item : group)
            addRow(LibraryMenuItems::title(item), false, [this, item] { choose(item); });
    }
    adjustSize();
}

} // namespace folivo
