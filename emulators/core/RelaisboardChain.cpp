/*
 * Simulates the ring frame by frame. feed cuts the host's bytes into four-byte frames and sends
 * each through the cards in ring order. For each card, pass decides whether a frame is forwarded,
 * answered, or turned into an answer plus a renumbered SETUP. execute changes a card's relay or
 * option byte. Whatever leaves the last card goes back to the host, with its check byte inverted
 * when corrupt is set; executed and onEvent record each command carried out.
 */
#include "emulators/core/RelaisboardChain.h"

namespace brovik::emulator {

using namespace card;

namespace {

// What a card reports as its firmware version in its answer to SETUP.
constexpr quint8 FirmwareVersion = 11;

QString Bits(quint8 byte) { return QStringLiteral("%1").arg(byte, 8, 2, QLatin1Char('0')); }

} // namespace

RelaisboardChain::RelaisboardChain(int cards) { setCards(cards); }

void RelaisboardChain::setCards(int cards) {
    // A negative count gives an empty ring; leftover bytes of a half-received frame are dropped,
    // so the new cards start on a frame boundary.
    cards_.assign(static_cast<std::size_t>(std::max(cards, 0)), Card{});
    pending_.clear();
}

quint8 RelaisboardChain::relays(int card) const {
    // Cards are numbered from 1 outside and held from index 0, so card 1 is cards_[0].
    return card >= 1 && card <= cards() ? cards_[card - 1].relays : 0;
}

void RelaisboardChain::setRelays(int card, quint8 relays) {
    if (card >= 1 && card <= cards()) {
        cards_[card - 1].relays = relays;
    }
}

QByteArray RelaisboardChain::feed(QByteArrayView bytes) {
    if (silent) {
        return {};
    }
    pending_.append(bytes);
    QByteArray toHost;
    // Bytes that do not yet make a whole frame stay in pending_ until the next call.
    while (pending_.size() >= FrameLength) {
        std::vector<QByteArray> frames{pending_.first(FrameLength)};
        pending_.remove(0, FrameLength);
        // A card may turn one frame into two (SETUP), so each card's output list becomes the next
        // card's input; with no cards, the frame returns to the host as sent.
        for (int index = 0; index < cards(); ++index) {
            std::vector<QByteArray> next;
            for (const QByteArray& frame : frames) {
                for (QByteArray& out : pass(index, frame)) {
                    next.push_back(std::move(out));
                }
            }
            frames = std::move(next);
        }
        for (QByteArray& frame : frames) {
            if (corrupt) {
                // Inverting every bit of the check byte changes the frame's XOR from 0 to 0xFF, so
                // FromWire rejects it.
                frame[FrameLength - 1] = static_cast<char>(~frame[FrameLength - 1]);
            }
            toHost += frame;
        }
    }
    return toHost;
}

std::vector<QByteArray> RelaisboardChain::pass(int index, const QByteArray& bytes) {
    Card& self = cards_[index];
    const Frame raw = Fields(bytes);
    // Answers of the cards before this one travel on unchanged.
    if (!IsCommand(raw.command)) {
        return {bytes};
    }
    const auto frame = FromWire(bytes);
    // SETUP takes the address it carries and sends on a SETUP for the next address: a SETUP to 1
    // through two cards numbers them 1 and 2, and the host gets two 254 answers followed by a
    // SETUP for 3.
    if (raw.command == Command::Setup && frame) {
        self.address = frame->address;
        executed.push_back({index + 1, *frame});
        if (onEvent) {
            onEvent(
                QStringLiteral("Karte %1: SETUP -> Adresse %2").arg(index + 1).arg(self.address));
        }
        return {ToWire({AnswerTo(Command::Setup), self.address, FirmwareVersion}),
                ToWire({Command::Setup, static_cast<quint8>(self.address + 1), frame->data})};
    }
    // Not numbered yet, or not for this card: passed on.
    if (self.address == 0 || (raw.address != self.address && raw.address != EveryCard)) {
        return {bytes};
    }
    // Only a frame addressed here or to every card reaches this check, so a broken frame meant for
    // another card is forwarded as it came.
    if (!frame) {
        // A garbled frame for this card: answered as an error.
        return {ToWire({AnswerTo(Command::Nop), self.address, 0})};
    }
    const quint8 data = execute(index, *frame);
    // A broadcast is carried out by every numbered card and answered by none: the frame goes on
    // unchanged to the next card.
    if (frame->address == EveryCard) {
        return {bytes};
    }
    return {ToWire({AnswerTo(frame->command), self.address, data})};
}

quint8 RelaisboardChain::execute(int index, const Frame& frame) {
    Card& self = cards_[index];
    quint8 data = 0;
    switch (frame.command) {
    case Command::GetPort:
        data = self.relays;
        break;
    case Command::SetPort:
        self.relays = frame.data;
        data = self.relays;
        break;
    case Command::GetOption:
        data = self.option;
        break;
    case Command::SetOption:
        self.option = frame.data;
        data = self.option;
        break;
    // These three work on the bits set in data: with relays 00000101 and data 00000110, SET SINGLE
    // gives 00000111, DEL SINGLE 00000001 and TOGGLE 00000011.
    case Command::SetSingle:
        self.relays |= frame.data;
        data = self.relays;
        break;
    case Command::DelSingle:
        self.relays &= static_cast<quint8>(~frame.data);
        data = self.relays;
        break;
    case Command::Toggle:
        self.relays ^= frame.data;
        data = self.relays;
        break;
    // Only NOP reaches here, since pass handles SETUP itself; it changes nothing and answers with
    // data 0.
    default: // NOP
        break;
    }
    executed.push_back({index + 1, frame});
    if (onEvent) {
        QString line = QStringLiteral("Karte %1: %2 %3")
                           .arg(index + 1)
                           .arg(CommandName(frame.command))
                           .arg(frame.data);
        const bool switching =
            frame.command == Command::SetPort || frame.command == Command::SetSingle ||
            frame.command == Command::DelSingle || frame.command == Command::Toggle;
        // The relay bits are shown only for commands that switch, as eight binary digits from Bits
        // (5 as 00000101).
        if (switching) {
            line += QStringLiteral(" -> Relais ") + Bits(self.relays);
        }
        onEvent(line);
    }
    return data;
}

} // namespace brovik::emulator
