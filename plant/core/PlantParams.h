#pragma once

// The rates and sizes of the simulated machine. The defaults make the wash
// program "Normal 65°C" take about the 90 minutes its description gives.

#include <array>

namespace brovik::plant {

struct PlantParams {
    // Water.
    double inflowLitresPerSecond = 0.1; // through the open inflow valve
    double drainLitresPerSecond = 0.3;  // through the drain pump, down to empty
    double pulsesPerLitre = 136.7;      // of the inflow meter
    double meterOverrunLitres = 0.02;   // the meter turns on this much after the valve closes
    double leakLitresPerSecond = 0.01;  // through a leaking valve
    // Heat: one temperature for the water, the machine and its load.
    double heaterWatts = 2000.0;
    double machineJoulesPerKelvin = 30000.0; // machine and load, without water
    double waterJoulesPerLitreKelvin = 4186.0;
    double lossWattsPerKelvin = 30.0; // to the ambient air
    double ambientCelsius = 20.0;
    double inflowCelsius = 15.0;
    double boilingCelsius = 100.0;
    // Diverter: travel time to position 1, 2, 3, 4, in ms.
    std::array<int, 4> travelMs{3650, 690, 2810, 1280};
    int diverterStart = 1; // the position it stands in at power-on
    // Raw temperature readings vary by up to this many counts (0: none).
    int readingNoise = 0;
    // A drifting probe reads this much colder every minute.
    double driftKelvinPerMinute = 3.0;
};

} // namespace brovik::plant
