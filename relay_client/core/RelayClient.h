#pragma once

// The relay client's part of the frame: starting and closing the relay board
// driver and the relay link's command table.

#include "client_frame/core/ClientHooks.h"
#include "client_frame/core/ClientProfile.h"
#include "client_frame/core/DeviceStatus.h"
#include "relay_client/core/TRelaisboardDriver.h"

namespace brovik::client::relay {

// The relay client's server port and texts, whichever driver it has.
inline ClientProfile RelayProfile() {
    return {QStringLiteral("localhost"), 10021, QStringLiteral("Starte Relaisboard"),
            QStringLiteral("Relaisboard nicht erkannt")};
}

// The status of the check behind every "CHECK": shown, not written to the
// console, where it would only repeat.
inline const QStringList RoutineStatuses = {QStringLiteral("NOP-Test")};

class RelayClient : public ClientHooks {
public:
    explicit RelayClient(TRelaisboardDriver& driver) : driver_(driver), device_(RelayProfile()) {}

    bool StartDriver() override;
    bool DriverCheck() override { return device_.checked(driver_.BoardNopTest()); }
    // SET_RELAIS, SET_RELAIS_DUMMY, RESUME_DUMMY, ZEROBYTE. Missing fields, a
    // board outside 1-2 or a relay outside 1-8 are answered with the
    // command's error reply and touch nothing. A command the board did not
    // take (for a staged change: a board that is not there) is answered
    // with the error reply too.
    bool ProcessCommand(const MessageFields& fields, ClientLink& link) override;
    QString ReadyStatus() const override { return device_.readyStatus(); }
    // Every relay off: board 1, then board 2.
    void ShutdownAction() override;
    void CloseDriver() override { driver_.BoardClose(); }

private:
    void SetRelais(const MessageFields& fields, ClientLink& link, bool dummy);
    void BoardCommand(const MessageFields& fields, ClientLink& link, bool resume);

    TRelaisboardDriver& driver_;
    DeviceStatus device_;
};

} // namespace brovik::client::relay
