#pragma once

// The run record's settings from the settings file (<config>/brovik/
// brovik.ini, group [Aufzeichnung]): a0_ziel, hue_ziel, heizleistung_w,
// aufbewahren_tage, sekundenwerte_tage. A key that is missing takes its
// default; one that is no number in its range takes its default too, and
// says so.

#include "record/core/RunRecord.h"

#include <QString>
#include <QStringList>

namespace brovik::record {

struct RecordSettingsRead {
    RecordSettings settings;
    QStringList warnings; // in the operator's words, one per key refused
};

// file: empty for the user's settings file.
RecordSettingsRead ReadRecordSettings(const QString& file = {});

} // namespace brovik::record
