#pragma once

// What a machine publishes (docs/mqtt.md), read from a topic and its
// payload. Everything a peer sends is checked here, once: the topic's shape,
// the machine id, the payload's size, that it is JSON of the expected form,
// and each known field's type. A message that fails is rejected with the
// reason in the operator's words; nothing else in the fleet sees it.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace brovik::fleet {

// Bounds on what a peer may send.
inline constexpr qsizetype MaxPayload = 64 * 1024;
inline constexpr qsizetype MaxMachineId = 64;

struct FleetMessage {
    enum class Kind { Availability, State, Run, Fault, Rejected };
    Kind kind = Kind::Rejected;
    QString machineId;  // from the topic; empty when the topic has none
    QString why;        // Rejected: why, in German
    QJsonObject json;   // State, Run, Fault: the payload
    bool online = false; // Availability
    qint64 timeMs = 0;  // State, Fault: its time; Run: its start
    qint64 runId = 0;   // Run
    bool latched = false; // Fault: latched (else reset)
};

// Letters, digits, - and _, 1 to 64 of them.
bool ValidMachineId(const QString& id);

FleetMessage ParseFleetMessage(const QByteArray& topic, const QByteArray& payload);

// "2026-01-05T06:00:05.000Z" (also without milliseconds, or with an offset);
// nullopt-like -1 when it is no such time.
qint64 ParseTime(const QString& text);

// The fields of a run in the order of the contract; a run's CSV has these
// columns first, then any others a run carried, by name.
const QStringList& RunFields();

} // namespace brovik::fleet
