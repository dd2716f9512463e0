#include "relay_client/core/SerialRelaisboard.h"

namespace brovik::client::relay {

namespace {

// The answers to SETUP end with the forwarded SETUP frame; no ring of cards
// sends more than this before it.
constexpr int MaxSetupBytes = CardFrameSize * 16;

bool SetupComplete(const QByteArray& answer) {
    return answer.size() >= MaxSetupBytes ||
           (answer.size() >= CardFrameSize && answer.size() % CardFrameSize == 0 &&
            static_cast<quint8>(answer[answer.size() - CardFrameSize]) == CardCommand::Setup);
}

} // namespace

SerialRelaisboard::SerialRelaisboard(Clock& clock, RelaisboardReport& report, SerialLine& line,
                                     std::function<void(const QString&)> portLog)
    : RelaisboardBase(clock, report), line_(line),
      watch_(line, QStringLiteral("Relaiskarten"), std::move(portLog)) {}

void SerialRelaisboard::Log(const QString& text) { watch_.Log(text); }

void SerialRelaisboard::BoardInit() { detected_ = Connect(); }

void SerialRelaisboard::BoardClose() {
    line_.close();
    chainReady_ = false;
}

bool SerialRelaisboard::Connect() {
    chainReady_ = false;
    if (!line_.isOpen() && !watch_.Open()) {
        return false;
    }
    const int cards = Setup();
    if (cards < BoardCount) {
        if (cards >= 0) {
            Log(QStringLiteral("%1 von %2 Karten antworten auf SETUP").arg(cards).arg(BoardCount));
        }
        return false;
    }
    // The cards follow the held bytes: all off at start, after a reconnect
    // what the server commanded last.
    for (int board = 1; board <= BoardCount; ++board) {
        if (!Command(CardCommand::SetPort, board, BoardState(board))) {
            return false;
        }
    }
    Log(cards == BoardCount
            ? QStringLiteral("%1 Karten bereit").arg(cards)
            : QStringLiteral("%1 Karten bereit, benutzt werden 1 und 2").arg(cards));
    chainReady_ = true;
    return true;
}

int SerialRelaisboard::Setup() {
    const QByteArray answer =
        line_.exchange(EncodeCardFrame({CardCommand::Setup, 1, 0}), SetupTimeout, SetupComplete);
    if (answer.isEmpty()) {
        if (LineUsable()) {
            Log(QStringLiteral("keine Antwort auf SETUP"));
        }
        return -1;
    }
    if (!SetupComplete(answer) || answer.size() >= MaxSetupBytes) {
        Log(QStringLiteral("gestörte Antwort auf SETUP (%1)").arg(HexBytes(answer)));
        return -1;
    }
    // One answer per card, in ring order, then the forwarded SETUP.
    const qsizetype frames = answer.size() / CardFrameSize;
    int cards = 0;
    for (qsizetype i = 0; i + 1 < frames; ++i) {
        const auto frame =
            DecodeCardFrame(QByteArrayView(answer).sliced(i * CardFrameSize, CardFrameSize));
        if (!frame || frame->command != AnswerCode(CardCommand::Setup) ||
            frame->address != cards + 1) {
            break;
        }
        ++cards;
    }
    return cards;
}

bool SerialRelaisboard::LineUsable() {
    if (watch_.Usable()) {
        return true;
    }
    chainReady_ = false;
    return false;
}

bool SerialRelaisboard::Command(quint8 command, int card, quint8 data) {
    if (!LineUsable()) {
        return false;
    }
    const QByteArray answer =
        line_.exchange(EncodeCardFrame({command, static_cast<quint8>(card), data}), AnswerTimeout,
                       [](const QByteArray& bytes) { return bytes.size() >= CardFrameSize; });
    const QString what = CardCommandName(command);
    // Cards that stopped answering may have lost power and their numbers:
    // the next NOP test numbers them again.
    if (answer.isEmpty()) {
        chainReady_ = false;
        if (LineUsable()) {
            Log(QStringLiteral("Karte %1 antwortet nicht auf %2").arg(card).arg(what));
        }
        return false;
    }
    const auto frame = DecodeCardFrame(answer);
    if (!frame || frame->command != AnswerCode(command) || frame->address != card) {
        chainReady_ = false;
        Log(QStringLiteral("Karte %1: falsche Antwort auf %2 (%3)")
                .arg(card)
                .arg(what, HexBytes(answer)));
        return false;
    }
    return true;
}

bool SerialRelaisboard::WriteBoard(int board, quint8 relays) {
    return Command(CardCommand::SetPort, board, relays);
}

bool SerialRelaisboard::NopExchange() {
    // A line that was lost, or cards that stopped answering, are brought
    // back here: reopen, renumber, held bytes.
    if (!line_.isOpen() || !chainReady_) {
        if (!line_.isOpen()) {
            LineUsable(); // reports the loss once
        }
        if (!Connect()) {
            return false;
        }
    }
    for (int board = 1; board <= BoardCount; ++board) {
        if (!Command(CardCommand::Nop, board, 0)) {
            return false;
        }
    }
    return true;
}

} // namespace brovik::client::relay
