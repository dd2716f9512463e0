#include "server/core/Console.h"

#include "server/core/ServerConstants.h"
#include "server/core/ServerLinks.h"

#include <algorithm>
#include <cmath>

namespace brovik::server {

Console::Console(ProcessEnv& env, ProcessFunctions& functions, Programm& programm)
    : env_(env), functions_(functions), programm_(programm) {}

int Console::BarPosition(double value, int minimum, int maximum) {
    // Held within the range before it becomes an integer, so that any
    // value (an infinite one too) has a position.
    const double rounded = std::nearbyint(std::clamp(value, double(minimum), double(maximum)));
    return std::isnan(rounded) ? minimum : static_cast<int>(rounded);
}

void Console::GUIUpdate() {
    OperatorView& view = env_.output.view();
    const Machine& m = env_.machine;
    const ServerLinks& links = env_.links;
    const Heating& heating = functions_.heating;

    view.setControlText(QStringLiteral("LBL_Temp_Ist"), m.GetTemperaturText());
    view.setControlText(QStringLiteral("LBL_Zulauf_Ist"), m.GetZulaufText());
    view.setControlText(QStringLiteral("LBL_Verbrauch"), m.GetVerbrauchText());
    view.setControlText(QStringLiteral("LBL_Fuellstand"), m.GetFuellstandText());

    view.setProgressValue(control::ProgressBarFuellstand,
                          BarPosition(m.GetFuellstand(), 0, MaxFuellstand));
    view.setProgressValue(control::ProgressBarTemperatur,
                          BarPosition(m.GetTemperatur(), MinTemperatur, MaxTemperatur));

    const std::pair<const char*, bool> panels[] = {
        {"PNL_MCU", links.MCUReady()},
        {"PNL_REL", links.RELReady()},
        {"PNL_OK", env_.latch.SystemOK},
        {"PNL_Luefter", m.GetLuefter() != 0},
        {"PNL_Alarm", m.GetAlarm() != 0},
        {"PNL_Umwaelzen", m.GetUmwaelzen() != 0},
        {"PNL_Motoranlauf", m.GetMotoranlauf() != 0},
        {"PNL_Wasserweiche", m.GetWasserweiche() != 0},
        {"PNL_Reiniger", m.GetReiniger() != 0},
        {"PNL_Heizung", m.GetHeizung() != 0},
        {"PNL_Zulauf", m.GetZulauf() != 0},
        {"PNL_Ablauf", m.GetAblauf() != 0},
        {"PNL_Regenerieren", m.GetRegenerieren() != 0},
        {"PNL_ReinigerOffen", functions_.dosing.ReinigerOffen()},
        {"PNL_HeizenLaeuft", heating.HeizenTimer.enabled()},
        {"PNL_HeizenSolltErr", heating.SollwertErreicht() && heating.HeizenTimer.enabled()},
        {"PNL_Korbwahl", functions_.diverter.WasserweicheTimer.enabled()},
    };
    for (const auto& [name, on] : panels) {
        view.setPanel(QString::fromLatin1(name), on);
    }

    view.setControlText(QStringLiteral("LBL_Temp_Soll"),
                        FormatValue(heating.HeizenSollwert()) + QStringLiteral(" °C"));
    view.setControlText(QStringLiteral("LBL_Zulauf_Soll"),
                        FormatValue(functions_.filling.FuellenSollmenge()) + QStringLiteral(" l"));

    view.setPanel(QStringLiteral("PNL_WWTaster"), m.GetWWState());
    view.setPanel(QStringLiteral("PNL_EN_IN"), m.GetCounterEnabled());

    view.setControlText(QStringLiteral("LBL_Temp"), QString::number(m.GetTempRaw()));
    view.setControlText(QStringLiteral("LBL_In"), QString::number(m.GetInRaw()));
    view.setControlText(QStringLiteral("LBL_In_Sum"), QString::number(m.GetInSumRaw()));
    view.setControlText(QStringLiteral("LBL_WW_Zeit"), QString::number(m.GetWWTime()));

    // A position not yet known leaves the panels as they are.
    const int position = functions_.diverter.WWPosition();
    if (position >= 1 && position <= 4) {
        const char* positionPanels[] = {"PNL_WWSyn", "PNL_WWOK", "PNL_WWOK_G", "PNL_WWUK"};
        for (int p = 1; p <= 4; ++p) {
            view.setPanel(QString::fromLatin1(positionPanels[p - 1]), p == position);
        }
    }

    const bool running = programm_.ProgrammRunning();
    const bool ok = env_.latch.SystemOK;
    view.setControlEnabled(control::ProgrammStart, !ok || !running);
    view.setControlEnabled(control::ProgrammStop, ok && running);
}

} // namespace brovik::server
