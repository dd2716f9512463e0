#pragma once

// Sensor side of the machine model: the MCU's raw readings, their conversion
// into degrees and litres, the accumulated fill level, and the commands for
// the MCU's inflow counter and diverter timer.

#include "shared/core/Clock.h"

#include <QString>
#include <QtGlobal>
#include <functional>

namespace brovik::server {

// What the temperature readings say of the probe itself.
enum class Fuehlerfehler {
    Keiner,
    Unterbrechung, // at the cold end, got there as no water does
    Kurzschluss,   // at the hot end, got there as no water does
    Sprung,        // a change between two readings that no water makes
};

class MachineSensors {
public:
    using Send = std::function<void(const QString& message)>;

    static constexpr double PulsesPerLiter = 136.7;

    // The ends of the MCU's 10-bit converter: an open probe reads the cold
    // end (9.96 °C), a shorted one the hot end (73.28 °C).
    static constexpr qint32 TempRawKurzschluss = 0;
    static constexpr qint32 TempRawUnterbrechung = 1023;
    // The most the reading may change between two readings: TempRateMax per
    // second between them, never less than TempSprungMin. The fastest
    // change of the water is a fill of 5 °C water at 0.15 l/s into an empty
    // machine at 73 °C of 24 kJ/K: 1.8 K/s. The floor covers the probe's
    // noise (two counts, 0.16 K each at the cold end) and a reading up to a
    // client update (125 ms) older than its reply.
    static constexpr double TempAenderungMax = 4.0; // K/s
    static constexpr double TempSprungMin = 2.0; // K

    // sendMCU: the sensor link's write routine; clock: when readings come.
    MachineSensors(Clock& clock, Send sendMCU);

    // Reply entry points, fed by the sensor link with the reply's value.
    void UpdateTemp(qint32 raw);
    void UpdateIn(qint32 raw);
    void UpdateInSum(qint32 raw);
    void UpdateWWTime(qint32 value);
    void UpdateWWState(qint32 value);

    double GetTemperatur() const { return Temperatur; }
    double GetZulaufLiter() const { return ZulaufLiter; }
    double GetVerbrauchLiter() const { return VerbrauchLiter; }
    double GetFuellstand() const { return Fuellstand; }
    // The water surely in the machine: counted in since the drain pump last
    // ran. The fill level above counts up to the next complete pump-out and
    // so may hold water that a pump-out cut short, or the drain pump
    // switched by hand, has taken out already.
    double GetFuellstandSicher() const { return FuellstandSicher; }
    // Water may have come that nobody counted (the readings went while the
    // inflow valve was open, a sensor client started anew counts from
    // nothing): the fill level is too low by an unknown amount until the
    // next complete pump-out.
    bool FuellstandUnbekannt() const { return FuellstandUnbekannt_; }
    void WasserUngezaehlt() { FuellstandUnbekannt_ = true; }
    qint32 GetInRaw() const { return InRaw; }
    qint32 GetInSumRaw() const { return InSumRaw; }
    qint32 GetTempRaw() const { return TempRaw; }
    bool GetWWState() const { return WWState; }
    qint32 GetWWTime() const { return WWTime; }
    bool GetCounterEnabled() const { return CounterEnabled; }
    // The probe as its readings show it. A reading at an end of the range
    // that the water could have reached (5 °C water reads the cold end) is
    // believed; an end reached by a change no water makes is the probe's
    // fault for as long as the reading stays there; a jump elsewhere stays
    // until the fault is reset. The first reading is not judged.
    Fuehlerfehler GetFuehlerfehler() const { return Fuehlerfehler_; }

    // Display texts: two decimals, grouping, the default locale's separators.
    QString GetTemperaturText() const;
    QString GetZulaufText() const;
    QString GetVerbrauchText() const;
    QString GetFuellstandText() const;

    void ResetFuellstand();
    // The drain pump was switched.
    void AblaufGeschaltet(bool on);
    void ZulaufGeschaltet(bool on);
    // The inflow valve was open while the drain pump ran, since the pump
    // last went on: a pump-out then need not have emptied the machine.
    bool ZulaufBeimAbpumpen() const { return ZulaufBeimAbpumpen_; }
    void ResetIn();
    void EnableIn();
    void DisableIn();
    void ResetWWTime();
    // The operator resets the fault: a jump is forgotten, a reading still at
    // an end of the range is not.
    void FuehlerfehlerQuittieren();
    // The fault is latched: from now on a reading back in range may end it.
    void FuehlerfehlerGemeldet();
    // The reading at the cold end is not believed (the heater heated for
    // long enough to lift any water off it): an open probe, for as long as
    // it stays there.
    void KaltesEndeNichtGlaubhaft();

    // The temperature curve: low counts are hot. Defined for every 32-bit
    // value; a power term beyond the floating-point range counts as infinite.
    static double TemperatureFromRaw(qint32 raw);

private:
    void judgeProbe(double before, qint64 now);

    Clock& clock_;
    Send sendMCU_;

    qint32 TempRaw = 0;
    double Temperatur = 0.0;
    qint32 InRaw = 0;
    double ZulaufLiter = 0.0;
    qint32 InSumRaw = 0;
    double VerbrauchLiter = 0.0;
    double Fuellstand = 0.0;
    double FuellstandSicher = 0.0;
    bool FuellstandUnbekannt_ = false;
    bool AblaufLaeuft = false;
    bool ZulaufOffen = false;
    bool ZulaufBeimAbpumpen_ = false;
    bool WWState = false;
    qint32 WWTime = 0;
    bool CounterEnabled = true; // counts as enabled until the first command
    Fuehlerfehler Fuehlerfehler_ = Fuehlerfehler::Keiner;
    bool gemeldet_ = true; // the fault found last has been latched
    qint64 tempSeit_ = -1; // when the last reading came (ms); -1: none yet
};

// "Temperaturfühler defekt (Unterbrechung)", ... for a fault of the probe.
QString FuehlerfehlerTip(Fuehlerfehler fehler);

// A number as the console shows it: fixed point, two decimals, grouping.
QString FormatValue(double value);

} // namespace brovik::server
