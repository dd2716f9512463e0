#include "server/core/MachineSensors.h"

#include "shared/core/Wrapping.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace brovik::server {

namespace {

// base raised to an integer power by binary exponentiation: at most 32
// squarings, whatever the exponent. Stops once the value is infinite.
long double IntPower(long double base, qint32 exponent) {
    // The magnitude through unsigned arithmetic, so that the most negative
    // exponent has one too.
    quint32 n = exponent < 0 ? 0u - static_cast<quint32>(exponent) : static_cast<quint32>(exponent);
    long double result = 1.0L;
    long double factor = base;
    while (n != 0) {
        if (n & 1u) {
            result *= factor;
            if (std::isinf(result)) {
                break;
            }
        }
        n >>= 1;
        if (n != 0) {
            factor *= factor;
            if (std::isinf(factor)) {
                result = factor; // every further factor is infinite as well
                break;
            }
        }
    }
    return exponent < 0 ? 1.0L / result : result;
}

} // namespace

QString FormatValue(double value) {
    QString text = QLocale().toString(value, 'f', 2);
    // A tiny negative value would read "-0,00".
    if (value < 0 && value > -0.005) {
        text = QLocale().toString(0.0, 'f', 2);
    }
    return text;
}

QString FuehlerfehlerTip(Fuehlerfehler fehler) {
    switch (fehler) {
    case Fuehlerfehler::Unterbrechung:
        return QStringLiteral("Temperaturfühler defekt (Unterbrechung)");
    case Fuehlerfehler::Kurzschluss:
        return QStringLiteral("Temperaturfühler defekt (Kurzschluss)");
    case Fuehlerfehler::Sprung:
        return QStringLiteral("Temperaturfühler defekt (Messwert springt)");
    case Fuehlerfehler::Keiner:
        break;
    }
    return {};
}

MachineSensors::MachineSensors(Clock& clock, Send sendMCU)
    : clock_(clock), sendMCU_(std::move(sendMCU)) {}

double MachineSensors::TemperatureFromRaw(qint32 raw) {
    const long double p = IntPower(1.00314L, raw);
    return static_cast<double>(20203.5522L / (p + 74.92836L) - 192.80725L);
}

void MachineSensors::UpdateTemp(qint32 raw) {
    const double before = Temperatur;
    TempRaw = raw;
    Temperatur = TemperatureFromRaw(raw);
    judgeProbe(before, clock_.now());
}

void MachineSensors::judgeProbe(double before, qint64 now) {
    const bool kalt = TempRaw >= TempRawUnterbrechung;
    const bool heiss = TempRaw <= TempRawKurzschluss;
    // After a long gap the bound grows past the whole range: a reading after
    // the link was down is judged as mildly as it must be.
    const double erlaubt = std::max(TempSprungMin, TempAenderungMax * (now - tempSeit_) / 1000.0);
    const bool sprung = tempSeit_ >= 0 && std::abs(Temperatur - before) > erlaubt;
    tempSeit_ = now;
    if (sprung) {
        Fuehlerfehler_ = kalt    ? Fuehlerfehler::Unterbrechung
                         : heiss ? Fuehlerfehler::Kurzschluss
                                 : Fuehlerfehler::Sprung;
        gemeldet_ = false;
    } else if (gemeldet_ && ((Fuehlerfehler_ == Fuehlerfehler::Unterbrechung && !kalt) ||
                             (Fuehlerfehler_ == Fuehlerfehler::Kurzschluss && !heiss))) {
        // Back in range as water gets there; not before the fault was
        // latched once (a loose contact that flickers off the end).
        Fuehlerfehler_ = Fuehlerfehler::Keiner;
    }
}

void MachineSensors::FuehlerfehlerGemeldet() { gemeldet_ = true; }

void MachineSensors::FuehlerfehlerQuittieren() {
    // A jump that was not latched yet (it came just before the reset) stays
    // until it has been.
    if (Fuehlerfehler_ == Fuehlerfehler::Sprung && gemeldet_) {
        Fuehlerfehler_ = Fuehlerfehler::Keiner;
    }
}

void MachineSensors::KaltesEndeNichtGlaubhaft() {
    if (tempSeit_ >= 0 && TempRaw >= TempRawUnterbrechung) {
        Fuehlerfehler_ = Fuehlerfehler::Unterbrechung;
    }
}

void MachineSensors::UpdateIn(qint32 raw) {
    const double d = WrappingDifference(raw, InRaw) / PulsesPerLiter;
    if (d >= 0) {
        Fuellstand += d;
        if (!AblaufLaeuft) {
            FuellstandSicher += d;
        }
    }
    InRaw = raw; // the baseline moves also after a decrease
    ZulaufLiter = raw / PulsesPerLiter;
}

void MachineSensors::UpdateInSum(qint32 raw) {
    InSumRaw = raw;
    VerbrauchLiter = raw / PulsesPerLiter;
}

void MachineSensors::UpdateWWTime(qint32 value) { WWTime = WrappingProduct(value, 10); }

void MachineSensors::UpdateWWState(qint32 value) { WWState = value == 1; }

QString MachineSensors::GetTemperaturText() const {
    return FormatValue(Temperatur) + QStringLiteral(" °C");
}

QString MachineSensors::GetZulaufText() const {
    return FormatValue(ZulaufLiter) + QStringLiteral(" l");
}

QString MachineSensors::GetVerbrauchText() const {
    return FormatValue(VerbrauchLiter) + QStringLiteral(" l");
}

QString MachineSensors::GetFuellstandText() const {
    return FormatValue(Fuellstand) + QStringLiteral(" l");
}

void MachineSensors::ResetFuellstand() {
    Fuellstand = 0.0;
    FuellstandSicher = 0.0;
    FuellstandUnbekannt_ = false;
}

void MachineSensors::ZulaufGeschaltet(bool on) {
    ZulaufOffen = on;
    ZulaufBeimAbpumpen_ = ZulaufBeimAbpumpen_ || (on && AblaufLaeuft);
}

void MachineSensors::AblaufGeschaltet(bool on) {
    if (on && !AblaufLaeuft) {
        ZulaufBeimAbpumpen_ = ZulaufOffen;
    }
    AblaufLaeuft = on;
    FuellstandSicher = 0.0;
}

void MachineSensors::ResetIn() {
    InRaw = 0;
    ZulaufLiter = 0.0;
    sendMCU_(QStringLiteral("RESET_IN"));
}

void MachineSensors::EnableIn() {
    sendMCU_(QStringLiteral("ENABLE_IN"));
    CounterEnabled = true;
}

void MachineSensors::DisableIn() {
    sendMCU_(QStringLiteral("DISABLE_IN"));
    CounterEnabled = false;
}

void MachineSensors::ResetWWTime() { sendMCU_(QStringLiteral("RESET_WW_TIME")); }

} // namespace brovik::server
