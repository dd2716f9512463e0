/*
 * Builds the simulated clients and a port that loses replies. LossyClientPort drops outgoing GET_
 * messages at a seeded one-in-n chance; everything else is reported to onSent while active and
 * then written. SimProcess gives each client a clock behind its own ClockGate, and gatePort routes
 * a port's callbacks through that gate. The sensor and relay clients wire driver, client and frame
 * on that clock, call FormCreate, and gate the port only afterwards, because gatePort wraps just
 * the callbacks already set. StrayConnection is a bare link that greets READY and answers each
 * message it receives.
 */
#include "sim/core/SimClients.h"

#include "shared/core/LinkProtocol.h"

namespace brovik::sim {

// The same seed loses the same replies, so a run repeats; oneIn of zero or less loses none.
void LossyClientPort::loseReplies(quint64 seed, int oneIn) {
    random_ = SplitMix64(seed);
    oneIn_ = oneIn;
}

void LossyClientPort::write(const QByteArray& bytes) {
    // One message per write, framed ":" + message.
    if (oneIn_ > 0 && bytes.startsWith(":GET_") &&
        random_.below(static_cast<quint64>(oneIn_)) == 0) {
        // A lost message is neither reported to onSent nor written.
        return;
    }
    if (onSent && isActive()) {
        onSent(bytes);
    }
    MemoryClientPort::write(bytes);
}

SimProcess::SimProcess(Clock& clock)
    : outer_(clock), gate_(std::make_shared<ClockGate>()), clock_(clock, gate_) {}

void SimProcess::gatePort(ClientPort& port) {
    // Each wrapper holds its own shared_ptr, so the gate lives as long as the wrapped callbacks.
    const std::shared_ptr<ClockGate> gate = gate_;
    if (auto f = port.onData) {
        // The block is captured by value, so the call handed to the gate has its own copy.
        port.onData = [gate, f](const QByteArray& block) { gate->pass([f, block]() { f(block); }); };
    }
    if (auto f = port.onConnected) {
        port.onConnected = [gate, f]() { gate->pass([f]() { f(); }); };
    }
    if (auto f = port.onDisconnected) {
        port.onDisconnected = [gate, f]() { gate->pass([f]() { f(); }); };
    }
    if (auto f = port.onError) {
        port.onError = [gate, f](int code) { gate->pass([f, code]() { f(code); }); };
    }
}

SimSensorClient::SimSensorClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant)
    : SimProcess(clock), plant_(plant), port_(clock_, server), driver_(plant),
      client_(clock_, driver_, console_),
      frame_(clock_, port_, console_, client_, end_, client::sensor::SensorProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
    gatePort(port_);
}

SimRelayClient::SimRelayClient(Clock& clock, MemoryServerPort& server, plant::Plant& plant,
                               plant::PlantRelays& contacts)
    : SimProcess(clock), plant_(plant), port_(clock_, server),
      driver_(clock_, console_, plant, contacts), client_(driver_),
      frame_(clock_, port_, console_, client_, end_, client::relay::RelayProfile()) {
    port_.setKeepWritten(false);
    frame_.FormCreate();
    gatePort(port_);
}

StrayConnection::StrayConnection(Clock& clock, MemoryServerPort& server,
                                 const std::map<QByteArray, QByteArray>& oldReplies)
    : port_(clock, server), oldReplies_(oldReplies) {
    port_.setKeepWritten(false);
    port_.onConnected = [this]() { port_.write(FrameClientMessage(QStringLiteral("READY"))); };
    port_.onData = [this](const QByteArray& block) { answer(block); };
    port_.connectToServer();
}

void StrayConnection::answer(const QByteArray& block) {
    // Each block a memory link carries is whole messages, each framed
    // ":" + message + ";".
    for (const QByteArray& framed : block.split(':')) {
        // Splitting ":GET_T;:CHECK;" gives "", "GET_T;" and "CHECK;"; the empty leading piece is
        // skipped.
        if (!framed.endsWith(';')) {
            continue;
        }
        const QByteArray message = framed.chopped(1);
        const qsizetype semicolon = message.indexOf(';');
        // The word is the text before the first ';', so "SET;1" looks up "SET".
        const QByteArray word = semicolon < 0 ? message : message.left(semicolon);
        QByteArray reply;
        // CHECK is always answered OK, words with a stored reply get it, and any other word gets
        // its name plus ";OK", e.g. "FOO;OK".
        if (word == "CHECK") {
            reply = "CHECK;OK";
        } else if (const auto it = oldReplies_.find(word); it != oldReplies_.end()) {
            reply = it->second;
        } else {
            reply = word + ";OK";
        }
        port_.write(":" + reply);
    }
}

} // namespace brovik::sim
