#include "relay_client/core/RelaisboardBase.h"

namespace brovik::client::relay {

RelaisboardBase::RelaisboardBase(Clock& clock, RelaisboardReport& report)
    : clock_(clock), report_(report) {}

quint8 RelaisboardBase::BoardState(int board) const {
    return ValidBoard(board) ? boardState_[board - 1] : 0;
}

QString RelaisboardBase::SetRelaisText(int board, int relay, int state) {
    return QStringLiteral("Setze Relais %1 auf Board%2: %3").arg(relay).arg(board).arg(state);
}

void RelaisboardBase::UpdateHeldByte(int board, int relay, int state) {
    const auto mask = static_cast<quint8>(1u << (relay - 1));
    quint8& held = boardState_[board - 1];
    held = state != 0 ? static_cast<quint8>(held | mask) : static_cast<quint8>(held & ~mask);
}

// The held byte is what the server commanded, also when the board did not
// confirm it: the display shows it, and a board that comes back gets it.

bool RelaisboardBase::BoardSetRelais(int board, int relay, int state) {
    if (!ValidBoard(board) || !ValidRelay(relay)) {
        return false;
    }
    report_.StatusMessage(SetRelaisText(board, relay, state));
    UpdateHeldByte(board, relay, state);
    const bool ok = WriteBoard(board, boardState_[board - 1]);
    report_.SetRelaisGUIState(board, relay, state);
    clock_.pause(RelaisDelay);
    return ok;
}

bool RelaisboardBase::BoardSetRelaisDummy(int board, int relay, int state) {
    if (!ValidBoard(board) || !ValidRelay(relay)) {
        return false;
    }
    report_.StatusMessage(SetRelaisText(board, relay, state) + QStringLiteral(" (Dummy)"));
    UpdateHeldByte(board, relay, state);
    // Staged codes are the state plus 2; computed without signed overflow, so
    // that any state gives a defined (if undefined-colour) code.
    const auto staged = static_cast<int>(static_cast<unsigned>(state) + 2u);
    report_.SetRelaisGUIState(board, relay, staged);
    // Staged for a board that is not there, the change would never switch.
    return Reachable();
}

bool RelaisboardBase::BoardResumeDummy(int board) {
    if (!ValidBoard(board)) {
        return false;
    }
    report_.StatusMessage(QStringLiteral("Übernehme Dummy-Status auf Board %1").arg(board));
    const quint8 held = boardState_[board - 1];
    const bool ok = WriteBoard(board, held);
    for (int relay = 1; relay <= RelaysPerBoard; ++relay) {
        report_.SetRelaisGUIState(board, relay, (held >> (relay - 1)) & 1);
    }
    clock_.pause(RelaisDelay);
    return ok;
}

bool RelaisboardBase::BoardZerobyte(int board) {
    if (!ValidBoard(board)) {
        return false;
    }
    report_.StatusMessage(QStringLiteral("Alle Relais aus"));
    boardState_[board - 1] = 0;
    const bool ok = WriteBoard(board, 0);
    report_.SetRelaisGUIStateZerobyte();
    clock_.pause(RelaisDelay);
    return ok;
}

bool RelaisboardBase::BoardNopTest() {
    report_.StatusMessage(QStringLiteral("NOP-Test"));
    return NopExchange();
}

} // namespace brovik::client::relay
