#include "server/core/ManualPanel.h"

#include "server/core/Befuellung.h"
#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"
#include "shared/core/Convert.h"

namespace brovik::server {

QString AblaufBleibtAnTip() {
    return QStringLiteral("Wasser läuft ohne Befehl zu: Ablaufpumpe bleibt an");
}

QString OhneMesswerteTip() {
    return QStringLiteral("Keine Messwerte vom Sensor-Client: Heizung und Zulauf bleiben aus");
}

QString FuellgrenzeTip() {
    return QStringLiteral("Maximaler Füllstand %1 l erreicht: Zulauf bleibt zu").arg(MaxFuellstand);
}

QString TemperaturgrenzeTip() {
    return QStringLiteral("Maximaltemperatur %1 °C erreicht: Heizung bleibt aus")
        .arg(MaxTemperatur);
}

ManualPanel::ManualPanel(ProcessEnv& env, ProcessFunctions& functions)
    : env_(env), functions_(functions) {}

void ManualPanel::BTN_Man_HeizenBisClick() {
    const OperatorView& view = env_.output.view();
    const double sollwert = StrToFloat(view.inputText(Input::HeizenSollwert));
    functions_.heizregelung.HeizenStart(
        sollwert, view.umwaelzenChecked() ? MitUmwaelzen::Ja : MitUmwaelzen::Nein,
        Uebergabe::Keine);
}

void ManualPanel::BTN_Man_HeizenStopClick() { functions_.heizregelung.HeizenStop(); }

void ManualPanel::BTN_Man_FuellenBisClick() {
    const double liter = StrToFloat(env_.output.view().inputText(Input::FuellenSollwert));
    functions_.befuellung.Fuellen(liter, Uebergabe::Keine);
}

void ManualPanel::BTN_Man_AbpumpenClick() { functions_.befuellung.Ausleeren(0, Uebergabe::Keine); }

void ManualPanel::BTN_Man_ReinigerClick() {
    functions_.dosierung.ReinigerOeffnen(Uebergabe::Keine);
}

void ManualPanel::BTN_Man_RegenerierenClick() {
    functions_.dosierung.Regenerieren(Uebergabe::Keine);
}

void ManualPanel::BTN_Man_KorbwahlClick() {
    const QString text = env_.output.view().inputText(Input::Korb);
    const int position = StrToInt(text);
    // Any other target can never be identified: the diverter would be
    // driven round for minutes before the fault.
    if (position < 1 || position > 4) {
        env_.output.ShowError(QStringLiteral("'%1' ist keine Korbposition (1 bis 4)").arg(text));
        return;
    }
    functions_.weichensteuerung.Korbwahl(position, Uebergabe::Keine);
}

bool ManualPanel::blind(Control control) const {
    const Machine& m = env_.machine;
    const bool switchesOn = (control == Control::Man2Heizung && m.GetHeizung() == 0) ||
                            (control == Control::Man2Zulauf && m.GetZulauf() == 0) ||
                            control == Control::ManHeizenBis || control == Control::ManFuellenBis;
    return switchesOn && !env_.links.mcuSession().Healthy();
}

QString ManualPanel::ueberGrenze(Control control) const {
    const Machine& m = env_.machine;
    if (control == Control::Man2Zulauf && m.GetZulauf() == 0 &&
        ReachesLimit(m.GetFuellstand(), MaxFuellstand)) {
        return FuellgrenzeTip();
    }
    if (control == Control::Man2Zulauf && m.GetZulauf() == 0 && m.FuellstandUnbekannt()) {
        return FuellstandUnbekanntTip();
    }
    if (control == Control::Man2Heizung && m.GetHeizung() == 0 &&
        ReachesLimit(m.GetTemperatur(), MaxTemperatur)) {
        return TemperaturgrenzeTip();
    }
    return {};
}

bool ManualPanel::Click(Control control) {
    Machine& m = env_.machine;
    // Without readings nothing watches heater and valve: they stay off.
    if (blind(control)) {
        env_.output.AddTipEntry(OhneMesswerteTip());
        return true;
    }
    // At a limit they stay off too: the supervision would switch them off
    // again only on its next tick, and each click would let a little more
    // water in, or heat a little more.
    if (const QString tip = ueberGrenze(control); !tip.isEmpty()) {
        env_.output.AddTipEntry(tip);
        return true;
    }
    // Against water that nobody commands the drain pump stays on.
    if (control == Control::Man2Ablauf && m.AblaufAlarmGehalten()) {
        env_.output.AddTipEntry(AblaufBleibtAnTip());
        return true;
    }
    // The lower block: one output each, switched to its other state.
    struct Toggle {
        Control control;
        void (Machine::*set)(quint8);
        quint8 (Machine::*get)() const;
    };
    static const Toggle toggles[] = {
        {Control::Man2Umwaelzen, &Machine::SetUmwaelzen, &Machine::GetUmwaelzen},
        {Control::Man2Korbwahl, &Machine::SetWasserweiche, &Machine::GetWasserweiche},
        {Control::Man2Reiniger, &Machine::SetReiniger, &Machine::GetReiniger},
        {Control::Man2Regenerieren, &Machine::SetRegenerieren, &Machine::GetRegenerieren},
        {Control::Man2Heizung, &Machine::SetHeizung, &Machine::GetHeizung},
        {Control::Man2Zulauf, &Machine::SetZulauf, &Machine::GetZulauf},
        {Control::Man2Ablauf, &Machine::SetAblauf, &Machine::GetAblauf},
    };
    // A valve opened by hand is counted: the fill level, whose limit closes
    // the valve, grows only while the meter's gate is open, and the end of
    // a fill closes it.
    if (control == Control::Man2Zulauf && m.GetZulauf() == 0 && !m.GetCounterEnabled()) {
        m.EnableIn();
    }
    for (const Toggle& t : toggles) {
        if (control == t.control) {
            (m.*t.set)((m.*t.get)() ^ 1);
            return true;
        }
    }
    static const std::pair<Control, void (ManualPanel::*)()> functions[] = {
        {Control::ManHeizenBis, &ManualPanel::BTN_Man_HeizenBisClick},
        {Control::ManHeizenStop, &ManualPanel::BTN_Man_HeizenStopClick},
        {Control::ManFuellenBis, &ManualPanel::BTN_Man_FuellenBisClick},
        {Control::ManAbpumpen, &ManualPanel::BTN_Man_AbpumpenClick},
        {Control::ManReiniger, &ManualPanel::BTN_Man_ReinigerClick},
        {Control::ManRegenerieren, &ManualPanel::BTN_Man_RegenerierenClick},
        {Control::ManKorbwahl, &ManualPanel::BTN_Man_KorbwahlClick},
    };
    for (const auto& [c, handler] : functions) {
        if (control == c) {
            try {
                (this->*handler)();
            } catch (const ConvertError& e) {
                env_.output.ShowError(e.text());
            }
            return true;
        }
    }
    return false;
}

} // namespace brovik::server
