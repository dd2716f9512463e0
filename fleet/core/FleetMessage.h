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
#include <optional>

namespace brovik::fleet {

// Bounds on what a peer may send.
inline constexpr qsizetype MaxPayload = 64 * 1024;
inline constexpr qsizetype MaxMachineId = 64;

// A removal checkpoint of a machine's record: the chain entry right before
// a run, when the record removed old runs by its retention.
struct RunCheckpoint {
    QString seal;
    QString prevSeal;      // the seal of the run before the checkpoint
    qint64 removed = 0;    // runs removed in total so far
    qint64 throughRun = 0; // runs with ids up to this were removed
    QString throughSeal;   // the seal of run throughRun
};

struct FleetMessage {
    // Ack: the fleet's own acknowledgement, seen again through its
    // subscription; nothing to take.
    enum class Kind { Availability, State, Run, Fault, Ack, Rejected };
    Kind kind = Kind::Rejected;
    QString machineId;  // from the topic; empty when the topic has none
    QString why;        // Rejected: why, in German
    QJsonObject json;   // State, Run, Fault: the payload
    bool online = false; // Availability
    qint64 timeMs = 0;  // State, Fault: its time; Run: its start
    qint64 runId = 0;   // Run
    bool latched = false; // Fault: latched (else reset)
    // Run: the identity of the machine's record ("" from an older server),
    // the run's seal, the seal of the chain entry before it, and the
    // checkpoint right before it, if any.
    QString recordId;
    QString seal;
    QString prevSeal;
    std::optional<RunCheckpoint> checkpoint;
};

// Letters, digits, - and _, 1 to 64 of them.
bool ValidMachineId(const QString& id);

FleetMessage ParseFleetMessage(const QByteArray& topic, const QByteArray& payload);

// "2026-01-05T06:00:05.000Z" (also without milliseconds, or with an offset);
// Whether text is a record id: 32 lowercase hex characters.
bool ValidRecordId(const QString& text);

// nullopt-like -1 when it is no such time.
qint64 ParseTime(const QString& text);

// The fields of a run in the order of the contract; a run's CSV has these
// columns first, then any others a run carried, by name.
const QStringList& RunFields();

} // namespace brovik::fleet
