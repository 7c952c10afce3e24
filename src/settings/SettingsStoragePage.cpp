/*
 * Shows the cloud sync settings as a view over SettingsStoragePageModel: the sync switch with its
 * notes, the books to keep when over quota, and the last error. User actions go to the model; its
 * changed signal runs refresh(), which copies the shown values from the model and rebuilds the
 * book rows when the list differs. The sync switch and the book rows are set with their signals
 * blocked, since their handlers write to the model. The Recently Deleted sheet opens on the window
 * and is closed with the view.
 */
#include "settings/SettingsStoragePage.h"

#include "design/widgets/FolivoSelectionRow.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"
#include "settings/SettingsStoragePageModel.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QBoxLayout>
#include <QDialog>
#include <QSignalBlocker>

namespace folivo {

namespace {

// A keep-list row inside the card: the selection row padded 8 points above
// and below, drawing the card's divider under it.
class KeepBookRow : public SettingsDividedRow
{
public:
    // The layout makes this object the parent of row, and rebuildKeepRows() relies on that: it
    // reaches the wrapper through row->parentWidget().
    KeepBookRow(DesignContext design, FolivoSelectionRow *row)
        : SettingsDividedRow(design)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(row);
    }
};

} // namespace

AccountSyncSettingsView::AccountSyncSettingsView(const SettingsEnvironment &environment,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(new SettingsStoragePageModel(environment.sync, environment.session, this))
{
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    // 1. Cloud Sync.
    auto *card = new SettingsCard(design);
    m_storageNote = new SettingsNoteRow(design, QString());
    card->addRow(m_storageNote);
    m_syncRow = new SettingsToggleRow(design, tr("Cloud Sync"),
                                      tr("Pausing keeps uploaded files in the cloud."));
    m_syncRow->setAccessibleName(tr("Cloud Sync"));
    connect(m_syncRow, &FolivoPreferenceRow::toggled, this, [this](bool on) {
        if (m_model->isBusy()) {
            refresh(); // dropped: the switch goes back to the stored value
            return;
        }
        (void)m_model->setSyncOn(on);
    });
    card->addRow(m_syncRow);
    m_status = new SettingsNoteRow(design, QString());
    m_status->setObjectName(QStringLiteral("cloudSync.status"));
    card->addRow(m_status);
    m_oversized = new SettingsNoteRow(design, QString());
    card->addRow(m_oversized);
    m_recentlyDeleted = new SettingsLinkRow(design, tr("Recently Deleted"));
    m_recentlyDeleted->setObjectName(QStringLiteral("cloudSync.recentlyDeleted"));
    m_recentlyDeleted->setAccessibleName(tr("Recently Deleted"));
    connect(m_recentlyDeleted, &QAbstractButton::clicked, this,
            &AccountSyncSettingsView::presentRecentlyDeleted);
    card->addRow(m_recentlyDeleted);
    layout->addWidget(new SettingsSection(design, tr("Cloud Sync"), std::nullopt, card));

    // 2. Over Quota: the keep list, during a grace period only.
    m_keepCard = new SettingsCard(design);
    m_save = new TextCapsuleButton(design, tr("Save"), true);
    m_save->setAccessibleName(tr("Save Selection"));
    connect(m_save, &QAbstractButton::clicked, this, [this] { (void)m_model->saveKeepList(); });
    m_saveRow = new SettingsRow(design, tr("Save Selection"), std::nullopt, m_save);
    m_keepCard->addRow(m_saveRow);
    // Starts with an empty caption, which refresh() fills from the model.
    m_overQuota = new SettingsSection(design, tr("Over Quota"), QString(), m_keepCard);
    layout->addWidget(m_overQuota);

    // 3. The last action's failure.
    m_error = new ThemedText(design, QString(), 11, QFont::Normal,
                             [] { return SettingsColors::danger(); });
    m_error->setWordWrap(true);
    layout->addWidget(m_error);

    // Connected before the status pass starts, so no change it reports is missed; the refresh() in
    // between shows what the model knows already.
    connect(m_model, &SettingsStoragePageModel::changed, this, &AccountSyncSettingsView::refresh);
    refresh();
    m_model->startStatusPass();
}

AccountSyncSettingsView::~AccountSyncSettingsView()
{
    // The sheet is opened on window() rather than on this view, so it has to be closed here to go
    // with the view.
    if (m_recentlyDeletedSheet)
        m_recentlyDeletedSheet->close();
}

void AccountSyncSettingsView::refresh()
{
    // Here and below, a note without a value is hidden rather than left as an empty row.
    const std::optional<QString> storage = m_model->storageNote();
    m_storageNote->setText(storage.value_or(QString()));
    m_storageNote->setVisible(storage.has_value());

    {
        // Without this, setOn() could fire toggled, and a mere refresh would ask the model to
        // change the sync setting.
        const QSignalBlocker quiet(m_syncRow);
        m_syncRow->setOn(m_model->isSyncSwitchOn());
    }
    m_syncRow->setLoading(m_model->isBusy());
    m_syncRow->setEnabled(m_model->isSyncSwitchEnabled());

    const std::optional<QString> status = m_model->statusNote();
    m_status->setText(status.value_or(QString()));
    m_status->setVisible(status.has_value());
    const std::optional<QString> oversized = m_model->oversizedNote();
    m_oversized->setText(oversized.value_or(QString()));
    m_oversized->setVisible(oversized.has_value());

    m_overQuota->setVisible(m_model->showsOverQuota());
    if (m_overQuota->captionLabel())
        m_overQuota->captionLabel()->setText(m_model->overQuotaCaption());
    // Rows are rebuilt first so that the loop also sets the check marks of new ones; the blocked
    // signals keep setChecked() from calling setKept().
    rebuildKeepRows();
    for (auto it = m_keepRows.cbegin(); it != m_keepRows.cend(); ++it) {
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(m_model->isKept(it.key()));
    }
    m_save->setDisabledFlag(m_model->isBusy());

    const std::optional<QString> error = m_model->errorMessage();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void AccountSyncSettingsView::rebuildKeepRows()
{
    const QList<SettingsStoragePageModel::ListedBook> &listed = m_model->listedBooks();
    QStringList ids;
    for (const SettingsStoragePageModel::ListedBook &book : listed)
        ids.append(book.id);
    // With the same ids in the same order the rows stay, so a refresh doesn't take the focus from
    // them. Titles are not compared.
    if (ids == m_builtIds)
        return;
    m_builtIds = ids;
    for (FolivoSelectionRow *row : std::as_const(m_keepRows)) {
        // A row may still be in its toggled signal when its change leads here, so deletion waits
        // for the event loop. Until then the old row is hidden.
        row->parentWidget()->hide();
        row->parentWidget()->deleteLater();
    }
    m_keepRows.clear();
    // Counts from 0 so that the books go ahead of the Save row already in the card: two books take
    // places 0 and 1.
    int at = 0;
    for (const SettingsStoragePageModel::ListedBook &book : listed) {
        auto *row = new FolivoSelectionRow(m_environment.design, book.title);
        row->setAccessibleName(book.title);
        // The handler keeps its own copy of the id, since the model's list can change while the
        // row lives.
        const QString id = book.id;
        connect(row, &QAbstractButton::toggled, this,
                [this, id](bool kept) { m_model->setKept(id, kept); });
        m_keepRows.insert(id, row);
        m_keepCard->rows()->insertWidget(at++, new KeepBookRow(m_environment.design, row));
    }
}

void AccountSyncSettingsView::presentRecentlyDeleted()
{
    // One sheet at a time: while it is open, another click brings it to the front.
    if (m_recentlyDeletedSheet) {
        m_recentlyDeletedSheet->raise();
        return;
    }
    m_recentlyDeletedSheet
        = RecentlyDeletedView::present(window(), m_environment.design, m_environment.dialogs,
                                       m_environment.trash, m_environment.sync.trash());
}

// Wraps the view and adds the page's accessible name; the settings and their state are in
// AccountSyncSettingsView.
SettingsStoragePage::SettingsStoragePage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_view(new AccountSyncSettingsView(environment, this))
{
    setAccessibleName(tr("Storage & Sync"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(m_view);
}

QWidget *createStoragePage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsStoragePage(environment, parent);
}

} // namespace folivo
