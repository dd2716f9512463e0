/*
 * Flushes every stdio output stream, then leaves through _Exit, which runs no atexit handlers or
 * static destructors.
 */
#include "shared/adapters/EndProcess.h"

#include <cstdio>
#include <cstdlib>

namespace brovik {

void EndProcess(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace brovik
