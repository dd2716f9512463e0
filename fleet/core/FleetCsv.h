#pragma once

// The runs of the fleet as CSV: a header of the run's field names as the
// machines send them (the contract's fields in its order, then any others a
// run carried, by name), one row per run. Numbers as sent (decimal points),
// times as sent (ISO 8601 in UTC), a list of tips joined by " | ", a value
// not known left empty; fields with a comma, a quote or a line break quoted.

#include <QByteArray>
#include <QJsonObject>
#include <vector>

namespace brovik::fleet {

QByteArray RunsCsv(const std::vector<QJsonObject>& runs);

} // namespace brovik::fleet
