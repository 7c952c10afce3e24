#pragma once

namespace folivo {

// Build-time switches. Their values are part of the program: nothing changes
// them at run time and there is no setting for them. Code that depends on one
// tests it with `if constexpr`, so a switched-off path costs nothing.
namespace FeatureFlags {

// Features that ship to every user.
inline constexpr bool shippedFeatures = true;
// Features under evaluation, not yet for users.
inline constexpr bool previewFeatures = false;
// Diagnostics and tools for the developers only.
inline constexpr bool internalTools = false;

} // namespace FeatureFlags

} // namespace folivo
