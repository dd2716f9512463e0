#pragma once

// The HACCP report: every run of a record whose start falls in a range of
// days, one line each (start, program, duration, end, A0, HUE, the hold's
// lowest reading, faults), the totals, the state of the record's chain of
// seals and a line to sign, as a PDF.

#include "record/adapters/RecordDatabase.h"
#include "record/core/RunRecord.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace brovik::record {

struct HaccpData {
    QString recordPath;
    QDate from; // the first and the last day, local time, both in
    QDate to;
    qint64 createdMs = 0; // when the report is made (wall time)
    std::vector<RunSummary> runs; // oldest first
    std::optional<RecordDatabase::ChainCheck> chain;
    std::optional<QString> failure; // the record could not be read
};

// Reads what the report needs (blocking: off the control's thread), for a
// report made at createdMs.
HaccpData ReadHaccpData(const QString& recordPath, QDate from, QDate to, qint64 createdMs);

// The report as HTML (QTextDocument's subset), and as a PDF file; false,
// with why, when the file cannot be written.
QString HaccpHtml(const HaccpData& data);
bool WriteHaccpPdf(const HaccpData& data, const QString& pdfPath, QString* error = nullptr);

} // namespace brovik::record
