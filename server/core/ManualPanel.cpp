#include "server/core/ManualPanel.h"

#include "shared/core/Convert.h"

namespace brovik::server {

ManualPanel::ManualPanel(ProcessEnv& env, ProcessFunctions& functions)
    : env_(env), functions_(functions) {}

void ManualPanel::BTN_Man_HeizenBisClick() {
    const OperatorView& view = env_.output.view();
    const double sollwert = StrToFloat(view.controlText(control::EditHeizenSollwert));
    functions_.heating.HeizenStart(view.controlChecked(control::CheckUmwaelzen), false, sollwert);
}

void ManualPanel::BTN_Man_HeizenStopClick() { functions_.heating.HeizenStop(); }

void ManualPanel::BTN_Man_FuellenBisClick() {
    const double liter = StrToFloat(env_.output.view().controlText(control::EditFuellenSollwert));
    functions_.filling.Fuellen(false, liter);
}

void ManualPanel::BTN_Man_AbpumpenClick() { functions_.filling.Ausleeren(0, false); }

void ManualPanel::BTN_Man_ReinigerClick() { functions_.dosing.ReinigerOeffnen(false); }

void ManualPanel::BTN_Man_RegenerierenClick() { functions_.dosing.Regenerieren(false); }

void ManualPanel::BTN_Man_KorbwahlClick() {
    const QString text = env_.output.view().controlText(control::EditKorb);
    const int position = StrToInt(text);
    // Any other target can never be identified: the diverter would be
    // driven round for minutes before the fault.
    if (position < 1 || position > 4) {
        env_.output.ShowError(QStringLiteral("'%1' is not a diverter position (1 to 4)").arg(text));
        return;
    }
    functions_.diverter.Korbwahl(position, false);
}

bool ManualPanel::Click(const QString& control) {
    Machine& m = env_.machine;
    // The lower block: one output each, switched to its other state.
    struct Toggle {
        const char* name;
        void (Machine::*set)(quint8);
        quint8 (Machine::*get)() const;
    };
    const Toggle toggles[] = {
        {"BTN_Man2_Umwaelzen", &Machine::SetUmwaelzen, &Machine::GetUmwaelzen},
        {"BTN_Man2_Korbwahl", &Machine::SetWasserweiche, &Machine::GetWasserweiche},
        {"BTN_Man2_Reiniger", &Machine::SetReiniger, &Machine::GetReiniger},
        {"BTN_Man2_Regenerieren", &Machine::SetRegenerieren, &Machine::GetRegenerieren},
        {"BTN_Man2_Heizung", &Machine::SetHeizung, &Machine::GetHeizung},
        {"BTN_Man2_Zulauf", &Machine::SetZulauf, &Machine::GetZulauf},
        {"BTN_Man2_Ablauf", &Machine::SetAblauf, &Machine::GetAblauf},
    };
    for (const Toggle& t : toggles) {
        if (control == QLatin1String(t.name)) {
            (m.*t.set)((m.*t.get)() ^ 1);
            return true;
        }
    }
    const std::pair<const char*, void (ManualPanel::*)()> functions[] = {
        {"BTN_Man_HeizenBis", &ManualPanel::BTN_Man_HeizenBisClick},
        {"BTN_Man_HeizenStop", &ManualPanel::BTN_Man_HeizenStopClick},
        {"BTN_Man_FuellenBis", &ManualPanel::BTN_Man_FuellenBisClick},
        {"BTN_Man_Abpumpen", &ManualPanel::BTN_Man_AbpumpenClick},
        {"BTN_Man_Reiniger", &ManualPanel::BTN_Man_ReinigerClick},
        {"BTN_Man_Regenerieren", &ManualPanel::BTN_Man_RegenerierenClick},
        {"BTN_Man_Korbwahl", &ManualPanel::BTN_Man_KorbwahlClick},
    };
    for (const auto& [name, handler] : functions) {
        if (control == QLatin1String(name)) {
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
