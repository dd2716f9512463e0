#pragma once

// The server's timed control loops, side by side. The wash program and the
// manual panel call them; the machine reset stops them all at once.

#include "server/core/Befuellung.h"
#include "server/core/Dosierung.h"
#include "server/core/FertigAlarm.h"
#include "server/core/Heizregelung.h"
#include "server/core/Weichensteuerung.h"
#include "server/core/Zulaufwache.h"

namespace brovik::server {

struct ProcessFunctions {
    explicit ProcessFunctions(ProcessEnv& env)
        : heizregelung(env.clock, env.machine, env.report, env.interval, env.timers, env.handBack,
                       env.testMode),
          befuellung(env.clock, env.machine, env.report, env.interval, env.timers, env.handBack,
                     env.testMode),
          weichensteuerung(env.clock, env.machine, env.links, env.report, env.timers, env.handBack,
                           env.testMode),
          dosierung(env.clock, env.machine, env.report, env.timers, env.handBack),
          alarm(env.clock, env.machine, env.timers),
          zulaufwache(env.clock, env.machine, env.links, env.report) {}

    Heizregelung heizregelung;
    Befuellung befuellung;
    Weichensteuerung weichensteuerung;
    Dosierung dosierung;
    FertigAlarm alarm;
    // Not a loop the reset stops: it watches always.
    Zulaufwache zulaufwache;
};

} // namespace brovik::server
