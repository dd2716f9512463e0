#pragma once

// A machine's record file (SQLite), read for the witness: opened read-only,
// never written.

#include "fleet/core/FleetWitness.h"

namespace brovik::fleet {

// false with why when the file cannot be read as a record.
bool ReadRecordFile(const QString& path, RecordFile* file, QString* error);

} // namespace brovik::fleet
