/*
 * Simulated board driver: nothing is exchanged, every write succeeds, and an optional contacts
 * sink gets each relay byte.
 */
#include "relay_client/core/RS232_Relaisboard.h"

namespace brovik::client::relay {

RS232_Relaisboard::RS232_Relaisboard(Clock& clock, RelaisboardReport& report,
                                     RelaisboardContacts* contacts)
    : RelaisboardBase(clock, report), contacts_(contacts) {}

void RS232_Relaisboard::BoardInit() {
    if (contacts_) {
        // With contacts, each board from 1 to BoardCount is told it holds 0.
        for (int board = 1; board <= BoardCount; ++board) {
            contacts_->BoardSwitched(board, 0);
        }
    }
}

bool RS232_Relaisboard::WriteBoard(int board, quint8 relays) {
    if (contacts_) {
        contacts_->BoardSwitched(board, relays);
    }
    return true;
}

} // namespace brovik::client::relay
