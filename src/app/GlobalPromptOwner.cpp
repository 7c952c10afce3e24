/*
 * Lets one window at a time show the application-wide prompts, and builds their dialogs.
 * GlobalPromptOwner keeps the shown windows in the order they claimed and names one as owner; each
 * WindowPromptOwnership claims and releases under its own identity. A change of owner reaches
 * follow() through ownerChanged(), and the window that gains ownership runs the three consider
 * steps, which check their own conditions before presenting. The storage prompt can also come
 * later, when its notice signals a request while the window owns the prompts.
 */
#include "app/GlobalPromptOwner.h"

#include "cloud/transfers/CloudStorageFullNotice.h"
#include "design/DataSizeText.h"
#include "design/LivoDialogCenter.h"
#include "design/LivoDialogSpec.h"
#include "import/ImportPolicy.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"

#include <QPointer>

namespace folivo {

namespace {

QString shortId(const std::optional<QUuid> &id)
{
    return id ? id->toString(QUuid::WithoutBraces).left(8) : QStringLiteral("nil");
}

} // namespace

GlobalPromptOwner::GlobalPromptOwner(QObject *parent)
    : QObject(parent)
{
}

void GlobalPromptOwner::claim(const QUuid &window)
{
    // A window that claims twice keeps its place instead of being listed again.
    if (!m_shown.contains(window))
        m_shown.append(window);
    if (m_owner)
        return;
    m_owner = window;
    Q_EMIT ownerChanged();
}

void GlobalPromptOwner::release(const QUuid &window)
{
    m_shown.removeAll(window);
    if (m_owner != window)
        return;
    // The longest-listed window takes over. With A, B and C claimed in that order, releasing A
    // makes B the owner, and A queues behind C if it claims again. With no window left the owner
    // is nullopt until the next claim.
    m_owner = m_shown.isEmpty() ? std::nullopt : std::optional<QUuid>(m_shown.first());
    Q_EMIT ownerChanged();
}

WindowPromptOwnership::WindowPromptOwnership(GlobalPromptOwner &slot, Defaults &defaults,
                                             LivoDialogCenter *dialogs, QObject *parent)
    : QObject(parent)
    , m_slot(slot)
    , m_defaults(defaults)
    , m_dialogs(dialogs)
{
    connect(&m_slot, &GlobalPromptOwner::ownerChanged, this, &WindowPromptOwnership::follow);
}

WindowPromptOwnership::~WindowPromptOwnership()
{
    // A window that goes without its content disappearing first still hands
    // the prompts on.
    m_slot.release(m_identity);
}

void WindowPromptOwnership::claimGlobalPrompts()
{
    m_slot.claim(m_identity);
    // A claim that won has already run follow() through ownerChanged(); this call then finds
    // nothing changed, so no prompt is considered twice.
    follow();
    qCInfo(lcUpdate).noquote() << "window" << shortId(m_identity)
                               << "claims on appearing: owner=" << shortId(m_slot.owner())
                               << "owns=" << m_owns;
}

void WindowPromptOwnership::releaseGlobalPrompts()
{
    m_slot.release(m_identity);
    follow();
    qCInfo(lcUpdate).noquote() << "window" << shortId(m_identity)
                               << "releases on disappearing: owner=" << shortId(m_slot.owner());
}

void WindowPromptOwnership::follow()
{
    const bool owns = m_slot.owner() == m_identity;
    if (owns == m_owns)
        return;
    // Stored before the signal and the steps below: considerStorageFull() reads it, and a nested
    // follow() stops at the check above.
    m_owns = owns;
    Q_EMIT ownershipChanged(owns);
    if (owns) {
        considerUnreadableSettings();
        considerCloudNotice();
        considerStorageFull();
    }
}

void WindowPromptOwnership::considerUnreadableSettings()
{
    const std::optional<Defaults::UnreadableFile> unreadable = m_defaults.unreadableFile();
    // The notice is taken last, so a window without dialogs, or without a file to report, does not
    // take it.
    if (!m_dialogs || !unreadable || !m_slot.takeUnreadableSettingsNotice())
        return;
    LivoDialogSpec spec;
    spec.title = tr("Settings could not be read");
    if (unreadable->writeRefused) {
        spec.message = tr("Folivo could not read its settings file. Until it can be read, Folivo "
                          "saves nothing over it, so changes made now are not kept.");
    } else {
        spec.message = tr("Folivo could not read its settings file and started with empty "
                          "settings: collections, bookmarks and reading positions may be "
                          "missing. The file was kept as %1.")
                           .arg(unreadable->keptAt);
    }
    spec.actions.append(LivoDialogSpec::Action::make(tr("OK"), LivoDialogSpec::Action::Role::normal,
                                                     [](const LivoDialogSpec::Outcome &) {}));
    m_dialogs->present(spec);
}

bool WindowPromptOwnership::gatedPrompt(bool pending) const
{
    // Only a prompt that ownership holds back is logged, and again at each call, since nothing is
    // remembered here.
    if (pending && !m_owns)
        qCInfo(lcUpdate).noquote() << "window" << shortId(m_identity)
                                   << "would show an application-wide prompt but does not own "
                                      "them: held back";
    return m_owns && pending;
}

void WindowPromptOwnership::considerCloudNotice()
{
    // Both keys count as false when not stored, so the notice needs a recorded consent and no
    // record of having been seen.
    if (!m_dialogs || !m_defaults.boolean(ImportPolicy::consentKey, false)
        || m_defaults.boolean(cloudNoticeShownKey, false))
        return;
    LivoDialogSpec spec;
    spec.title = tr("Books now read in the cloud");
    spec.message = tr("New books you import are uploaded and read in the cloud on every device, "
                      "and the original is deleted once it finishes.");
    // The callbacks hold the settings rather than this object, so they do not depend on the
    // window's helper; the settings must outlive the dialog.
    Defaults *defaults = &m_defaults;
    const auto seen = [defaults] { defaults->setValue(cloudNoticeShownKey, true); };
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("OK"), LivoDialogSpec::Action::Role::normal,
                                     [seen](const LivoDialogSpec::Outcome &) { seen(); }));
    // The notice only informs: closing it with Escape has read it as much as
    // OK has, so it does not come back at the next launch.
    spec.onCancelOutcome = [seen](const LivoDialogSpec::Outcome &) { seen(); };
    m_dialogs->present(spec);
}

