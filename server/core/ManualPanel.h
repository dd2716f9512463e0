#pragma once

// The manual control panel: the upper block starts process functions with
// the values typed in (never handing back to the wash program), the lower
// block toggles outputs through the machine model and its interlocks.
// Whether the operator may use it is decided by the controls' enabled state
// (the supervision's release and lock); heater and valve are not switched
// on, by hand or by a function, while the sensor client gives no readings.

#include "server/core/ConsoleState.h"
#include "server/core/ProcessEnv.h"
#include "server/core/ProcessFunctions.h"

namespace brovik::server {

class ManualPanel {
public:
    ManualPanel(ProcessEnv& env, ProcessFunctions& functions);

    // The click handler of one of the panel's buttons; false for any other.
    // A typed number that does not convert is shown through the error
    // display, and nothing is called.
    bool Click(Control control);

    void BTN_Man_HeizenBisClick();
    void BTN_Man_HeizenStopClick();
    void BTN_Man_FuellenBisClick();
    void BTN_Man_AbpumpenClick();
    void BTN_Man_ReinigerClick();
    void BTN_Man_RegenerierenClick();
    void BTN_Man_KorbwahlClick();

private:
    // The click would switch heater or valve on without readings.
    bool blind(Control control) const;
    // The click would switch the valve on at the fill limit, or the heater
    // at the temperature limit: the tip that says why, else none.
    QString ueberGrenze(Control control) const;

    ProcessEnv& env_;
    ProcessFunctions& functions_;
};

// "Keine Messwerte vom Sensor-Client: Heizung und Zulauf bleiben aus"
QString OhneMesswerteTip();
// "Wasser läuft ohne Befehl zu: Ablaufpumpe bleibt an"
QString AblaufBleibtAnTip();
// "Maximaler Füllstand 7 l erreicht: Zulauf bleibt zu"
QString FuellgrenzeTip();
// "Maximaltemperatur 73 °C erreicht: Heizung bleibt aus"
QString TemperaturgrenzeTip();

} // namespace brovik::server
