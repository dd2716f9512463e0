/*
 * Talks to the MCU one request line and one answer line at a time. Exchange numbers each request,
 * waits for the answer that carries that number and checks it, and Reading and Command build on
 * it. MCUDetect reopens a lost line and pings. Readings and commands leave their outcome in
 * failingReadings_ and commandFailed_, which MCUDetect turns into its health result. A timed-out
 * exchange sets restUntil_, so the readings that follow return their kept values without touching
 * the line, and Failed and Answered keep the console to one line per change.
 */
#include "sensor_client/core/SerialMCU.h"

namespace brovik::client::sensor {

namespace {

// The command's enum value is its bit position in failingReadings_ and reported_.
unsigned Bit(MCUCommand command) { return 1u << static_cast<unsigned>(command); }

// The result is one the command can have.
bool Fits(MCUCommand command, const QByteArray& result) {
    // Value readings must give an MCUValue, the diverter state must be exactly "0" or "1", and
    // every other command, the ping included, must answer "OK".
    switch (command) {
    case MCUCommand::Temp:
    case MCUCommand::In:
    case MCUCommand::WWTime:
        return MCUValue(result).has_value();
    case MCUCommand::WWState:
        return result == "0" || result == "1";
    default:
        return result == "OK";
    }
}

} // namespace

SerialMCU::SerialMCU(Clock& clock, SerialLine& line, std::function<void(const QString&)> portLog)
    : clock_(clock), line_(line), watch_(line, QStringLiteral("MCU"), std::move(portLog)) {}

void SerialMCU::Log(const QString& text) { watch_.Log(text); }

bool SerialMCU::Open() {
    if (!watch_.Open()) {
        return false;
    }
    // A reopened line is used at once, whatever rest the last time-out set.
    restUntil_ = -1;
    return true;
}

void SerialMCU::MCUInit() { openFailedAtInit_ = !Open(); }

bool SerialMCU::MCUDetect() {
    if (!line_.isOpen()) {
        LineUsable(); // reports a loss once
        // Right after a failed MCUInit the port is not tried twice.
        const bool justFailed = openFailedAtInit_;
        // The flag is spent on the first check, so the next check tries the port again.
        openFailedAtInit_ = false;
        if (justFailed || !Open()) {
            return false;
        }
    }
    const bool answered = Exchange(MCUCommand::Ping).has_value();
    // An answered ping alone is not enough: a reading that is still failing, or a command that
    // failed since the last check, also fails the check.
    const bool ok = answered && failingReadings_ == 0 && !commandFailed_;
    commandFailed_ = false;
    return ok;
}

bool SerialMCU::LineUsable() { return watch_.Usable(); }

std::optional<QByteArray> SerialMCU::Exchange(MCUCommand command) {
    const QByteArray word = MCUCommandWord(command);
    if (!LineUsable()) {
        Failed(command, QStringLiteral("Port geschlossen"));
        return std::nullopt;
    }
    const quint8 seq = seq_++;
    // Stale answers (to an earlier request) are passed over; the first other
    // complete line ends the wait.
    const auto own = [seq](QByteArrayView line) {
        const auto answer = DecodeMCUAnswer(line);
        // A line that does not decode also counts as the end of the wait, so garbled input is
        // reported below instead of being waited out.
        return !answer || answer->seq == seq;
    };
    const auto ownLine = [&](const QByteArray& bytes) -> std::optional<QByteArrayView> {
        qsizetype start = 0;
        for (qsizetype end = bytes.indexOf('\n'); end >= 0; end = bytes.indexOf('\n', start)) {
            // Only complete lines are looked at; bytes after the last newline are left for the
            // half-answer check. Example: with seq 7, an answer to 6 followed by an answer to 7
            // returns the second.
            const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
            if (own(line)) {
                return line;
            }
            start = end + 1;
        }
        return std::nullopt;
    };
    // The line stops waiting as soon as an own line has arrived, and otherwise after
    // AnswerTimeout.
    const QByteArray bytes =
        line_.exchange(EncodeMCURequest(seq, command), AnswerTimeout,
                       [&](const QByteArray& received) { return ownLine(received).has_value(); });

    const auto line = ownLine(bytes);
    if (!line) {
        // Waited out the time-out: the rest of this poll leaves the line alone.
        restUntil_ = clock_.now() + RetryPause;
        // Received bytes without a final newline mean the MCU began an answer; no bytes, or only
        // stale lines, count as no answer.
        const bool half = !bytes.isEmpty() && !bytes.endsWith('\n');
        Failed(command, (half ? QStringLiteral("unvollständige Antwort auf %1")
                              : QStringLiteral("keine Antwort auf %1"))
                            .arg(QString::fromLatin1(word)));
        return std::nullopt;
    }
    const auto answer = DecodeMCUAnswer(*line);
    // A garbled line is percent-encoded for the log, so non-printable bytes stay out of the
    // console text.
    if (!answer || answer->word != word) {
        Failed(command, QStringLiteral("gestörte Antwort auf %1: %2")
                            .arg(word, QString::fromLatin1(
                                           line->toByteArray().toPercentEncoding(" *-", ""))));
        return std::nullopt;
    }
    if (const auto error = MCUError(answer->result)) {
        Failed(command, QStringLiteral("%1 meldet Fehler %2").arg(word).arg(*error));
        return std::nullopt;
    }
    if (!Fits(command, answer->result)) {
        Failed(command, QStringLiteral("ungültiger Wert auf %1: %2")
                            .arg(word, QString::fromLatin1(answer->result)));
        return std::nullopt;
    }
    Answered(command);
    return answer->result;
}

// Told once when a command starts failing and once when it works again, so
// that a silent MCU does not fill the console eight times a second.
void SerialMCU::Failed(MCUCommand command, const QString& what) {
    // The bit is set even while the line is closed and nothing gets logged, so a later recovery is
    // still told once.
    if ((reported_ & Bit(command)) == 0) {
        reported_ |= Bit(command);
        if (line_.isOpen()) {
            Log(what);
        }
    }
}

void SerialMCU::Answered(MCUCommand command) {
    if ((reported_ & Bit(command)) != 0) {
        reported_ &= ~Bit(command);
        Log(QStringLiteral("antwortet wieder auf %1")
                .arg(QString::fromLatin1(MCUCommandWord(command))));
    }
}

qint32 SerialMCU::Reading(MCUCommand command, qint32& kept) {
    // Example: a time-out at clock 1000 sets restUntil_ to 1060; a reading at 1030 returns its
    // kept value at once and counts as failing.
    if (!line_.isOpen() || clock_.now() < restUntil_) {
        LineUsable();
        failingReadings_ |= Bit(command);
        return kept;
    }
    const auto result = Exchange(command);
    if (!result) {
        failingReadings_ |= Bit(command);
        return kept;
    }
    failingReadings_ &= ~Bit(command);
    kept = *MCUValue(*result);
    return kept;
}

bool SerialMCU::MCUInFresh() const { return (failingReadings_ & Bit(MCUCommand::In)) == 0; }

bool SerialMCU::Command(MCUCommand command) {
    if (!Exchange(command)) {
        // Stays set until the next MCUDetect that reaches the ping, so the failure shows in that
        // check.
        commandFailed_ = true;
        return false;
    }
    return true;
}

} // namespace brovik::client::sensor
