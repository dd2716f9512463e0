#pragma once

// The fleet as the witness of a machine's record: the seals the fleet
// received for a machine are held against the machine's record file. Every
// run the fleet holds must be in the file with the same seal, except runs
// that the file's newest removal checkpoint removed (id up to its
// through_run); those count as removed only when that checkpoint agrees with
// what the fleet received: its through_seal is the fleet's seal of run
// through_run (when the fleet holds it), and its seal is that of the
// checkpoint the fleet received before run after_run + 1 (when it did). A
// file whose oldest runs were deleted by hand and whose chain was made to
// start later looks whole by itself; against the fleet it does not.

#include "fleet/core/FleetMessage.h"

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

namespace brovik::fleet {

struct RecordFileCheckpoint {
    qint64 afterRun = 0;
    qint64 removed = 0;
    qint64 throughRun = 0;
    QString throughSeal;
    QString prevSeal;
    QString seal;
};

// What the witness reads of a machine's record file.
struct RecordFile {
    QString recordId;
    QHash<qint64, QString> seals; // run id -> seal ("" while running)
    std::optional<RecordFileCheckpoint> newestCheckpoint;
};

// A run the fleet holds of that record.
struct WitnessedRun {
    qint64 runId = 0;
    QString seal;
    std::optional<RunCheckpoint> checkpoint; // received with it, right before it
};

struct WitnessVerdict {
    bool holds = true;
    qint64 firstRun = -1; // broken: the first run not in the file or different
    QString text;         // in the operator's words
    int checked = 0;      // runs found in the file with the same seal
    int removed = 0;      // runs the checkpoint removed, accepted
};

// runs: by number.
WitnessVerdict Witness(const RecordFile& file, const std::vector<WitnessedRun>& runs);

} // namespace brovik::fleet
