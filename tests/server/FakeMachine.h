#pragma once

// A server core with both links up, its start-up sequence held, and a small
// stand-in for the machine behind two scripted clients: the relay client
// keeps the boards' relay bytes, the sensor client answers every query from
// settable readings, and a diverter travels when its drive relays switch on.
// Every message the clients receive is kept with its virtual time.

#include "server/core/MachineSensors.h"
#include "tests/server/ServerFixture.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace brovik::server::test {

// The raw reading that the server converts to about celsius (the curve
// falls as the raw value rises).
inline qint32 RawFor(double celsius) {
    qint32 raw = 0;
    while (raw < 1100 && MachineSensors::TemperatureFromRaw(raw) > celsius) {
        ++raw;
    }
    return raw;
}

class FakeMachine : public ServerFixture {
public:
    // startUp: the server runs its whole start-up sequence (the clients are
    // there from the start; "Bereit" at 4 s, with the check cycle and the
    // wash program); else start-up is held and only the poll runs.
    explicit FakeMachine(bool testMode = false, bool startUp = false,
                         OperatorView* window = nullptr)
        : ServerFixture(ServerConfig{testMode}, window) {
        server.FormCreate();
        if (!startUp) {
            server.StartupTimer.setEnabled(false);
        }
        mcu = connectClient(mcuPort);
        rel = connectClient(relPort);
        mcu->port.onData = [this](const QByteArray& block) { onMcu(block); };
        rel->port.onData = [this](const QByteArray& block) { onRel(block); };
        deliver(*mcu, "READY");
        deliver(*rel, "READY");
        flow.setInterval(125);
        flow.setEnabled(true);
        if (!startUp) {
            server.links().SetMCUUpdateInterval(2000);
            server.links().MCUUpdateTimer.setEnabled(true);
            holdProgram();
        }
        timeline.clear();
        view.log.clear();
    }

    ProcessEnv& env() { return server.env(); }
    ProcessFunctions& fn() { return server.functions(); }
    Machine& machine() { return server.machine(); }

    // Messages the server has sent since the last call, "<ms> <link>
    // <message>", times from t0, the sensor link's queries left out unless
    // asked for.
    QStringList take(bool withQueries = false) {
        clock.runDue();
        QStringList result;
        for (const QString& line : timeline) {
            const QString frame = line.section(' ', 2);
            if (!frame.startsWith(':')) {
                continue; // a close or the process end
            }
            const QString message = frame.mid(1, frame.size() - 2);
            if (!withQueries && message.startsWith(QLatin1String("GET_"))) {
                continue;
            }
            result.append(QStringLiteral("%1 %2 %3")
                              .arg(line.section(' ', 0, 0).toLongLong() - t0)
                              .arg(line.section(' ', 1, 1), message));
        }
        timeline.clear();
        return result;
    }
    // The same, without times.
    QStringList takeMessages(bool withQueries = false) {
        QStringList result;
        for (const QString& line : take(withQueries)) {
            result.append(line.section(' ', 1));
        }
        return result;
    }
    // Runs until the given time, measured from t0.
    void runTo(qint64 ms) { clock.advanceTo(t0 + ms); }
    void startAt(qint64 ms) {
        clock.advanceTo(ms);
        t0 = ms;
        take();
    }

    // The wash program is not run: a function started with hand-back hands
    // back to a step that stands still, and the hand-back only counts.
    void holdProgram() { env().handBack.setTarget(&heldProgram_); }

    // Whether a process function has handed back since the last call.
    bool handedBack() {
        const bool result = heldProgram_.handBacks > 0;
        heldProgram_.handBacks = 0;
        return result;
    }

    bool relay(int board, int relay) const { return (boards[board] >> (relay - 1)) & 1; }

    // Sensor client.
    bool answerQueries = true;
    // Replies to this query word that are lost on the way (counted down), or
    // arrive as this text instead.
    QString loseWord;
    int loseReplies = 0;
    QString loseAs;
    qint32 tempRaw = 561;
    qint32 inCount = 0;
    // Inflow: pulses added every 125 ms while the valve is open (to the
    // counter while it is enabled, to the total always), and pulses of water
    // that comes whatever the valve does.
    int flowPulsesPerTick = 0;
    int leakPulsesPerTick = 0;
    bool counting = true;
    qint32 inSum = 0;
    // Diverter: positions 1..4 in a cycle, travel times to each position.
    int wwPosition = 1;
    std::array<int, 5> travelMs{0, 3650, 690, 2810, 1280};
    bool wwJammed = false;
    // Stopped between two positions: the button reads pressed for good.
    bool wwButtonHeld = false;

