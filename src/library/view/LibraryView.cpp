#include "library/view/LibraryView.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryCellDelegate.h"
#include "library/view/LibraryCollectionsPanel.h"
#include "library/view/LibraryEmptyView.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryNoticeBar.h"
#include "library/view/LibrarySelectionBar.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryEmptyState.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/NotificationCenter.h"

#include <QCoroTask>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace folivo {

namespace {

QCoro::Task<void> lookUpPaths(QStringList ids, std::shared_ptr<bool> alive,
                              std::function<void(QHash<QString, QString>)> apply)
{
    QHash<QString, QString> paths = co_await LocalBookStore::coverPathsAsync(ids);
    if (*alive)
        apply(std::move(paths));
}

} // namespace

LibraryView::LibraryView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_topBar(new LibraryTopBar(services.design, this))
    , m_selectionBar(new LibrarySelectionBar(services.design, this))
    , m_stack(new QStackedWidget(this))
    , m_shelf(new LibraryShelfView(services.design, services.controller, services.covers, m_stack))
    , m_empty(new LibraryEmptyView(services.design, m_stack))
    , m_notice(new LibraryNoticeBar(services.design, services.controller, this))
{
    setObjectName(QStringLiteral("libraryView"));
    LibraryController &c = services.controller;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    column->addWidget(m_selectionBar);
    m_stack->addWidget(m_shelf);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);
    m_notice->raise();

    m_filterPanel = new LibraryFilterPanel(
        services.design, c, [this](LibraryMenuItem item) { performMenuItem(int(item)); }, false,
        this);
    if (services.collections)
        m_collectionsPanel
            = new LibraryCollectionsPanel(services.design, c, *services.collections, this);

    connect(m_topBar, &LibraryTopBar::filterRequested, this, &LibraryView::openFilterPanel);
    connect(m_topBar, &LibraryTopBar::favoritesRequested, this, &LibraryView::openCollectionsPanel);
    m_topBar->favoritesButton()->setEnabled(m_collectionsPanel != nullptr);
    connect(m_topBar, &LibraryTopBar::importRequested, &c, &LibraryController::presentImportPanel);
    connect(m_topBar, &LibraryTopBar::searchRequested, this, &LibraryView::searchRequested);
    connect(m_topBar, &LibraryTopBar::settingsRequested, &c, &LibraryController::openSettings);
    connect(m_topBar, &LibraryTopBar::updateRequested, this, &LibraryView::updateRequested);
    connect(m_topBar, &LibraryTopBar::clearScopeRequested, &c,
            [&c] { c.setScope(LibraryScope::all()); });
    connect(&c, &LibraryController::settingsRequested, this, &LibraryView::settingsRequested);

    connect(m_selectionBar, &LibrarySelectionBar::done, &c, &LibraryController::exitSelectionMode);
    connect(m_selectionBar, &LibrarySelectionBar::toggleAll, &c,
            &LibraryController::toggleSelectAll);
    connect(m_selectionBar, &LibrarySelectionBar::actionTriggered, &c,
            &LibraryController::runSelectionAction);
    connect(m_empty, &LibraryEmptyView::buttonClicked, &c, &LibraryController::presentImportPanel);

    connect(m_shelf, &LibraryShelfView::moreRequested, this, &LibraryView::bookMoreRequested);
    connect(m_shelf, &LibraryShelfView::digestDetailRequested, this,
            &LibraryView::digestDetailRequested);
    m_shelf->setForeground(services.foreground);

    connect(&c, &LibraryController::itemsChanged, this, &LibraryView::refreshItems);
    connect(&c, &LibraryController::loaded, this, &LibraryView::refreshItems);
    connect(&c, &LibraryController::displayOptionsChanged, this, &LibraryView::refreshOptions);
    connect(&c, &LibraryController::scopeChanged, this, &LibraryView::refreshScope);
    connect(&c.selection(), &LibrarySelectionModel::changed, this, &LibraryView::refreshSelection);
    connect(&c, &LibraryController::noticeChanged, this, &LibraryView::placeNotice);
    connect(&c, &LibraryController::coverVersionChanged, this, [this] {
        m_services.covers.removeAll();
        lookUpCoverPaths();
    });
    connect(&c, &LibraryController::revealBookRequested, this, [this](const QString &id) {
        const QModelIndex index = m_services.controller.itemModel().indexOf(id);
        if (index.isValid())
            m_shelf->scrollTo(index, QAbstractItemView::PositionAtCenter);
    });
    if (services.notifications)
        services.notifications->addObserver(
            LocalBookStore::coverDidChange, this,
            [this](const Notification &note) {
                const QString id = note.object.toString();
                const QString path = m_shelf->cellDelegate()->coverPaths().value(id);
                if (!path.isEmpty())
                    m_services.covers.forget(path);
                lookUpCoverPaths();
            },
            NotificationCenter::Delivery::ContextThread);
    connect(&services.design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    connect(&services.design.appearance, &AppearanceManager::changed, this,
            qOverload<>(&QWidget::update));

    refreshOptions();
    refreshScope();
    refreshItems();
    refreshSelection();
}

