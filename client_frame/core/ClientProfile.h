#pragma once

// Compiled-in settings of one client program.

#include <QString>
#include <QtGlobal>

namespace brovik::client {

inline constexpr int StartupInterval = 1000; // ms, one start-up step per tick
inline constexpr int ShutdownDelay = 1000;   // ms, blocking pause inside Shutdown
inline constexpr int BalloonTimeout = 1000;  // ms, display time of every balloon

struct ClientProfile {
    QString serverHost; // shown in "Verbunden mit <host>:<port>"
    quint16 serverPort = 0;
    QString startingText;    // status while the driver starts
    QString notDetectedText; // status and error balloon when detect fails
    // Hardware builds: the device's serial port unless the user sets another.
    QString defaultPort{};
};

} // namespace brovik::client
