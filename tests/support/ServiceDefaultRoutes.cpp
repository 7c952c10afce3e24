#include "ServiceDouble.h"

#include "DiscussRoutes.h"
#include "ShareRoutes.h"

namespace folivo {

// The in-memory model of the Folivo service: the one place where its
// endpoints are registered, for the tests and for the standalone program
// alike. Each endpoint family adds its routes here (tests then override single
// routes with canned replies or faults by registering after this).
void ServiceDouble::installDefaultRoutes()
{
    on("GET", QStringLiteral("/health"), [](const ServiceRequest &) {
        return ServiceReply::json({ { QStringLiteral("ok"), true } });
    });
    DiscussRoutes::install(*this);
    ShareRoutes::install(*this);
}

} // namespace folivo
