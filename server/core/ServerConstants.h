#pragma once

// Compiled-in configuration of the server: ports, intervals, limits and the
// client programs of each mode. Nothing is read from files or the command
// line.

#include "shared/core/Version.h"

#include <QString>

namespace brovik::server {

inline constexpr int MCUPort = 10020;
inline constexpr int RELPort = 10021;

inline constexpr int ShutdownDelay = 1000;    // ms
inline constexpr int StartupInterval = 1000;  // ms
inline constexpr int GUIUpdateInterval = 250; // ms
inline constexpr int CheckInterval = 2000;    // ms

inline constexpr int MCUIntervalNormal = 2000; // ms
inline constexpr int MCUIntervalManual = 500;  // ms
inline constexpr int MCUIntervalHeizen = 250;  // ms
inline constexpr int MCUIntervalFuellen = 125; // ms

inline constexpr int MaxFuellstand = 7;  // litres
inline constexpr int MaxTemperatur = 73; // °C
inline constexpr int MinTemperatur = 11; // °C

// A value at or beyond a limit. Written as "not below", so that a value that
// is no number counts as beyond.
constexpr bool ReachesLimit(double value, int limit) { return !(value < limit); }

// The client programs, started from the server's own folder by file name.
struct ClientPrograms {
    QString sensorClient;
    QString relayClient;
};

inline ClientPrograms ClientProgramsFor(bool testMode) {
    if (testMode) {
        return {QStringLiteral("TarvoSim"), QStringLiteral("QuintSim")};
    }
    return {QStringLiteral("Tarvo"), QStringLiteral("Quint")};
}

} // namespace brovik::server