LibraryView::~LibraryView() { *m_alive = false; }

void LibraryView::refreshItems()
{
    LibraryController &c = m_services.controller;
    const bool empty = c.hasLoadedBooks() && c.displayItems().isEmpty();
    if (!isSearchPanelShown())
        m_stack->setCurrentWidget(empty ? static_cast<QWidget *>(m_empty) : m_shelf);
    if (c.isCollectionEmpty()) {
        m_empty->setTexts(LibraryEmptyState::emptyCollectionHeadline(),
                          LibraryEmptyState::emptyCollectionDetail(c.scope().name),
                          tr("Add Books"));
    } else {
        const LibraryEmptyStateCopy copy = LibraryEmptyState::copy();
        m_empty->setTexts(copy.headline, copy.detail, copy.actionTitle);
    }
    refreshSelection();
    lookUpCoverPaths();
}

void LibraryView::lookUpCoverPaths()
{
    QStringList ids;
    for (const LibraryBook &book : m_services.controller.displayedBooks())
        ids.append(book.id);
    const quint64 lookup = ++m_coverLookup;
    std::function<void(QHash<QString, QString>)> apply
        = [this, lookup](QHash<QString, QString> paths) {
              if (lookup != m_coverLookup)
                  return;
              m_shelf->setCoverPaths(paths);
              m_coverPathsLoaded = true;
              Q_EMIT coverPathsLoaded();
          };
    (void)lookUpPaths(std::move(ids), m_alive, std::move(apply));
}

void LibraryView::refreshSelection()
{
    LibraryController &c = m_services.controller;
    const bool selecting = c.selection().isInSelectionMode();
    m_selectionBar->setVisible(selecting);
    m_topBar->setButtonsVisible(!selecting);
    QSet<QString> shown;
    for (const LibraryBook &book : c.displayedBooks())
        shown.insert(book.id);
    const QSet<QString> &selected = c.selection().selectedIds();
    const bool canSelectAll = !shown.isEmpty();
    const bool allSelected = canSelectAll && selected.contains(shown);
    m_selectionBar->setCounts(int(c.selectedBooks().size()), allSelected, canSelectAll);
}

void LibraryView::refreshOptions()
{
    LibraryController &c = m_services.controller;
    m_shelf->setGrid(c.viewMode() == LibraryViewMode::grid);
    m_topBar->setFilterActive(c.contentFilter().isActive());
}

void LibraryView::refreshScope()
{
    const LibraryScope &scope = m_services.controller.scope();
    m_topBar->setTitle(scope.isAll() ? tr("All") : scope.name, !scope.isAll());
}

void LibraryView::performMenuItem(int item)
{
    LibraryController &c = m_services.controller;
    switch (LibraryMenuItem(item)) {
    case LibraryMenuItem::select:
        c.enterSelectionMode();
        break;
    case LibraryMenuItem::import:
        c.presentImportPanel();
        break;
    case LibraryMenuItem::recentlyDeleted:
        c.showRecentlyDeleted();
        break;
    }
}

void LibraryView::openFilterPanel() { m_filterPanel->popup(m_topBar->filterButton()); }

void LibraryView::openCollectionsPanel()
{
    if (m_collectionsPanel)
        m_collectionsPanel->popup(m_topBar->favoritesButton());
}

void LibraryView::setSearchPanel(QWidget *panel)
{
    if (m_searchPanel == panel)
        return;
    if (m_searchPanel)
        m_stack->removeWidget(m_searchPanel);
    m_searchPanel = panel;
    if (panel)
        m_stack->addWidget(panel);
}

void LibraryView::showSearchPanel(bool shown)
{
    if (shown && m_searchPanel) {
        m_stack->setCurrentWidget(m_searchPanel);
        return;
    }
    if (m_stack->currentWidget() == m_searchPanel)
        m_stack->setCurrentWidget(m_shelf);
    refreshItems();
}

bool LibraryView::isSearchPanelShown() const
{
    return m_searchPanel && m_stack->currentWidget() == m_searchPanel;
}

void LibraryView::placeNotice()
{
    if (!m_notice->isVisible())
        return;
    m_notice->adjustSize();
    const int width = std::min(m_notice->sizeHint().width(), this->width() - 48);
    m_notice->resize(width,
                     m_notice->heightForWidth(width) > 0 ? m_notice->heightForWidth(width)
                                                         : m_notice->sizeHint().height());
    m_notice->move((this->width() - m_notice->width()) / 2, height() - m_notice->height() - 24);
    m_notice->raise();
}

void LibraryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeNotice();
}

void LibraryView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(),
               m_services.design.themes.spec().bg.resolve(
                   WidgetAppearance::of(this, m_services.design.appearance)));
}

} // namespace folivo
