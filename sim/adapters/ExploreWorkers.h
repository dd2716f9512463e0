#pragma once

// The explorer's seeds in worker processes: this program again, once per
// chunk of seeds ("--explore COUNT --from-seed FROM"), up to jobs at a time.

#include "sim/core/Explorer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <variant>

namespace brovik::sim {

// Runs count seeds from fromSeed on in program's workers. Writes each
// chunk's blocks to out once every earlier chunk's are written (the bytes
// the explorer in one process writes for them), lets progress hear the
// merged summary every 1000 seeds, and returns the merged summary with the
// whole run's wall time; or, when a worker did not explore its chunk
// (crashed, ended with a status or output it should not have, could not
// start), what went wrong, naming the seeds, after the other workers were
// stopped.
std::variant<ExploreSummary, QString>
ExploreInWorkers(const QString& program, quint64 fromSeed, quint64 count, int jobs,
                 const std::function<void(const QByteArray&)>& out,
                 const std::function<void(const ExploreSummary&)>& progress = {});

} // namespace brovik::sim
