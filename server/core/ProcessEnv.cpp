/*
 * Holds the out-of-line parts of the shared process pieces: the poll interval choice, fault
 * reporting, stopping the registered timers and the short number format.
 */
#include "server/core/ProcessEnv.h"

#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"

#include <QLocale>

namespace brovik::server {

ProcessEnv::ProcessEnv(Clock& clock_, Machine& machine_, OperatorOutput& output_,
                       ServerLinks& links_, bool testMode_)
    : clock(clock_), machine(machine_), output(output_), links(links_), testMode(testMode_),
      interval(links_), report(latch, output_) {}

void PollInterval::SetMCUUpdateInterval(int interval) { links_.SetMCUUpdateInterval(interval); }

int PollInterval::WantedMCUInterval() const {
    int wanted = MCUIntervalNormal;
    for (const auto& need : intervalNeeds_) {
        // Needs of 0 or less are ignored. For example, needs of 0 and 200 give 200 if that is
        // below MCUIntervalNormal.
        if (const int interval = need(); interval > 0 && interval < wanted) {
            wanted = interval;
        }
    }
    return wanted;
}

void FaultReport::LatchFault(const QString& tip) {
    latch_.Trip({tip});
    // The tip is added on every call, even when Trip reports the fault as already latched.
    AddTipEntry(tip);
}

void FaultReport::LatchFaultOnce(const QString& tip) {
    if (latch_.Trip({tip})) {
        AddTipEntry(tip);
    }
}

void ProcessTimers::StopProcessTimers() {
    for (Timer* timer : processTimers_) {
        timer->setEnabled(false);
    }
}

QString FormatShort(double value) {
    // This is the default QLocale, so the decimal separator follows the application's locale.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace brovik::server
