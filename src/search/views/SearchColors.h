#pragma once

#include "design/ThemeColor.h"

namespace folivo {

// The appearance-dependent colours of the search views (dark / light, with
// the increased-contrast values where they differ).
namespace SearchColors {

// "#F2F2F2" 0.4 (0.62) / "#6E6E73" 1 ("#5C5C61").
ThemeColor secondary();
// "#F2F2F2" 0.62 / "#5C5C61" 1; also the snippet colour.
ThemeColor strongSecondary();
// "#FFFFFF" 0.24 (0.34) / "#000000" 0.16 (0.3).
ThemeColor faint();
// "#FFFFFF" 0.1 / "#000000" 0.06; also the divider.
ThemeColor fieldFill();
// "#FFFFFF" 0.1 (0.18) / "#000000" 0.08 (0.18).
ThemeColor border();
// "#FFFFFF" 0.05 / "#000000" 0.03.
ThemeColor keyFill();

} // namespace SearchColors

} // namespace folivo
