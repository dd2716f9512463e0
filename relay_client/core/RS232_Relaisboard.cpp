#include "relay_client/core/RS232_Relaisboard.h"

namespace brovik::client::relay {

RS232_Relaisboard::RS232_Relaisboard(Clock& clock, RelaisboardReport& report,
                                     RelaisboardContacts* contacts)
    : RelaisboardBase(clock, report), contacts_(contacts) {}

bool RS232_Relaisboard::WriteBoard(int board, quint8 relays) {
    if (contacts_) {
        contacts_->BoardSwitched(board, relays);
    }
    return true;
}

} // namespace brovik::client::relay
