// MCUEmulator: the MCU on a pseudo-terminal, for Tarvo without the hardware.

#include "emulators/adapters/EmulatorProgram.h"
#include "emulators/core/MCUModel.h"

using namespace brovik::emulator;

// One MCUModel is shared by three callbacks: the option handler, the device handler fed with the
// bytes the driver writes to the pseudo-terminal, and the control handler for standard-input
// commands, which RunEmulator runs under the device's lock.
int main(int argc, char** argv) {
    MCUModel mcu;
    EmulatorProgram program{
        "MCUEmulator",
        "  --temp N         raw temperature (default 561, about 57.4 degrees; low is hot)\n"
        "  temp N           raw temperature\n"
        "  pulses N         N inflow pulses (counted while counting is on)\n"
        "  ww on|off        diverter button pressed or not\n"
        "  wwtime N         diverter time, 10 ms units\n"
        "  tempfault on|off TEMP is answered with error 2\n"
        "  silent on|off    the MCU neither acts nor answers\n"
        "  corrupt on|off   every answer carries a wrong checksum\n"
        "  state            the readings\n",
        [&](const QString& option, const QString& value) {
            // Only --temp is known; "--temp 561" and "--temp=561" both set the raw temperature
            // before the device opens.
            if (option != u"--temp") {
                return QStringLiteral("unknown option %1").arg(option);
            }
            // Number takes only a decimal 32-bit integer, so "57.4" gets the error text.
            const auto temp = Number(value);
            if (!temp) {
                return QStringLiteral("--temp takes a number");
            }
            mcu.temp = *temp;
            return QString();
        },
        [&](const QByteArray& bytes) { return mcu.feed(bytes); },
        [&](const QStringList& words) {
            // RunEmulator skips empty lines, so there is always a first word. value is empty
            // without a second word, which leaves number and onOff empty too.
            const QString& command = words.constFirst();
            const QString value = words.value(1);
            const auto number = Number(value);
            const auto onOff = OnOff(value);
            // state answers with the readings instead of "ok": counting shows as "zählt" or
            // "gesperrt", the diverter button as 1 or 0.
            if (command == u"state") {
                return QStringLiteral("temp %1, in %2 (%3), ww %4, wwtime %5")
                    .arg(mcu.temp)
                    .arg(mcu.counter)
                    .arg(mcu.counting ? QStringLiteral("zählt") : QStringLiteral("gesperrt"))
                    .arg(mcu.wwPressed ? 1 : 0)
                    .arg(mcu.wwTime);
            }
            // Each setter needs its value to parse: "temp abc" or "ww maybe" falls through to the
            // unknown-command reply. Words after the second are ignored.
            if (command == u"temp" && number) {
                mcu.temp = *number;
            } else if (command == u"pulses" && number) {
                mcu.addPulses(*number);
            } else if (command == u"ww" && onOff) {
                mcu.wwPressed = *onOff;
            } else if (command == u"wwtime" && number) {
                mcu.wwTime = *number;
            } else if (command == u"tempfault" && onOff) {
                mcu.tempFault = *onOff;
            } else if (command == u"silent" && onOff) {
                mcu.silent = *onOff;
            } else if (command == u"corrupt" && onOff) {
                mcu.corrupt = *onOff;
            } else {
                // The reply repeats the whole line so that the user sees what was not taken.
                return QStringLiteral("unknown command: %1").arg(words.join(u' '));
            }
            return QStringLiteral("ok");
        }};
    return RunEmulator(argc, argv, program);
}
