/*
 * Builds the text that the seals hash and computes the hashes: each field goes on its own line as
 * key=value, texts carry their UTF-8 byte length, and doubles keep 17 significant digits. A run's
 * seal is SHA-256 over the previous seal, a newline and SealContent(); a checkpoint's seal has the
 * same form. MinutesKept and MinuteSamples pick the one-a-minute subset that thinning keeps.
 */
#include "record/core/RunSeal.h"

#include <QCryptographicHash>
#include <optional>

namespace brovik::record {

namespace {

class Fields {
public:
    Fields& add(const char* key, const QByteArray& value) {
        text_ += key;
        text_ += '=';
        text_ += value;
        text_ += '\n';
        return *this;
    }
    // The byte-length prefix keeps a text that holds "=" or a newline from passing for other
    // fields: "Zü" goes in as "3:Zü".
    Fields& add(const char* key, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        return add(key, QByteArray::number(utf8.size()) + ':' + utf8);
    }
    Fields& add(const char* key, qint64 value) { return add(key, QByteArray::number(value)); }
    // With 17 significant digits, any double maps to one text and back, so a stored value seals
    // the same when read again.
    Fields& add(const char* key, double value) {
        return add(key, QByteArray::number(value, 'g', 17));
    }
    Fields& add(const char* key, const std::optional<double>& value) {
        // An absent value is written as "-", apart from any number.
        return value ? add(key, *value) : add(key, QByteArray("-"));
    }
    const QByteArray& text() const { return text_; }

private:
    QByteArray text_;
};

QString Sha256(const QByteArray& data) {
    return QString::fromLatin1(
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

QString SamplesHash(const std::vector<RunSample>& samples) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const RunSample& s : samples) {
        Fields f;
        f.add("t", s.tMs)
            .add("step", qint64(s.step))
            .add("temp", s.temperature)
            .add("soll", s.setpoint)
            .add("erreicht", qint64(s.setpointReached))
            .add("zulauf", s.inflowL)
            .add("fuell", s.fillL)
            .add("aus", qint64(s.heater) | qint64(s.inflowValve) << 1 | qint64(s.circulation) << 2 |
                            qint64(s.drain) << 3);
        // Fed sample by sample into one running hash, so the result is the hash of all lines in
        // order; an empty vector yields the hash of empty input.
        hash.addData(f.text());
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::vector<bool> MinutesKept(const std::vector<qint64>& tMs) {
    std::vector<bool> keep(tMs.size(), false);
    std::optional<qint64> minute;
    for (std::size_t i = 0; i < tMs.size(); ++i) {
        const qint64 m = tMs[i] / 60000;
        // Compared with the previous sample's minute: times 59000, 60500, 61000, 125000 give
        // minutes 0, 1, 1, 2 and keep the first, second and fourth; out of order, 0, 1, 0 would
        // keep all three.
        if (!minute || *minute != m) {
            keep[i] = true;
            minute = m;
        }
    }
    return keep;
}

std::vector<RunSample> MinuteSamples(const std::vector<RunSample>& samples) {
    std::vector<qint64> times;
    times.reserve(samples.size());
    for (const RunSample& s : samples) {
        times.push_back(s.tMs);
    }
    const std::vector<bool> keep = MinutesKept(times);
    std::vector<RunSample> kept;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (keep[i]) {
            kept.push_back(samples[i]);
        }
    }
    return kept;
}

QString CheckpointSeal(const QString& previous, const ChainCheckpoint& checkpoint) {
    Fields f;
    // The leading checkpoint=1 line sets this text apart from a run's, which starts with id=.
    f.add("checkpoint", qint64(1))
        .add("after_run", checkpoint.afterRun)
        .add("removed", checkpoint.removed)
        .add("through_run", checkpoint.throughRun)
        .add("through_seal", checkpoint.throughSeal);
    return Sha256(previous.toLatin1() + '\n' + f.text());
}

QByteArray SealContent(const RunData& run) {
    const RunSummary& r = run.summary;
    const Hygiene& h = r.hygiene;
    Fields f;
    f.add("id", r.id)
        .add("programm", r.program)
        .add("programm_version", r.programVersion)
        .add("software_version", r.softwareVersion)
        .add("start_ms", r.startMs)
        .add("start_step", qint64(r.startStep))
        .add("end_ms", r.endMs)
        .add("ending", RunEndKey(r.end))
        .add("fault_tips", r.faultTips.join(u'\n'))
        .add("verdict", HygieneVerdictKey(h.verdict))
        .add("max_c", h.maxTemperature)
        .add("s_ab60", h.secondsFrom60)
        .add("s_ab65", h.secondsFrom65)
        .add("a0", h.a0)
        .add("hue", h.hue)
        .add("halt_s", h.holdSeconds)
        .add("halt_min_c", h.holdMin)
        .add("halt_max_c", h.holdMax)
        .add("ziel_a0", r.targets.a0)
        .add("ziel_hue", r.targets.hue)
        .add("ziel_soll_c", r.targets.setpoint)
        .add("ziel_halt_s", r.targets.holdS)
        .add("wasser_l", r.consumption.waterL)
        .add("heizung_s", r.consumption.heaterS)
        .add("heizleistung_w", r.consumption.heaterPowerW)
        .add("energie_wh", r.consumption.energyWh)
        .add("proben_sha", r.samplesHash);
    // Runs sealed before version 2 keep exactly the fields they had, so their stored seals still
    // check.
    if (r.sealVersion >= 2) {
        f.add("siegel_version", qint64(r.sealVersion))
            .add("record_id", r.recordId)
            .add("proben_minuten_sha", r.thinnedSamplesHash);
    }
    // Steps, faults and events go in their vectors' order, so reordering any of them changes the
    // seal.
    for (const StepMark& s : run.steps) {
        f.add("step_t", s.tMs).add("step", qint64(s.step));
    }
    for (const FaultMark& fault : run.faults) {
        f.add("fault_t", fault.tMs).add("fault", fault.tips.join(u'\n'));
    }
    for (const RunEvent& e : run.events) {
        f.add("event_t", e.tMs).add("event", RunEventKey(e.kind)).add("text", e.text);
    }
    return f.text();
}

QString RunSeal(const QString& previous, const RunData& run) {
    // The previous seal goes through toLatin1, which leaves the hex digits of a seal as they are.
    return Sha256(previous.toLatin1() + '\n' + SealContent(run));
}

} // namespace brovik::record
