#pragma once

// The hardware driver of the MCU: one request line and one answer line per
// operation over a serial line (MCULine.h), each answer awaited at most
// AnswerTimeout, well inside the 125 ms poll.
//
// Readings have no failure result: a reading that fails returns the last
// good value. After an exchange that waited out its time-out the line rests
// for RetryPause, so that the other readings of the same poll return their
// last values at once instead of each waiting out its own time-out. A
// command succeeds only when the MCU confirmed it: no line, no answer, no
// success. MCUDetect (the CHECK) asks the MCU afresh and also reports
// readings that are failing and commands that failed since the last check.
// A lost line (device unplugged) is reopened by MCUDetect only.

#include "sensor_client/core/MCULine.h"
#include "sensor_client/core/TMCUDriver.h"
#include "shared/core/Clock.h"
#include "shared/core/SerialLine.h"

#include <QString>
#include <functional>
#include <optional>

namespace brovik::client::sensor {

class SerialMCU : public TMCUDriver {
public:
    static constexpr qint32 BaudRate = 115200;
    static constexpr int AnswerTimeout = 30; // ms
    static constexpr int RetryPause = 60;    // ms

    // portLog receives one line per event worth telling the user (the port
    // could not be opened, the MCU stopped or resumed answering).
    SerialMCU(Clock& clock, SerialLine& line, std::function<void(const QString&)> portLog);

    void MCUInit() override;
    bool MCUDetect() override;
    qint32 MCUGetTemp() override { return Reading(MCUCommand::Temp, temp_); }
    qint32 MCUGetIn() override { return Reading(MCUCommand::In, in_); }
    bool MCUInFresh() const override;
    bool MCUResetIn() override { return Command(MCUCommand::ResetIn); }
    bool MCUEnableIn() override { return Command(MCUCommand::EnableIn); }
    bool MCUDisableIn() override { return Command(MCUCommand::DisableIn); }
    bool MCUGetWWState() override { return Reading(MCUCommand::WWState, wwState_) != 0; }
    qint32 MCUGetWWTime() override { return Reading(MCUCommand::WWTime, wwTime_); }
    bool MCUResetWWTime() override { return Command(MCUCommand::ResetWWTime); }
    void MCUClose() override { line_.close(); }

private:
    // The result of one exchange: the MCU's result text, or nothing when it
    // did not answer properly.
    std::optional<QByteArray> Exchange(MCUCommand command);
    qint32 Reading(MCUCommand command, qint32& kept);
    // True when the MCU confirmed the command.
    bool Command(MCUCommand command);
    bool Open();
    bool LineUsable();
    void Failed(MCUCommand command, const QString& what);
    void Answered(MCUCommand command);
    void Log(const QString& text);

    Clock& clock_;
    SerialLine& line_;
    LineWatch watch_;
    quint8 seq_ = 0;
    qint64 restUntil_ = -1;        // clock time until which readings leave the line alone
    unsigned failingReadings_ = 0; // one bit per MCUCommand whose last reading failed
    bool commandFailed_ = false;
    unsigned reported_ = 0; // one bit per MCUCommand told as failing on the console
    bool openFailedAtInit_ = false;
    qint32 temp_ = 0;
    qint32 in_ = 0;
    qint32 wwState_ = 0;
    qint32 wwTime_ = 0;
};

} // namespace brovik::client::sensor
