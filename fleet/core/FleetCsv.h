#pragma once

// The runs of the fleet as CSV: a header of the run's field names as the
// machines send them (the contract's fields in its order, then any others a
// run carried, by name), one row per run. Numbers as sent (decimal points),
// times as sent (ISO 8601 in UTC), a list of tips joined by " | ", a value
// not known left empty; fields with a comma, a quote or a line break quoted.
//
// A text that a spreadsheet would take for a formula (beginning with =, +,
// -, @, also after blanks or tabs, or with a tab or carriage return) is made
// inert with a leading ' ; a number stays a number, also a negative one.
// The German form (for a spreadsheet set to German) separates with ";" and
// writes numbers with a decimal comma, after a UTF-8 byte order mark.

#include <QByteArray>
#include <QJsonObject>
#include <vector>

namespace brovik::fleet {

enum class CsvForm { Plain, German };

QByteArray RunsCsv(const std::vector<QJsonObject>& runs, CsvForm form = CsvForm::Plain);

} // namespace brovik::fleet
