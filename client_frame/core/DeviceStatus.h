#pragma once

// Whether a client's device answers, and the status text that says so: a
// client shows "Bereit" only while it does. Until the start-up has detected
// the device the status stays the start-up's ("Starte MCU"). A failed
// detection or check, or a command its device did not take, makes it the
// client's not-detected text ("Relaisboard nicht erkannt", "MCU antwortet
// nicht") until a check finds the whole device answering again; one command
// that went through does not prove that.

#include "client_frame/core/ClientProfile.h"

#include <QString>

namespace brovik::client {

class DeviceStatus {
public:
    explicit DeviceStatus(const ClientProfile& profile)
        : startingText_(profile.startingText), missingText_(profile.notDetectedText) {}

    // A detection or check of the whole device; returns its result.
    bool checked(bool answers) {
        state_ = answers ? State::Answers : State::Missing;
        return answers;
    }
    // A command for the device; returns whether the device took it.
    bool commanded(bool taken) {
        if (!taken) {
            state_ = State::Missing;
        }
        return taken;
    }

    bool answers() const { return state_ == State::Answers; }
    QString readyStatus() const {
        switch (state_) {
        case State::Answers:
            return QStringLiteral("Bereit");
        case State::Missing:
            return missingText_;
        case State::NotYetDetected:
            break;
        }
        return startingText_;
    }

private:
    enum class State { NotYetDetected, Answers, Missing };

    QString startingText_;
    QString missingText_;
    State state_ = State::NotYetDetected;
};

} // namespace brovik::client
