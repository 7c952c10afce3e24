#pragma once

#include "discuss/panel/DiscussSharing.h"

namespace folivo {

class ShareManager;

// The discussion panel's sharing through `shares`: the shared threads, their
// fresh listing, and the share view of a thread. `shares` outlives every
// panel that uses it.
DiscussSharing conversationSharing(ShareManager &shares);

} // namespace folivo
