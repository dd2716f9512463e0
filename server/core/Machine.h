#pragma once

// The server's one picture of the dishwasher: sensor values and commanded
// outputs. Whatever in the server reads a sensor or switches an actuator does
// it through this model.

#include "server/core/MachineOutputs.h"
#include "server/core/MachineSensors.h"

namespace brovik::server {

class Machine : public MachineSensors, public MachineOutputs {
public:
    Machine(Clock& clock, MachineSensors::Send sendMCU, MachineOutputs::Send sendREL)
        : MachineSensors(clock, std::move(sendMCU)), MachineOutputs(clock, std::move(sendREL)) {}

protected:
    void ablaufChanged(bool on) override { AblaufGeschaltet(on); }
    void zulaufChanged(bool on) override { ZulaufGeschaltet(on); }
};

} // namespace brovik::server
