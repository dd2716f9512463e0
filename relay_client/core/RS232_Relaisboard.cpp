#include "relay_client/core/RS232_Relaisboard.h"

namespace brovik::client::relay {

RS232_Relaisboard::RS232_Relaisboard(Clock& clock, RelaisboardReport& report,
                                     RelaisboardContacts* contacts)
    : clock_(clock), report_(report), contacts_(contacts) {}

void RS232_Relaisboard::Switch(int board) {
    if (contacts_) {
        contacts_->BoardSwitched(board, boardState_[board - 1]);
    }
}

quint8 RS232_Relaisboard::BoardState(int board) const {
    return ValidBoard(board) ? boardState_[board - 1] : 0;
}

QString RS232_Relaisboard::SetRelaisText(int board, int relay, int state) {
    return QStringLiteral("Setze Relais %1 auf Board%2: %3").arg(relay).arg(board).arg(state);
}

void RS232_Relaisboard::UpdateHeldByte(int board, int relay, int state) {
    const auto mask = static_cast<quint8>(1u << (relay - 1));
    quint8& held = boardState_[board - 1];
    held = state != 0 ? static_cast<quint8>(held | mask) : static_cast<quint8>(held & ~mask);
}

bool RS232_Relaisboard::BoardSetRelais(int board, int relay, int state) {
    if (!ValidBoard(board) || !ValidRelay(relay)) {
        return false;
    }
    report_.StatusMessage(SetRelaisText(board, relay, state));
    UpdateHeldByte(board, relay, state);
    Switch(board);
    report_.SetRelaisGUIState(board, relay, state);
    clock_.pause(RelaisDelay);
    return true;
}

void RS232_Relaisboard::BoardSetRelaisDummy(int board, int relay, int state) {
    if (!ValidBoard(board) || !ValidRelay(relay)) {
        return;
    }
    report_.StatusMessage(SetRelaisText(board, relay, state) + QStringLiteral(" (Dummy)"));
    UpdateHeldByte(board, relay, state);
    // Staged codes are the state plus 2; computed without signed overflow, so
    // that any state gives a defined (if undefined-colour) code.
    const auto staged = static_cast<int>(static_cast<unsigned>(state) + 2u);
    report_.SetRelaisGUIState(board, relay, staged);
}

bool RS232_Relaisboard::BoardResumeDummy(int board) {
    if (!ValidBoard(board)) {
        return false;
    }
    report_.StatusMessage(QStringLiteral("Übernehme Dummy-Status auf Board %1").arg(board));
    Switch(board);
    const quint8 held = boardState_[board - 1];
    for (int relay = 1; relay <= RelaysPerBoard; ++relay) {
        report_.SetRelaisGUIState(board, relay, (held >> (relay - 1)) & 1);
    }
    clock_.pause(RelaisDelay);
    return true;
}

bool RS232_Relaisboard::BoardZerobyte(int board) {
    if (!ValidBoard(board)) {
        return false;
    }
    report_.StatusMessage(QStringLiteral("Alle Relais aus"));
    boardState_[board - 1] = 0;
    Switch(board);
    report_.SetRelaisGUIStateZerobyte();
    clock_.pause(RelaisDelay);
    return true;
}

bool RS232_Relaisboard::BoardNopTest() {
    report_.StatusMessage(QStringLiteral("NOP-Test"));
    return true;
}

} // namespace brovik::client::relay
