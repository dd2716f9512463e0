#pragma once

// What the process functions share: the clock, the machine model, the tip
// list, the MCU poll interval, the fault latch and the hand-back to the wash
// program. Each function reaches the rest of the server only through it.

#include "server/core/Machine.h"
#include "server/core/OperatorOutput.h"
#include "shared/core/Clock.h"

#include <functional>
#include <vector>

namespace brovik::server {

class ServerLinks;

// The fault latch: whoever finds a fault trips it (SystemOK false); only
// the operator's fault reset (and the end of start-up) closes it again.
// FaultHandled marks that the supervision has reacted since the last reset.
class FaultLatch {
public:
    bool SystemOK() const { return systemOk_; }
    bool FaultHandled() const { return handled_; }

    void Trip() {
        const bool news = systemOk_;
        systemOk_ = false;
        if (news && onTrip_) {
            onTrip_();
        }
    }
    // Told each time the latch trips from OK (the run recorder).
    void setOnTrip(std::function<void()> onTrip) { onTrip_ = std::move(onTrip); }
    void MarkHandled() { handled_ = true; }
    // No fault, none handled: the operator's fault reset, the end of
    // start-up.
    void Reset() {
        systemOk_ = true;
        handled_ = false;
    }

private:
    bool systemOk_ = false;
    bool handled_ = false;
    std::function<void()> onTrip_;
};

class ProcessEnv {
public:
    ProcessEnv(Clock& clock, Machine& machine, OperatorOutput& output, ServerLinks& links,
               bool testMode);
    ProcessEnv(const ProcessEnv&) = delete;
    ProcessEnv& operator=(const ProcessEnv&) = delete;

    Clock& clock;
    Machine& machine;
    OperatorOutput& output;
    ServerLinks& links;
    // Loops complete at once instead of waiting for the hardware.
    const bool testMode;

    FaultLatch latch;
    // The wash program's step timer. A function started with hand-back
    // enables it when its work is done; the next step follows one interval
    // later.
    Timer ProgrammTimer;

    void AddTipEntry(const QString& text) { output.AddTipEntry(text); }
    void SetMCUUpdateInterval(int interval);
    // The MCU poll interval that what runs now needs: the shortest any
    // registered need asks for (0: none), else MCUIntervalNormal. A
    // function that ends sets this, so that it never leaves the others
    // polled too slowly.
    int WantedMCUInterval() const;
    void AddMCUIntervalNeed(std::function<int()> need) { intervalNeeds_.push_back(std::move(need)); }
    // A fault found: the latch is cleared and the operator told why.
    void LatchFault(const QString& tip);
    void HandBack() { ProgrammTimer.setEnabled(true); }

    // Every timer of a process function is registered here, so that the
    // machine reset stops them all and a new function cannot be forgotten.
    void AddProcessTimer(Timer& timer) { processTimers_.push_back(&timer); }
    void StopProcessTimers();

private:
    std::vector<Timer*> processTimers_;
    std::vector<std::function<int()>> intervalNeeds_;
};

// A set-point or amount in the tips' short form: as few digits as it takes,
// the locale's decimal separator, no grouping ("65", "4,5").
QString FormatShort(double value);

} // namespace brovik::server
