#pragma once

// The hardware driver of the relay board: two chained 8-relay cards on one
// serial line (CardFrame.h). Every operation that reaches the cards sends
// one frame and waits for the card's answer, at most AnswerTimeout; a
// missing, garbled or foreign answer fails the operation.
//
// A line that is lost (device unplugged) fails every operation at once. The
// NOP test, which the server's periodic CHECK runs, then reopens the line,
// numbers the cards again and gives them the held bytes, so that a device
// plugged back in works again from the next CHECK on.

#include "relay_client/core/CardFrame.h"
#include "relay_client/core/RelaisboardBase.h"
#include "shared/core/SerialLine.h"

#include <functional>

namespace brovik::client::relay {

class SerialRelaisboard : public RelaisboardBase {
public:
    static constexpr qint32 BaudRate = 19200;
    static constexpr int AnswerTimeout = 100; // ms, one card's answer
    static constexpr int SetupTimeout = 250;  // ms, every card's answer to SETUP

    // portLog receives one line per event worth telling the user (the port
    // could not be opened, a card did not answer, the line was lost).
    SerialRelaisboard(Clock& clock, RelaisboardReport& report, SerialLine& line,
                      std::function<void(const QString&)> portLog);

    // Opens the line, numbers the cards and switches them to the held bytes
    // (all off at start).
    void BoardInit() override;
    // True when both cards answered at BoardInit.
    bool BoardDetect() override { return detected_; }
    void BoardClose() override;

protected:
    bool WriteBoard(int board, quint8 relays) override;
    bool NopExchange() override;
    // The line is open and both cards numbered and following the held bytes.
    bool Reachable() const override { return line_.isOpen() && chainReady_; }

private:
    // Open, SETUP, held bytes. False (and a console line) at the first step
    // that fails.
    bool Connect();
    // How many cards answered SETUP in order; -1 when the ring did not
    // answer at all.
    int Setup();
    // One command to one card and its confirmed answer.
    bool Command(quint8 command, int card, quint8 data);
    bool LineUsable();
    void Log(const QString& text);

    SerialLine& line_;
    LineWatch watch_;
    bool detected_ = false;
    // Both cards numbered and following the held bytes.
    bool chainReady_ = false;
};

} // namespace brovik::client::relay
