#pragma once

#include "shared/adapters/RunOnce.h"

namespace brovik {

inline constexpr const char* AlreadyRunningText = "Anwendung läuft bereits!";

// Whether a person can see this program's windows: not on Qt's offscreen or
// minimal platform.
bool ScreenSeenByUser();

// Takes the guard for this program. When another copy runs, shows the modal
// message "Anwendung läuft bereits!" and returns false once the user closed
// it; the caller then ends before any window or socket exists. Where nobody
// would see the message, it goes to standard error only and the call
// returns at once. A guard that cannot be set up lets the program run,
// silently.
bool TakeSingleInstanceGuard(RunOnce& guard, bool screenSeen = ScreenSeenByUser());

} // namespace brovik
