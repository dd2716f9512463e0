#pragma once

// The server's timed control loops, side by side. The wash program and the
// manual panel call them; the machine reset stops them all at once.

#include "server/core/Diverter.h"
#include "server/core/Dosing.h"
#include "server/core/FertigAlarm.h"
#include "server/core/Filling.h"
#include "server/core/Heating.h"
#include "server/core/Zulaufwache.h"

namespace brovik::server {

struct ProcessFunctions {
    explicit ProcessFunctions(ProcessEnv& env)
        : heating(env.clock, env.machine, env.report, env.interval, env.timers, env.handBack,
                  env.testMode),
          filling(env.clock, env.machine, env.report, env.interval, env.timers, env.handBack,
                  env.testMode),
          diverter(env.clock, env.machine, env.links, env.report, env.timers, env.handBack,
                   env.testMode),
          dosing(env.clock, env.machine, env.report, env.timers, env.handBack),
          alarm(env.clock, env.machine, env.timers),
          zulaufwache(env.clock, env.machine, env.links, env.report) {}

    Heating heating;
    Filling filling;
    Diverter diverter;
    Dosing dosing;
    FertigAlarm alarm;
    // Not a loop the reset stops: it watches always.
    Zulaufwache zulaufwache;
};

} // namespace brovik::server
