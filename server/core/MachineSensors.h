#pragma once

// Sensor side of the machine model: the MCU's raw readings, their conversion
// into degrees and litres, the accumulated fill level, and the commands for
// the MCU's inflow counter and diverter timer.

#include <QString>
#include <QtGlobal>
#include <functional>

namespace brovik::server {

class MachineSensors {
public:
    using Send = std::function<void(const QString& message)>;

    static constexpr double PulsesPerLiter = 136.7;

    // sendMCU: the sensor link's write routine.
    explicit MachineSensors(Send sendMCU);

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
    qint32 GetInRaw() const { return InRaw; }
    qint32 GetInSumRaw() const { return InSumRaw; }
    qint32 GetTempRaw() const { return TempRaw; }
    bool GetWWState() const { return WWState; }
    qint32 GetWWTime() const { return WWTime; }
    bool GetCounterEnabled() const { return CounterEnabled; }

    // Display texts: two decimals, grouping, the default locale's separators.
    QString GetTemperaturText() const;
    QString GetZulaufText() const;
    QString GetVerbrauchText() const;
    QString GetFuellstandText() const;

    void ResetFuellstand();
    // The drain pump was switched.
    void AblaufGeschaltet(bool on);
    void ResetIn();
    void EnableIn();
    void DisableIn();
    void ResetWWTime();

    // The temperature curve: low counts are hot. Defined for every 32-bit
    // value; a power term beyond the floating-point range counts as infinite.
    static double TemperatureFromRaw(qint32 raw);

private:
    Send sendMCU_;

    qint32 TempRaw = 0;
    double Temperatur = 0.0;
    qint32 InRaw = 0;
    double ZulaufLiter = 0.0;
    qint32 InSumRaw = 0;
    double VerbrauchLiter = 0.0;
    double Fuellstand = 0.0;
    double FuellstandSicher = 0.0;
    bool AblaufLaeuft = false;
    bool WWState = false;
    qint32 WWTime = 0;
    bool CounterEnabled = true; // counts as enabled until the first command
};

// A number as the console shows it: fixed point, two decimals, grouping.
QString FormatValue(double value);

} // namespace brovik::server
