/*
 * Forwards the process end to brovik::EndProcess with the given code.
 */
#include "client_frame/adapters/RealProcessEnd.h"

#include "adapters/EndProcess.h"

namespace brovik {

void RealProcessEnd::EndProcess(int exitCode) { ::brovik::EndProcess(exitCode); }

} // namespace brovik
