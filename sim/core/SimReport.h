#pragma once

// What BrovikSim prints: the summary line (JSON) and the trace (CSV).

#include "record/core/RunRecord.h"
#include "sim/core/Simulation.h"

#include <QByteArray>

namespace brovik::sim {

// {"finished":...,"duration_s":...,"max_temp_c":...,"max_fill_l":...,
//  "faults":[...],"outputs_off_after_fault_s":...,"wall_ms":...}
QByteArray SummaryLine(const SimResult& result, qint64 wallMs);

// One run of the record (--record), with its hygiene figures and seal:
// {"record_run":1,"end":"finished","a0":...,"a0_target":60,"hue":...,...}
QByteArray RecordLine(const record::RunSummary& run, bool chainIntact);

QByteArray TraceHeader();
// A text as a JSON string, quoted.
QByteArray JsonString(const QString& text);
QByteArray TraceLine(const TraceRow& row);

} // namespace brovik::sim
