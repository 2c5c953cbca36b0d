// Device names of the four families, as the identification sorts them.
#pragma once

#include "DashFixture.h"

namespace names {
inline constexpr const char* kFamily0 = "K8-Kart";
inline constexpr const char* kFamily1 = "MiniVorda-1";
inline constexpr const char* kFamily2 = "E9-Two";
inline constexpr const char* kFamily3 = "H2Vorda-3";
}  // namespace names
