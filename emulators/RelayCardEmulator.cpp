// RelayCardEmulator: a ring of chainable 8-relay cards on a pseudo-terminal,
// for Quint without the hardware.

#include "emulators/adapters/EmulatorProgram.h"
#include "emulators/core/RelaisboardChain.h"

using namespace brovik::emulator;

namespace {

// One entry per card, numbered from 1, with the relay byte as eight binary digits padded with
// zeros: a card whose byte is 5 gives "Karte 1: Relais 00000101".
QString State(const RelaisboardChain& chain) {
    QStringList cards;
    for (int card = 1; card <= chain.cards(); ++card) {
        cards.append(QStringLiteral("Karte %1: Relais %2")
                         .arg(card)
                         .arg(chain.relays(card), 8, 2, QLatin1Char('0')));
    }
    // An empty ring (zero cards) answers "keine Karten" rather than an empty line.
    return cards.isEmpty() ? QStringLiteral("keine Karten") : cards.join(QStringLiteral("; "));
}

} // namespace

int main(int argc, char** argv) {
    // The ring starts with two cards. Each chain event becomes its own standard-output line
    // through PrintLine, whose lock keeps device-thread lines and control replies from mixing.
    RelaisboardChain chain(2);
    chain.onEvent = PrintLine;
    EmulatorProgram program{
        "RelayCardEmulator",
        "  --cards N      number of cards in the ring (default 2)\n"
        "  cards N        the ring becomes N cards fresh from power-up\n"
        "  silent on|off  nothing comes back from the ring\n"
        "  corrupt on|off every frame back carries a wrong checksum\n"
        "  state          the relay byte of each card\n",
        [&](const QString& option, const QString& value) {
            if (option != u"--cards") {
                return QStringLiteral("unknown option %1").arg(option);
            }
            const auto cards = Number(value);
            // The ring may hold 0 to 16 cards; 0 is allowed and gives a ring without cards.
            if (!cards || *cards < 0 || *cards > 16) {
                return QStringLiteral("--cards takes 0 to 16");
            }
            chain.setCards(*cards);
            return QString();
        },
        [&](const QByteArray& bytes) { return chain.feed(bytes); },
        [&](const QStringList& words) {
            const QString& command = words.constFirst();
            const QString value = words.value(1);
            if (command == u"state") {
                return State(chain);
            }
            if (command == u"cards") {
                const auto cards = Number(value);
                if (!cards || *cards < 0 || *cards > 16) {
                    return QStringLiteral("cards takes 0 to 16");
                }
                // Per the usage text, the new ring comes up as fresh cards after power-up,
                // whatever the old ones held.
                chain.setCards(*cards);
            } else if (command == u"silent" && OnOff(value)) {
                chain.silent = *OnOff(value);
            } else if (command == u"corrupt" && OnOff(value)) {
                chain.corrupt = *OnOff(value);
            } else {
                return QStringLiteral("unknown command: %1").arg(words.join(u' '));
            }
            return QStringLiteral("ok");
        }};
    return RunEmulator(argc, argv, program);
}
