#include "sensor_client/core/SensorClient.h"

#include <QLocale>
#include <algorithm>
#include <limits>

namespace brovik::client::sensor {

QString SensorValueText(SensorLabel label, qint64 value) {
    if (label == SensorLabel::InDiff) {
        return QLocale().toString(static_cast<double>(value), 'f', 2);
    }
    return QString::number(value);
}

namespace {

qint32 AddCapped(qint32 value, qint64 add) {
    return static_cast<qint32>(
        std::min<qint64>(static_cast<qint64>(value) + add, std::numeric_limits<qint32>::max()));
}

} // namespace

SensorClient::SensorClient(Clock& clock, TMCUDriver& driver, SensorDisplay& display)
    : driver_(driver), display_(display), device_(SensorProfile()),
      updateTimer_(clock, [this]() { UpdateTimerTimer(); }) {}

bool SensorClient::StartDriver() {
    driver_.MCUInit();
    startFailed_ = !device_.checked(driver_.MCUDetect());
    return !startFailed_;
}

bool SensorClient::DriverCheck() {
    const bool answers = device_.checked(driver_.MCUDetect());
    if (answers && startFailed_) {
        startFailed_ = false;
        OnStartupStep1();
    }
    return answers;
}

void SensorClient::OnStartupStep1() {
    updateTimer_.setInterval(UpdateInterval);
    updateTimer_.setEnabled(true);
    UpdateTimerTimer();
}

void SensorClient::ShutdownAction() {
    updateTimer_.setEnabled(false);
    driver_.MCUResetIn();
}

void SensorClient::UpdateTimerTimer() {
    display_.StatusMessage(QStringLiteral("Update läuft"));
    tempValue_ = driver_.MCUGetTemp();

    // The MCU's counter counts every pulse of the meter; the counting gate
    // is the client's. The total takes every pulse, the counter (GET_IN)
    // those that came while counting was on.
    const qint32 reading = driver_.MCUGetIn();
    // In 64 bits, so that any two 32-bit readings give their true difference.
    qint64 difference = static_cast<qint64>(reading) - inPrevious_;
    // A reading the MCU did not give is the last one: no step. The MCU
    // counted on meanwhile, so the step after it may be as large as the
    // polls it spans allow (readings 125 ms apart, each up to the limit).
    const bool fresh = driver_.MCUInFresh();
    const qint64 limit = static_cast<qint64>(InJumpLimit) * (1 + unansweredPolls_);
    unansweredPolls_ = fresh ? 0 : std::min(unansweredPolls_ + 1, MaxUnansweredPolls);
    if (!fresh) {
        difference = 0;
    }
    display_.ShowValue(SensorLabel::InDiff, difference);
    if (difference > limit) {
        // A step no meter makes: not believed, and the MCU counts afresh.
        difference = 0;
        device_.commanded(driver_.MCUResetIn());
        inPrevious_ = 0;
    } else if (fresh) {
        inPrevious_ = reading;
    }
    if (difference > 0) {
        // Both only grow; they stop at the largest value a reply can carry.
        inSum_ = AddCapped(inSum_, difference);
        if (counting_) {
            inValue_ = AddCapped(inValue_, difference);
        }
    }

    display_.ShowValue(SensorLabel::Temp, tempValue_);
    display_.ShowValue(SensorLabel::In, inValue_);
    display_.ShowValue(SensorLabel::InSum, inSum_);

    wwTasterState_ = driver_.MCUGetWWState();
    display_.ShowWWTaster(wwTasterState_);

    wwTimeValue_ = driver_.MCUGetWWTime();
    display_.ShowValue(SensorLabel::WWZeit, wwTimeValue_);

    hasReading_ = true;
    display_.StatusMessage(device_.readyStatus());
}

bool SensorClient::ProcessCommand(const MessageFields& fields, ClientLink& link) {
    const QStringView word = fields.at(0);
    // Before the first reading there is no value to give: 0 would read as
    // a temperature of 73 °C.
    const auto value = [&](qint32 v) {
        if (hasReading_) {
            link.ClientSocketWrite(ValueText(word, v).view());
        } else {
            link.ClientSocketWrite(word.toString() + QStringLiteral(";ERROR"));
        }
    };
    // OK only for what the MCU took.
    const auto reply = [&](bool taken) {
        link.ClientSocketWrite(word.toString() + (device_.commanded(taken)
                                                      ? QStringLiteral(";OK")
                                                      : QStringLiteral(";ERROR")));
    };

    if (word == Word("GET_TEMP")) {
        value(tempValue_);
    } else if (word == Word("GET_IN")) {
        value(inValue_);
    } else if (word == Word("GET_IN_SUM")) {
        value(inSum_);
    } else if (word == Word("GET_WW_TIME")) {
        value(wwTimeValue_);
    } else if (word == Word("GET_WW_STATE")) {
        value(wwTasterState_ ? 1 : 0);
    } else if (word == Word("RESET_IN")) {
        inValue_ = 0;
        inPrevious_ = 0;
        reply(driver_.MCUResetIn());
    } else if (word == Word("ENABLE_IN") || word == Word("DISABLE_IN")) {
        // The gate closes here, not at the MCU: its counter goes on counting
        // for the total, and is told to (a counter that an earlier host
        // stopped counts again).
        counting_ = word == Word("ENABLE_IN");
        reply(driver_.MCUEnableIn());
    } else if (word == Word("RESET_WW_TIME")) {
        reply(driver_.MCUResetWWTime());
    } else {
        return false;
    }
    return true;
}

} // namespace brovik::client::sensor
