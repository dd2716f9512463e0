/*
 * Compares a machine's record file (its seals by run id and its newest checkpoint) against the
 * runs the fleet received. It first tests the checkpoint: the seal it names for throughRun, and
 * the checkpoint seal the fleet saw on run afterRun + 1. Then it walks the received runs in order.
 * A run with the same seal in the file counts as checked. A run missing from the file but at or
 * below throughRun counts as removed, unless the checkpoint disagreed. Any other case returns
 * Broken for the first such run, with its reason.
 */
#include "fleet/core/FleetWitness.h"

namespace brovik::fleet {

namespace {

// Reasons show at most 12 characters of a seal plus an ellipsis; an empty seal is shown as
// "(leer)".
QString Short(const QString& seal) {
    return seal.isEmpty() ? QStringLiteral("(leer)")
                          : seal.size() > 12 ? seal.left(12) + QStringLiteral("…") : seal;
}

WitnessVerdict Broken(qint64 runId, const QString& text) {
    WitnessVerdict verdict;
    verdict.holds = false;
    verdict.firstRun = runId;
    verdict.text = text;
    return verdict;
}

} // namespace

WitnessVerdict Witness(const RecordFile& file, const std::vector<WitnessedRun>& runs) {
    // The pointers point into runs and stay valid only during this call; a repeated run id keeps
    // the later entry.
    QHash<qint64, const WitnessedRun*> held;
    for (const WitnessedRun& run : runs) {
        held.insert(run.runId, &run);
    }
    // Whether the file's newest checkpoint agrees with what the fleet
    // received; why not, else empty.
    QString checkpointWrong;
    const std::optional<RecordFileCheckpoint>& point = file.newestCheckpoint;
    if (point) {
        // value() gives nullptr when that run was not received, and then nothing is compared.
        if (const WitnessedRun* through = held.value(point->throughRun)) {
            if (through->seal != point->throughSeal) {
                checkpointWrong = QStringLiteral("der Prüfpunkt nennt für Lauf %1 das Siegel %2, "
                                                 "die Flotte hat %3")
                                      .arg(point->throughRun)
                                      .arg(Short(point->throughSeal), Short(through->seal));
            }
        }
        // The run right after the checkpoint is compared only if it carried a checkpoint of its
        // own; a disagreement is recorded only if none was found before it.
        const WitnessedRun* next = held.value(point->afterRun + 1);
        if (checkpointWrong.isEmpty() && next && next->checkpoint &&
            next->checkpoint->seal != point->seal) {
            checkpointWrong = QStringLiteral("der Prüfpunkt vor Lauf %1 hat das Siegel %2, die "
                                             "Flotte erhielt %3")
                                  .arg(point->afterRun + 1)
                                  .arg(Short(point->seal), Short(next->checkpoint->seal));
        }
    }
    WitnessVerdict verdict;
    // The first mismatch returns at once with a fresh verdict, so the counts gathered so far are
    // not kept.
    for (const WitnessedRun& run : runs) {
        const auto inFile = file.seals.constFind(run.runId);
        if (inFile != file.seals.cend()) {
            if (*inFile != run.seal) {
                return Broken(run.runId, QStringLiteral("Lauf %1 hat in der Datei das Siegel %2, "
                                                        "die Flotte erhielt %3")
                                             .arg(run.runId)
                                             .arg(Short(*inFile), Short(run.seal)));
            }
            ++verdict.checked;
            continue;
        }
        // With throughRun 40, a missing run 35 counts as removed, while a missing run 41 is
        // broken, and the reason names 40.
        if (point && run.runId <= point->throughRun) {
            if (!checkpointWrong.isEmpty()) {
                return Broken(run.runId, QStringLiteral("Lauf %1 fehlt in der Datei, und %2")
                                             .arg(run.runId)
                                             .arg(checkpointWrong));
            }
            ++verdict.removed;
            continue;
        }
        return Broken(run.runId, QStringLiteral("Lauf %1 fehlt in der Datei%2")
                                     .arg(run.runId)
                                     .arg(point ? QStringLiteral(" (der neueste Prüfpunkt entfernte "
                                                                 "nur Läufe bis %1)")
                                                      .arg(point->throughRun)
                                                : QStringLiteral(" (sie hat keinen Prüfpunkt)")));
    }
    // Only reached when every received run was either checked or removed.
    verdict.text = QStringLiteral("%1 Läufe mit gleichem Siegel in der Datei, %2 durch Aufräumen "
                                  "entfernt")
                       .arg(verdict.checked)
                       .arg(verdict.removed);
    return verdict;
}

} // namespace brovik::fleet
