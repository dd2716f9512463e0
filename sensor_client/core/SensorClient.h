#pragma once

// The sensor client's part of the frame: polls the MCU every 125 ms, keeps
// the latest values, shows them and answers the sensor link's queries from
// them (never from the driver directly).

#include "client_frame/core/ClientHooks.h"
#include "client_frame/core/ClientProfile.h"
#include "client_frame/core/DeviceStatus.h"
#include "sensor_client/core/SensorDisplay.h"
#include "sensor_client/core/TMCUDriver.h"
#include "shared/core/Clock.h"

namespace brovik::client::sensor {

// The sensor client's server port and texts, whichever driver it has.
inline ClientProfile SensorProfile() {
    return {QStringLiteral("localhost"), 10020, QStringLiteral("Starte MCU"),
            QStringLiteral("MCU antwortet nicht")};
}

inline constexpr int UpdateInterval = 125; // ms, MCU poll period
// A counter step above this between two polls is a glitch, not inflow; after
// polls the MCU did not answer, this for each of them too (it counted on).
inline constexpr int InJumpLimit = 20;
// Polls without an answer counted at most (a day's).
inline constexpr int MaxUnansweredPolls = 24 * 3600 * 1000 / 125;

// The status of the 125 ms update: shown, not written to the console.
inline const QStringList RoutineStatuses = {QStringLiteral("Update läuft")};

class SensorClient : public ClientHooks {
public:
    SensorClient(Clock& clock, TMCUDriver& driver, SensorDisplay& display);

    bool StartDriver() override;
    // Starts polling, with a first reading at once: the client says READY
    // only with readings to answer.
    void OnStartupStep1() override;
    // MCUDetect. An MCU that was not found at start-up and answers now is
    // polled at once and from then on: the queries are answered from the
    // poll.
    bool DriverCheck() override;
    // Queries are answered from the kept values, and with the query's error
    // reply before the first reading was taken; RESET_IN, ENABLE_IN,
    // DISABLE_IN and RESET_WW_TIME with OK only when the MCU took them,
    // else with the command's error reply. The counting gate (ENABLE_IN,
    // DISABLE_IN) is the client's: the MCU's counter counts every pulse, so
    // that the total (GET_IN_SUM) is all the water that came in, commanded
    // or not, and the counter (GET_IN) what came while counting was on.
    bool ProcessCommand(const MessageFields& fields, ClientLink& link) override;
    QString ReadyStatus() const override { return device_.readyStatus(); }
    // Stops polling, then resets the inflow counter.
    void ShutdownAction() override;
    void CloseDriver() override { driver_.MCUClose(); }

    // One poll of the MCU; ends with the ready status.
    void UpdateTimerTimer();

    qint32 TempValue() const { return tempValue_; }
    qint32 InValue() const { return inValue_; }
    // The MCU's counter as last read.
    qint32 InPrevious() const { return inPrevious_; }
    bool Counting() const { return counting_; }
    qint32 InSum() const { return inSum_; }
    bool WWTasterState() const { return wwTasterState_; }
    qint32 WWTimeValue() const { return wwTimeValue_; }
    // A reading has been taken since the start.
    bool HasReading() const { return hasReading_; }
    const Timer& UpdateTimer() const { return updateTimer_; }

private:
    TMCUDriver& driver_;
    SensorDisplay& display_;
    DeviceStatus device_;
    bool startFailed_ = false; // start-up found no MCU, so no poll runs
    Timer updateTimer_;
    qint32 tempValue_ = 0;
    qint32 inValue_ = 0;
    qint32 inPrevious_ = 0;
    int unansweredPolls_ = 0; // since the last counter reading from the MCU
    qint32 inSum_ = 0;
    bool counting_ = true; // as the MCU after power-up
    bool wwTasterState_ = false;
    qint32 wwTimeValue_ = 0;
    bool hasReading_ = false;
};

} // namespace brovik::client::sensor
