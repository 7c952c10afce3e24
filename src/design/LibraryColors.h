#pragma once

#include "design/ThemeColor.h"

namespace folivo {

// The library views' own colours beside the skin's (all adaptive to the
// appearance and to increased contrast).
namespace LibraryColors {
// Section headers of the panels: "#F2F2F2" 0.4 (0.62) dark, "#6E6E73" ("#5C5C61") light.
const ThemeColor &headerText();
// Dividers and separators: white 0.1 (0.18) dark, black 0.08 (0.18) light.
const ThemeColor &divider();
// Checkmarks, the muted grey of quiet texts and the "Mark as Read" tint:
// "#F2F2F2" 0.62 dark, "#5C5C61" light.
const ThemeColor &checkmark();
// The muted grey of the content column: "#F2F2F2" 0.4 (0.62), "#6E6E73" ("#5C5C61").
const ThemeColor &mutedGrey();
// The cover hairline: white 0.08 (0.2) dark, black 0.12 (0.24) light.
const ThemeColor &coverBorder();
// A row under the pointer: the label colour at 0.06.
const ThemeColor &rowHover();
// The quiet pill: white 0.1 dark, black 0.06 light.
const ThemeColor &pillFill();
// The import tile's fill, add icon and dashed border.
const ThemeColor &importFill();
const ThemeColor &importBorder();
// Fixed: the danger red "#B23A30" and the conflict badge's "#FF8A3D".
QColor dangerRed();
QColor conflictOrange();
} // namespace LibraryColors

} // namespace folivo
