/*
 * Formats what a simulation run prints. SummaryLine and RecordLine each build one JSON object on a
 * single line ending in a newline, by joining fixed-decimal numbers with texts quoted through
 * JsonString. TraceHeader and TraceLine build the CSV trace, and the two must list the same
 * columns in the same order. Fixed writes a number with a set count of decimals, and Bit writes a
 * flag as 1 or 0.
 */
#include "sim/core/SimReport.h"

namespace brovik::sim {

namespace {

// Uses the 'f' format with no exponent, so Fixed(2.5, 3) gives "2.500" and Fixed(59.6, 0) gives
// "60".
QByteArray Fixed(double value, int decimals) { return QByteArray::number(value, 'f', decimals); }


QByteArray Bit(bool on) { return on ? "1" : "0"; }

} // namespace

// The faults array flattens the tips of every latched fault into one comma-joined list, so a fault
// with no tips adds nothing to it.
QByteArray SummaryLine(const SimResult& result, qint64 wallMs) {
    QByteArray faults;
    for (const LatchedFault& fault : result.faults) {
        for (const QString& tip : fault.tips) {
            faults += (faults.isEmpty() ? "" : ",") + JsonString(tip);
        }
    }
    // This is null when no fault latched, or when any fault's outputs never went off.
    const std::optional<double> off = result.outputsOffAfterFaultS();
    return "{\"finished\":" + QByteArray(result.finished ? "true" : "false") +
           ",\"duration_s\":" + Fixed(result.durationS(), 3) +
           ",\"max_temp_c\":" + Fixed(result.maxTempC, 2) +
           ",\"max_fill_l\":" + Fixed(result.maxFillL, 3) + ",\"faults\":[" + faults +
           "],\"outputs_off_after_fault_s\":" + (off ? Fixed(*off, 3) : QByteArray("null")) +
           ",\"wall_ms\":" + QByteArray::number(wallMs) + "}\n";
}

QByteArray RecordLine(const record::RunSummary& run, bool chainIntact) {
    const record::Hygiene& h = run.hygiene;
    // A hold minimum or maximum that is absent is written as JSON null, not as a number.
    const auto optional = [](const std::optional<double>& value) {
        return value ? Fixed(*value, 2) : QByteArray("null");
    };
    return "{\"record_run\":" + QByteArray::number(run.id) +
           ",\"end\":" + JsonString(record::RunEndKey(run.end)) + ",\"a0\":" + Fixed(h.a0, 3) +
           ",\"a0_target\":" + Fixed(run.targets.a0, 0) + ",\"hue\":" + Fixed(h.hue, 1) +
           ",\"hue_target\":" + Fixed(run.targets.hue, 0) +
           ",\"hold_s\":" + Fixed(h.holdSeconds, 0) + ",\"hold_min_c\":" + optional(h.holdMin) +
           ",\"hold_max_c\":" + optional(h.holdMax) +
           ",\"verdict\":" + JsonString(record::HygieneVerdictKey(h.verdict)) +
           ",\"water_l\":" + Fixed(run.consumption.waterL, 3) +
           ",\"heater_s\":" + Fixed(run.consumption.heaterS, 0) +
           ",\"seal\":" + JsonString(run.hash) +
           ",\"chain\":" + (chainIntact ? QByteArray("\"intact\"") : QByteArray("\"broken\"")) +
           "}\n";
}

QByteArray JsonString(const QString& text) {
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        // The unsigned copy keeps bytes of 0x80 and above, which are negative when char is signed,
        // from being caught by the control-byte test.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The column order must match the field order that TraceLine writes.
QByteArray TraceHeader() {
    return "t_ms,step,temp_c,water_l,fill_l,heater,inflow,drain,circulation,diverter_drive,"
           "diverter_pos,system_ok\n";
}

QByteArray TraceLine(const TraceRow& row) {
    return QByteArray::number(row.tMs) + ',' + QByteArray::number(row.step) + ',' +
           Fixed(row.tempC, 2) + ',' + Fixed(row.waterL, 3) + ',' + Fixed(row.fillL, 3) + ',' +
           Bit(row.heater) + ',' + Bit(row.inflow) + ',' + Bit(row.drain) + ',' +
           Bit(row.circulation) + ',' + Bit(row.diverterDrive) + ',' +
           QByteArray::number(row.diverterPos) + ',' + Bit(row.systemOk) + '\n';
}

} // namespace brovik::sim
