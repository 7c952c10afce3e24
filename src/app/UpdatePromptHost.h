#pragma once

#include "design/DesignContext.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace folivo {

class ForceUpdateView;
class UpdateChecker;
class UpdateFrameworkManager;
class WhatsNewCard;

// A main window's part in the update prompts: while it owns the
// application-wide prompts it shows the forced-update screen as long as the
// checker demands an update, else the what's-new card while one is due;
// the card's going, however it goes, marks the changelog seen.
class UpdatePromptHost : public QObject
{
    Q_OBJECT
public:
    // `owns` tells whether the window presents an application-wide prompt
    // whose flag is `pending` (WindowPromptOwnership::gatedPrompt).
    UpdatePromptHost(DesignContext design, UpdateChecker &checker, UpdateFrameworkManager &updates,
                     QWidget *window, std::function<bool(bool pending)> owns);

    ForceUpdateView *forceScreen() const { return m_force; }
    WhatsNewCard *whatsNewCard() const { return m_card; }

public Q_SLOTS:
    // Shows or closes the prompts for the checker's state now.
    void follow();

private:
    DesignContext m_design;
    UpdateChecker &m_checker;
    UpdateFrameworkManager &m_updates;
    QWidget *m_window;
    std::function<bool(bool)> m_owns;
    QPointer<ForceUpdateView> m_force;
    QPointer<WhatsNewCard> m_card;
};

} // namespace folivo
