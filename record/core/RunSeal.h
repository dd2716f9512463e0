#pragma once

// The seal of a finished run: a SHA-256 over what the record keeps of it
// and over the seal of the run before it, so that a run changed, removed or
// put in between afterwards breaks the chain from there on. The samples are
// sealed through their own hash, taken at the run's end: the record thins
// old samples to one a minute, and the seal must outlive that.

#include "record/core/RunRecord.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace brovik::record {

// The SHA-256 (hex) of the samples.
QString SamplesHash(const std::vector<RunSample>& samples);

// The samples that thinning keeps: the first of each minute (t / 60000) in
// the given order (by time).
std::vector<RunSample> MinuteSamples(const std::vector<RunSample>& samples);
// Which of the times thinning keeps, by the same rule.
std::vector<bool> MinutesKept(const std::vector<qint64>& tMs);

// The seal of a checkpoint after previous.
QString CheckpointSeal(const QString& previous, const ChainCheckpoint& checkpoint);

// What the seal covers: the summary (with its samples' hash, without the
// seal itself and whether the samples were thinned), the steps, faults and
// events, one field a line, texts with their length.
QByteArray SealContent(const RunData& run);

// The seal of run after the one sealed previous ("" for the first).
QString RunSeal(const QString& previous, const RunData& run);

} // namespace brovik::record
