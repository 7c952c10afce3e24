/*
 * Keeps a window's two update dialogs in step with the update checker. Each change of the checker
 * runs follow(), which works out from the current state what should stand and opens, updates or
 * closes to match, so it can be called repeatedly. The constructor only connects: a prompt already
 * due waits for the next change or a direct call.
 */
#include "app/UpdatePromptHost.h"

#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"
#include "updates/UpdateViews.h"

#include <QWidget>

namespace folivo {

UpdatePromptHost::UpdatePromptHost(DesignContext design, UpdateChecker &checker,
                                   UpdateFrameworkManager &updates, QWidget *window,
                                   std::function<bool(bool pending)> owns)
    : QObject(window)
    , m_design(design)
    , m_checker(checker)
    , m_updates(updates)
    , m_window(window)
    , m_owns(std::move(owns))
{
    connect(&checker, &UpdateChecker::changed, this, &UpdatePromptHost::follow);
}

void UpdatePromptHost::follow()
{
    const bool force = m_owns(m_checker.shouldForceUpdate());
    if (force) {
        if (!m_force) {
            // The view deletes itself on close and the QPointer then turns null, so a later demand
            // builds a new one.
            m_force = new ForceUpdateView(m_design, m_updates, m_checker.forceConfig(), m_window);
            m_force->setAttribute(Qt::WA_DeleteOnClose);
        } else if (m_force->config() != m_checker.forceConfig()) {
            m_force->setConfig(m_checker.forceConfig());
        }
        if (!m_force->isVisible())
            m_force->open();
    } else if (m_force) {
        m_force->release();
    }
    // The card waits while the forced screen stands.
    const bool card = !force && m_owns(m_checker.pendingWhatsNew());
    if (card && !m_card) {
        m_card = new WhatsNewCard(m_design, m_checker, m_updates, m_window);
        m_card->setAttribute(Qt::WA_DeleteOnClose);
        UpdateChecker *checker = &m_checker;
        // However the card goes (a button, Escape), what it listed is seen.
        connect(m_card, &QDialog::finished, &m_checker,
                [checker] { checker->markWhatsNewSeen(QStringLiteral("body")); });
        m_card->open();
    } else if (!card && m_card && m_card->isVisible() && !m_checker.pendingWhatsNew()) {
        // A card already up stays when only the window's ownership changed; it closes once the
        // checker has nothing pending.
        m_card->close();
    }
}

} // namespace folivo
