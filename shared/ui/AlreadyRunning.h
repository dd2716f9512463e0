#pragma once

#include "shared/adapters/RunOnce.h"

namespace brovik {

inline constexpr const char* AlreadyRunningText = "Anwendung läuft bereits!";

// Takes the guard for this program. When another copy runs, shows the modal
// message "Anwendung läuft bereits!" and returns false once the user closed
// it; the caller then ends before any window or socket exists. A guard that
// cannot be set up lets the program run, silently.
bool TakeSingleInstanceGuard(RunOnce& guard);

} // namespace brovik