    qint64 t0 = 0;
    std::array<quint8, 3> boards{};
    std::array<quint8, 3> held{};
    std::unique_ptr<ScriptedMemoryClient> mcu;
    std::unique_ptr<ScriptedMemoryClient> rel;

private:
    void onMcu(const QByteArray& block) {
        for (const QString& message : SplitBlock(block)) {
            const TSTringdynarray f = SplitMessage(message);
            ASSERT_FALSE(f.isEmpty()) << "MCU<-: " << message.toStdString();
            const QString& c = f[0];
            QString reply;
            if (c == "GET_TEMP") {
                reply = QString::number(tempRaw);
            } else if (c == "GET_IN") {
                reply = QString::number(inCount);
            } else if (c == "GET_IN_SUM") {
                reply = QString::number(inSum);
            } else if (c == "GET_WW_TIME") {
                reply = QString::number(wwTime() / 10);
            } else if (c == "GET_WW_STATE") {
                reply = wwTravelling() || wwButtonHeld ? "1" : "0";
            } else {
                if (c == "RESET_IN") {
                    inCount = 0;
                } else if (c == "ENABLE_IN") {
                    counting = true;
                } else if (c == "DISABLE_IN") {
                    counting = false;
                } else if (c == "RESET_WW_TIME") {
                    wwTimeValue = 0;
                }
                reply = "OK";
            }
            if (c == loseWord && loseReplies > 0) {
                --loseReplies;
                if (!loseAs.isEmpty()) {
                    mcu->send(loseAs);
                }
                continue;
            }
            if (answerQueries || !c.startsWith("GET_")) {
                mcu->send(c + ';' + reply);
            }
        }
    }

    void onRel(const QByteArray& block) {
        for (const QString& message : SplitBlock(block)) {
            const TSTringdynarray f = SplitMessage(message);
            ASSERT_FALSE(f.isEmpty()) << "REL<-: " << message.toStdString();
            const QString& c = f[0];
            const int board = f.size() > 1 ? f[1].toInt() : 0;
            ASSERT_TRUE(board >= 0 && board < int(held.size())) << message.toStdString();
            if (c == "SET_RELAIS" || c == "SET_RELAIS_DUMMY") {
                ASSERT_GE(f.size(), 4) << message.toStdString();
                const int relay = f[2].toInt();
                ASSERT_TRUE(relay >= 1 && relay <= 8) << message.toStdString();
                const quint8 mask = quint8(1u << (relay - 1));
                held[board] =
                    f[3] == "0" ? quint8(held[board] & ~mask) : quint8(held[board] | mask);
                if (c == "SET_RELAIS") {
                    apply(board);
                }
            } else if (c == "RESUME_DUMMY") {
                apply(board);
            } else if (c == "ZEROBYTE") {
                held[board] = 0;
                apply(board);
            }
            rel->send(c + ";OK");
        }
    }

    void apply(int board) {
        const bool driveBefore = relay(2, 7);
        boards[board] = held[board];
        if (!driveBefore && relay(2, 7) && !wwTravelling() && !wwJammed) {
            wwTravelStart = clock.now();
            wwTarget = wwPosition % 4 + 1;
            wwArrival.setInterval(travelMs[wwTarget]);
            wwArrival.setEnabled(true);
        }
    }

    bool wwTravelling() const { return wwArrival.enabled(); }
    qint32 wwTime() const {
        return wwTravelling() ? qint32(clock.now() - wwTravelStart) : wwTimeValue;
    }

    Timer flow{clock, [this]() {
                   const int pulses = (relay(2, 5) ? flowPulsesPerTick : 0) + leakPulsesPerTick;
                   inSum += pulses;
                   if (counting) {
                       inCount += pulses;
                   }
               }};
    struct HeldProgram : StepHandBack::Target {
        int handBacks = 0;
        StepToken CurrentStep() const override { return {1, 1}; }
        void HandedBack(StepToken token) override { handBacks += token == StepToken{1, 1}; }
    } heldProgram_;
    qint64 wwTravelStart = 0;
    int wwTarget = 0;
    qint32 wwTimeValue = 0;
    Timer wwArrival{clock, [this]() {
                        wwArrival.setEnabled(false);
                        wwPosition = wwTarget;
                        wwTimeValue = travelMs[wwTarget];
                    }};
};

} // namespace brovik::server::test