void WindowPromptOwnership::followStorageFullNotice(CloudStorageFullNotice &notice,
                                                    std::function<void()> openStorageSettings)
{
    m_storageFull = &notice;
    m_openStorageSettings = std::move(openStorageSettings);
    connect(&notice, &CloudStorageFullNotice::requestChanged, this,
            &WindowPromptOwnership::considerStorageFull);
    // Picks up a request raised before the connection was made. If the window is not the owner
    // yet, follow() comes back to it on gaining ownership.
    considerStorageFull();
}

QString WindowPromptOwnership::storageFullTitle() { return tr("Cloud storage is full"); }

QString WindowPromptOwnership::storageFullMessage(qint64 used, qint64 quota)
{
    //: %1 and %2 are sizes such as "4.9 GB" and "5.0 GB".
    return tr("You are using %1 of your %2 of cloud storage. Books that don't fit stay on this "
              "device only until you free up space.")
        .arg(DataSizeText::format(used), DataSizeText::format(quota));
}

void WindowPromptOwnership::considerStorageFull()
{
    if (!m_dialogs || !m_storageFull || !m_owns)
        return;
    const std::optional<CloudStorageFullNotice::Request> &request = m_storageFull->request();
    // Several paths lead here, so the id keeps this window from showing one request twice; a
    // request with a new id is shown again.
    if (!request || m_storageFullShown == request->id)
        return;
    m_storageFullShown = request->id;
    LivoDialogSpec spec;
    spec.title = storageFullTitle();
    spec.message = storageFullMessage(request->used, request->quota);
    // The dialog's callbacks may run after the notice is gone; the guarded pointer then turns
    // dismissing into a no-op.
    QPointer<CloudStorageFullNotice> notice(m_storageFull);
    const auto dismissed = [notice] {
        if (notice)
            notice->dismiss();
    };
    const std::function<void()> open = m_openStorageSettings;
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Storage & Sync"), LivoDialogSpec::Action::Role::normal,
                                     [dismissed, open](const LivoDialogSpec::Outcome &) {
                                         dismissed();
                                         if (open)
                                             open();
                                     }));
    spec.cancelTitle = tr("OK");
    spec.onCancel = dismissed;
    m_dialogs->present(spec);
}

} // namespace folivo
