#pragma once

// The server's one picture of the dishwasher: sensor values and commanded
// outputs. Every Part of the server reads sensors and switches actuators
// only through it.

#include "server/core/MachineOutputs.h"
#include "server/core/MachineSensors.h"

namespace brovik::server {

class Machine : public MachineSensors, public MachineOutputs {
public:
    Machine(Clock& clock, MachineSensors::Send sendMCU, MachineOutputs::Send sendREL)
        : MachineSensors(clock, std::move(sendMCU)), MachineOutputs(clock, std::move(sendREL)) {}

protected:
    void ablaufChanged(bool on) override { AblaufGeschaltet(on); }
};

} // namespace brovik::server
