#pragma once

namespace folivo {

// Accessibility of the design's own controls. Qt's widgets describe
// themselves; these add what the platform's controls said: the value text of
// the selection controls ("Selected" / "Not selected"), the selected state,
// the dialog role of the dialog view and the label of the status dot.
namespace DesignAccessibility {

// Dynamic property holding a widget's accessibility value text.
inline constexpr const char *valueProperty = "folivoAccessibleValue";
// Dynamic property: an int QAccessible::Role that replaces the widget's own.
inline constexpr const char *roleProperty = "folivoAccessibleRole";

// Installs the interface factory once per process.
void install();

} // namespace DesignAccessibility

} // namespace folivo
