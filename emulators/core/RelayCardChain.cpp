/*
 * Simulates a ring of relay cards using the relay client's frame codec. feed cuts the host's bytes
 * into frames of CardFrameSize and sends each through the cards in ring order. For each card, pass
 * decides whether a frame is forwarded, answered, or turned into an answer plus a SETUP for the
 * next address. execute changes a card's relay or option byte. Whatever leaves the last card goes
 * back to the host; executed and onEvent record each command carried out.
 */
#include "emulators/core/RelayCardChain.h"

namespace brovik::emulator {

using namespace client::relay;

namespace {

// What a card reports as its firmware version in its answer to SETUP.
constexpr quint8 FirmwareVersion = 11;

QString Bits(quint8 byte) { return QStringLiteral("%1").arg(byte, 8, 2, QLatin1Char('0')); }

} // namespace

RelayCardChain::RelayCardChain(int cards) { setCards(cards); }

void RelayCardChain::setCards(int cards) {
    // A negative count gives an empty ring; bytes of a half-received frame are dropped, so the new
    // cards start on a frame boundary.
    cards_.assign(static_cast<std::size_t>(std::max(cards, 0)), Card{});
    pending_.clear();
}

quint8 RelayCardChain::relays(int card) const {
    // Card numbers start at 1 outside and index 0 inside; any number outside 1..cards() reads as 0
    // and setRelays ignores it.
    return card >= 1 && card <= cards() ? cards_[card - 1].relays : 0;
}

void RelayCardChain::setRelays(int card, quint8 relays) {
    if (card >= 1 && card <= cards()) {
        cards_[card - 1].relays = relays;
    }
}

QByteArray RelayCardChain::feed(QByteArrayView bytes) {
    if (silent) {
        return {};
    }
    pending_.append(bytes);
    QByteArray toHost;
    // Bytes short of a whole frame stay in pending_ until the next call.
    while (pending_.size() >= CardFrameSize) {
        std::vector<QByteArray> frames{pending_.first(CardFrameSize)};
        pending_.remove(0, CardFrameSize);
        // A card may put out two frames for one, so each card's output list becomes the next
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
            // With corrupt set, every bit of each frame's last byte is inverted on its way to the
            // host.
            if (corrupt) {
                frame[CardFrameSize - 1] = static_cast<char>(~frame[CardFrameSize - 1]);
            }
            toHost += frame;
        }
    }
    return toHost;
}

std::vector<QByteArray> RelayCardChain::pass(int index, const QByteArray& bytes) {
    Card& card = cards_[index];
    const CardFrame raw{static_cast<quint8>(bytes[0]), static_cast<quint8>(bytes[1]),
                        static_cast<quint8>(bytes[2])};
    // Answers of the cards before this one travel on unchanged.
    if (raw.command > CardCommand::Last) {
        return {bytes};
    }
    const auto frame = DecodeCardFrame(bytes);
    // A SETUP that DecodeCardFrame accepts numbers this card with the address it carries, answers
    // with the firmware version, and sends on a SETUP one address higher; with two cards, a SETUP
    // to 1 numbers them 1 and 2.
    if (raw.command == CardCommand::Setup && frame) {
        card.address = frame->address;
        executed.push_back({index + 1, *frame});
        if (onEvent) {
            onEvent(
                QStringLiteral("Karte %1: SETUP -> Adresse %2").arg(index + 1).arg(card.address));
        }
        return {EncodeCardFrame({AnswerCode(CardCommand::Setup), card.address, FirmwareVersion}),
                EncodeCardFrame(
                    {CardCommand::Setup, static_cast<quint8>(card.address + 1), frame->data})};
    }
    // Not numbered yet, or not for this card: passed on.
    if (card.address == 0 || (raw.address != card.address && raw.address != BroadcastAddress)) {
        return {bytes};
    }
    // Reached only for a frame addressed here or broadcast, so a rejected frame for another card
    // is forwarded unchanged.
    if (!frame) {
        // A garbled frame for this card: answered as an error.
        return {EncodeCardFrame({AnswerCode(CardCommand::Nop), card.address, 0})};
    }
    const quint8 data = execute(index, *frame);
    // A broadcast is carried out by each numbered card and answered by none; the frame travels on
    // so the later cards carry it out too.
    if (frame->address == BroadcastAddress) {
        return {bytes};
    }
    return {EncodeCardFrame({AnswerCode(frame->command), card.address, data})};
}

quint8 RelayCardChain::execute(int index, const CardFrame& frame) {
    Card& card = cards_[index];
    quint8 data = 0;
    switch (frame.command) {
    case CardCommand::GetPort:
        data = card.relays;
        break;
    case CardCommand::SetPort:
        card.relays = frame.data;
        data = card.relays;
        break;
    case CardCommand::GetOption:
        data = card.option;
        break;
    case CardCommand::SetOption:
        card.option = frame.data;
        data = card.option;
        break;
    // With relays 00000101 and data 00000110, SET SINGLE gives 00000111, DEL SINGLE 00000001 and
    // TOGGLE 00000011.
    case CardCommand::SetSingle:
        card.relays |= frame.data;
        data = card.relays;
        break;
    case CardCommand::DelSingle:
        card.relays &= static_cast<quint8>(~frame.data);
        data = card.relays;
        break;
    case CardCommand::Toggle:
        card.relays ^= frame.data;
        data = card.relays;
        break;
    // SETUP never gets here, since pass handles it, so this covers NOP: no change, answer data 0.
    default: // NOP
        break;
    }
    executed.push_back({index + 1, frame});
    if (onEvent) {
        QString line = QStringLiteral("Karte %1: %2 %3")
                           .arg(index + 1)
                           .arg(CardCommandName(frame.command))
                           .arg(frame.data);
        const bool switching =
            frame.command == CardCommand::SetPort || frame.command == CardCommand::SetSingle ||
            frame.command == CardCommand::DelSingle || frame.command == CardCommand::Toggle;
        // Only commands that switch add the relay byte, as eight binary digits (5 as 00000101).
        if (switching) {
            line += QStringLiteral(" -> Relais ") + Bits(card.relays);
        }
        onEvent(line);
    }
    return data;
}

} // namespace brovik::emulator
