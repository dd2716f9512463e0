/*
 * Handles relay commands from the server. It matches the first field, converts the board, relay
 * and state fields, calls the driver and writes back the command word with ;OK or ;ERROR. The flag
 * is whatever device_.commanded returns for the driver's result. At shutdown both boards are
 * switched all off.
 */
#include "relay_client/core/RelayClient.h"

#include "shared/core/Convert.h"

namespace brovik::client::relay {

namespace {

QString Reply(QStringView word, bool ok) {
    return word.toString() + (ok ? QStringLiteral(";OK") : QStringLiteral(";ERROR"));
}

} // namespace

bool RelayClient::StartDriver() {
    driver_.BoardInit();
    // The driver is initialised before detection; the detection result is passed through
    // device_.checked, and that is what is returned.
    return device_.checked(driver_.BoardDetect());
}

bool RelayClient::ProcessCommand(const MessageFields& fields, ClientLink& link) {
    const QStringView word = fields.at(0);
    if (word == Word("SET_RELAIS")) {
        SetRelais(fields, link, false);
    } else if (word == Word("SET_RELAIS_DUMMY")) {
        SetRelais(fields, link, true);
    } else if (word == Word("RESUME_DUMMY")) {
        BoardCommand(fields, link, true);
    } else if (word == Word("ZEROBYTE")) {
        BoardCommand(fields, link, false);
    } else {
        // Only the four words above are handled here and give true; any other word is left to the
        // caller.
        return false;
    }
    return true;
}

void RelayClient::SetRelais(const MessageFields& fields, ClientLink& link, bool dummy) {
    const QStringView word = fields.at(0);
    // Word, board, relay and state make four fields; fewer are answered ;ERROR without reaching
    // the driver.
    if (fields.size() < 4) {
        link.ClientSocketWrite(Reply(word, false));
        return;
    }
    // Converted in order board, relay, state; a field that does not convert
    // throws and ends the handling of the block.
    const int board = StrToInt(fields.at(1));
    const int relay = StrToInt(fields.at(2));
    const int state = StrToInt(fields.at(3));
    // An out-of-range board or relay is answered ;ERROR here, before the driver writes any status
    // text or pauses.
    if (!ValidBoard(board) || !ValidRelay(relay)) {
        link.ClientSocketWrite(Reply(word, false));
        return;
    }
    const bool taken = dummy ? driver_.BoardSetRelaisDummy(board, relay, state)
                             : driver_.BoardSetRelais(board, relay, state);
    // A board the driver could not confirm gives, for example, SET_RELAIS;ERROR, unless
    // device_.commanded turns it otherwise.
    link.ClientSocketWrite(Reply(word, device_.commanded(taken)));
}

void RelayClient::BoardCommand(const MessageFields& fields, ClientLink& link, bool resume) {
    const QStringView word = fields.at(0);
    if (fields.size() < 2) {
        link.ClientSocketWrite(Reply(word, false));
        return;
    }
    const int board = StrToInt(fields.at(1));
    if (!ValidBoard(board)) {
        link.ClientSocketWrite(Reply(word, false));
        return;
    }
    const bool taken = resume ? driver_.BoardResumeDummy(board) : driver_.BoardZerobyte(board);
    link.ClientSocketWrite(Reply(word, device_.commanded(taken)));
}

void RelayClient::ShutdownAction() {
    // The results are ignored, so board 2 is zeroed even when board 1 fails; each call also pauses
    // for RelaisDelay.
    driver_.BoardZerobyte(1);
    driver_.BoardZerobyte(2);
}

} // namespace brovik::client::relay
