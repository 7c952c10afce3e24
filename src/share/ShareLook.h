#pragma once

#include "design/ThemeColor.h"

namespace folivo {

// The fixed colours the share views draw with, each with its dark and its
// light value (and increased-contrast values where they differ).
namespace ShareLook {

ThemeColor secondaryText();
// The link row of the sheet and the destination tiles.
ThemeColor fieldFill();
// The link text of the sheet and the destination labels.
ThemeColor linkText();
// The card of the list and its delete-all button.
ThemeColor cardFill();
ThemeColor hairline();
ThemeColor emptyTitle();
ThemeColor toastOutline();

} // namespace ShareLook

} // namespace folivo
