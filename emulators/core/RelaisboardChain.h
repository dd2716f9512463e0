#pragma once

// A ring of chainable 8-relay cards as the host sees it: bytes from the host
// in, the bytes the last card sends back to the host out. Each card keeps
// its address (0 until SETUP numbers it), its relay byte and its option
// byte. The frames are the cards' own (emulators/core/CardWire.h), not the
// driver's.

#include "emulators/core/CardWire.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace brovik::emulator {

class RelaisboardChain {
public:
    explicit RelaisboardChain(int cards = 2);

    // Bytes from the host; returns what reaches the host back. A frame is
    // handled once its fourth byte has arrived.
    QByteArray feed(QByteArrayView bytes);

    int cards() const { return static_cast<int>(cards_.size()); }
    // Replaces the ring by cards fresh from power-up: all relays off, not
    // numbered.
    void setCards(int cards);
    // The relay byte of card 1.. in ring order; 0 for a card not there.
    quint8 relays(int card) const;
    void setRelays(int card, quint8 relays);

    // Faults. silent: nothing comes back (a broken ring). corrupt: every
    // frame that reaches the host carries a wrong checksum.
    bool silent = false;
    bool corrupt = false;

    // Every command a card carried out: (card, frame as received).
    struct Executed {
        int card;
        card::Frame frame;
        bool operator==(const Executed&) const = default;
    };
    std::vector<Executed> executed;
    // One line per command carried out ("Karte 1: SET PORT 5 -> Relais 00000101").
    std::function<void(const QString&)> onEvent;

private:
    struct Card {
        quint8 address = 0;
        quint8 relays = 0;
        quint8 option = 0;
    };
    // One card's reaction to one frame: what it passes on.
    std::vector<QByteArray> pass(int index, const QByteArray& frame);
    // Carries out a command; returns the answer's data byte.
    quint8 execute(int index, const card::Frame& frame);

    std::vector<Card> cards_;
    QByteArray pending_;
};

} // namespace brovik::emulator
