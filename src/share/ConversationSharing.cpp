/*
 * Wraps a ShareManager in the callbacks that the discussion panel calls for sharing. They hold the
 * manager's address, so it has to outlive them. Opening a share copies the request into an input
 * and services, gives both to a model, and gives the model to a new popup view.
 */
#include "share/ConversationSharing.h"

#include "share/ShareContent.h"
#include "share/ShareConversationModel.h"
#include "share/ShareConversationView.h"
#include "share/ShareManager.h"

#include <memory>

namespace folivo {

DiscussSharing conversationSharing(ShareManager &shares)
{
    ShareManager *manager = &shares;
    DiscussSharing sharing;
    sharing.sharedThreadIds = [manager] { return manager->sharedThreadIds(); };
    sharing.refresh = [manager] { manager->loadMyShares(); };
    sharing.watch = [manager](QObject *receiver, std::function<void()> changed) {
        // The receiver is the connection's context, so its destruction ends the watch.
        QObject::connect(manager, &ShareManager::sharesChanged, receiver, std::move(changed));
    };
    sharing.open = [manager](const DiscussShareRequest &request) -> QWidget * {
        ShareContent::Input input;
        input.threadId = request.threadId;
        input.threadTitle = request.threadTitle;
        input.bookId = request.bookId;
        input.turns = request.turns;
        ShareConversationModel::Services services { *manager, request.clock, request.copyText,
                                                    request.isChineseUI,
                                                    &ShareContent::readBookFacts };
        services.openURL = request.openURL;
        auto model
            = std::make_unique<ShareConversationModel>(std::move(input), std::move(services));
        auto *view = new ShareConversationView(request.design, std::move(model), request.parent);
        // Closing deletes the view and the model it owns; the pointer returned below is valid
        // until then.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setCitationValidator(request.isValidCitation);
        view->popUp(request.anchor);
        return view;
    };
    return sharing;
}

} // namespace folivo
