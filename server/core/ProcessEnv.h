#pragma once

// What the server's parts share: the clock, the machine model, the tip
// list, the MCU poll interval, the fault latch and the hand-back to the wash
// program, each a piece of its own, so that a process function gets only
// the pieces it uses.

#include "server/core/Machine.h"
#include "server/core/OperatorOutput.h"
#include "shared/core/Clock.h"

#include <functional>
#include <vector>

namespace brovik::server {

class ServerLinks;

// Whether a function hands back to the wash program when its work is done
// (its step then ends), or runs on its own (the manual panel, a correction).
enum class Uebergabe { Keine, AnProgramm };

// Whether the heating runs the circulation pump while it heats.
enum class MitUmwaelzen { Nein, Ja };

// The fault latch: whoever finds a fault trips it (SystemOK false), with
// the tips that say why; only the operator's fault reset (and the end of
// start-up) closes it again. FaultHandled marks that the supervision has
// reacted since the last reset. Each fault, told apart by its tips, is an
// event once from the last reset on, also while another is held: the run
// record hears of it with its own tips.
class FaultLatch {
public:
    bool SystemOK() const { return systemOk_; }
    bool FaultHandled() const { return handled_; }

    // Returns whether the fault is new since the last reset.
    bool Trip(const QStringList& why) {
        systemOk_ = false;
        const QString key = why.join(u'\n');
        if (latched_.contains(key)) {
            return false;
        }
        latched_.append(key);
        for (const auto& [owner, onFault] : onFault_) {
            onFault(why);
        }
        return true;
    }
    // Told each new fault, with its tips (the run recorder, the
    // simulation); an empty function takes the owner's away.
    void setOnFault(const void* owner, std::function<void(const QStringList& tips)> onFault) {
        std::erase_if(onFault_, [owner](const auto& o) { return o.first == owner; });
        if (onFault) {
            onFault_.emplace_back(owner, std::move(onFault));
        }
    }
    // Told when a reset clears faults that were latched (the operator's fault
    // reset, or the end of start-up after a fault in it); an empty function
    // takes the owner's away.
    void setOnReset(const void* owner, std::function<void()> onReset) {
        std::erase_if(onReset_, [owner](const auto& o) { return o.first == owner; });
        if (onReset) {
            onReset_.emplace_back(owner, std::move(onReset));
        }
    }
    // The faults latched since the last reset (1 while the first is told).
    int Faults() const { return static_cast<int>(latched_.size()); }
    void MarkHandled() { handled_ = true; }
    // No fault, none handled: the operator's fault reset, the end of
    // start-up.
    void Reset() {
        systemOk_ = true;
        handled_ = false;
        const bool hadFaults = !latched_.isEmpty();
        latched_.clear();
        if (hadFaults) {
            for (const auto& [owner, onReset] : onReset_) {
                onReset();
            }
        }
    }

private:
    bool systemOk_ = false;
    bool handled_ = false;
    QStringList latched_; // the faults since the last reset, by their tips
    std::vector<std::pair<const void*, std::function<void(const QStringList&)>>> onFault_;
    std::vector<std::pair<const void*, std::function<void()>>> onReset_;
};

// Every timer of a process function is registered here, so that the
// machine reset stops them all and a new function cannot be forgotten.
class ProcessTimers {
public:
    void AddProcessTimer(Timer& timer) { processTimers_.push_back(&timer); }
    void StopProcessTimers();

private:
    std::vector<Timer*> processTimers_;
};

// The MCU poll interval, as the functions that run need it.
class PollInterval {
public:
    explicit PollInterval(ServerLinks& links) : links_(links) {}

    void SetMCUUpdateInterval(int interval);
    // The interval that what runs now needs: the shortest any registered
    // need asks for (0: none), else MCUIntervalNormal. A function that ends
    // sets this, so that it never leaves the others polled too slowly.
    int WantedMCUInterval() const;
    void AddMCUIntervalNeed(std::function<int()> need) {
        intervalNeeds_.push_back(std::move(need));
    }

private:
    ServerLinks& links_;
    std::vector<std::function<int()>> intervalNeeds_;
};

// Where a function's findings go: faults into the latch with the tip that
// says why, notes into the tips, refused input to the error display.
class FaultReport {
public:
    FaultReport(FaultLatch& latch, OperatorOutput& output) : latch_(latch), output_(output) {}

    bool SystemOK() const { return latch_.SystemOK(); }
    // A fault found: the latch is cleared and the operator told why.
    void LatchFault(const QString& tip);
    // The same for a condition found again and again: the tip only when the
    // fault is new since the last reset (also while another one is held).
    void LatchFaultOnce(const QString& tip);
    void AddTipEntry(const QString& text) { output_.AddTipEntry(text); }
    bool RefuseNonFinite(double value) { return output_.RefuseNonFinite(value); }

private:
    FaultLatch& latch_;
    OperatorOutput& output_;
};

// The step of a run of the wash program that a function was started for
// (run 0: none).
struct StepToken {
    int run = 0;
    int step = 0;
    bool operator==(const StepToken&) const = default;
};

// The hand-back to the wash program. A function started with it takes the
// program's current step (Current) and hands back to that step when its
// work is done. The program goes on only for a hand-back to its current
// step, and only once: a hand-back to a step that is over, of a run that
// ended, or a repeated one changes nothing.
class StepHandBack {
public:
    // The wash program.
    class Target {
    public:
        virtual ~Target() = default;
        virtual StepToken CurrentStep() const = 0;
        virtual void HandedBack(StepToken token) = 0;
    };

    void setTarget(Target* target) { target_ = target; }
    StepToken Current() const { return target_ ? target_->CurrentStep() : StepToken{}; }
    void HandBack(StepToken token) {
        if (target_) {
            target_->HandedBack(token);
        }
    }

private:
    Target* target_ = nullptr;
};

// An output switched on for a time: on at the start; when the time is up,
// off, then what the function does at its end, then the hand-back when it
// was asked for.
class TimedOutput {
public:
    TimedOutput(Timer& timer, Machine& machine, void (MachineOutputs::*set)(quint8),
                StepHandBack& handBack)
        : timer_(timer), machine_(machine), set_(set), handBack_(handBack) {}

    void Start(int dauer, Uebergabe uebergabe) {
        uebergabe_ = uebergabe;
        token_ = handBack_.Current();
        timer_.setInterval(dauer);
        timer_.setEnabled(true);
        (machine_.*set_)(1);
    }
    template <typename AtEnd> void End(AtEnd atEnd) {
        timer_.setEnabled(false);
        (machine_.*set_)(0);
        atEnd();
        if (uebergabe_ == Uebergabe::AnProgramm) {
            handBack_.HandBack(token_);
        }
    }

private:
    Timer& timer_;
    Machine& machine_;
    void (MachineOutputs::*set_)(quint8);
    StepHandBack& handBack_;
    Uebergabe uebergabe_ = Uebergabe::Keine;
    StepToken token_;
};

// What the server's parts share. The process functions get the pieces they
// use; the wash program, the supervision and the console reach the rest
// through it.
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

    ProcessTimers timers;
    PollInterval interval;
    FaultReport report;
    StepHandBack handBack;
};

// A set-point or amount in the tips' short form: as few digits as it takes,
// the locale's decimal separator, no grouping ("65", "4,5").
QString FormatShort(double value);

} // namespace brovik::server
