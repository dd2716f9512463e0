// A client that is gone is started again: after its session has not been
// healthy for 3 s, as at start-up, locked and given the machine's state once
// the new one is ready, at most three times in ten minutes, never during the
// shutdown and never as a second copy.

#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::server::test;

namespace {

// "Bereit" at 4 s with both scripted clients there; the watch runs.
class Watch : public FakeMachine {
public:
    Watch() : FakeMachine(false, true) {
        startAt(5000);
        launcher.launched.clear();
        view.tips.clear();
    }
    ClientWatch& watch() { return server.clientWatch(); }
    // The relay client's process ends: its connection closes.
    void relayDies() {
        rel->port.close();
        clock.runDue();
    }
    // A new relay client connects, comes up and answers every command.
    void relayComesBack() {
        rel = connectClient(relPort);
        rel->port.onData = [this](const QByteArray& block) {
            rel->received.append(QString::fromUtf8(block));
            for (const QString& message : SplitBlock(block)) {
                const TSTringdynarray fields = SplitMessage(message);
                ASSERT_FALSE(fields.isEmpty()) << message.toStdString();
                rel->send(fields[0] + ";OK");
            }
        };
        deliver(*rel, "WELCOME");
        deliver(*rel, "READY");
    }
};

TEST(ClientWatch, AClientGoneForThreeSecondsIsStartedAgainLockedAndToldEveryOutput) {
    Watch f;
    f.server.machine().SetHeizung(1); // heating when it dies
    f.relayDies();
    EXPECT_EQ(f.view.tips, QStringList{"REL Verbindung verloren"});
    f.runTo(2900);
    EXPECT_TRUE(f.launcher.launched.isEmpty());
    f.runTo(3600);
    EXPECT_EQ(f.launcher.launched, QStringList{"Quint"});
    EXPECT_TRUE(f.view.tips.contains("Relais-Client neu gestartet"));
    f.take();
    f.relayComesBack();
    f.runTo(4500);
    const QStringList sent = f.takeMessages();
    // Locked as at start-up; every output as the model holds it (the fault
    // reaction switched the heater off).
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first(), "REL LOCK;1") << sent.join('\n').toStdString();
    EXPECT_EQ(sent.mid(1),
              QStringList({"REL SET_RELAIS;1;1;0", "REL SET_RELAIS;1;2;0", "REL SET_RELAIS;1;3;0",
                           "REL SET_RELAIS;1;6;0", "REL SET_RELAIS;1;7;0", "REL SET_RELAIS;1;8;0",
                           "REL SET_RELAIS_DUMMY;2;1;0", "REL SET_RELAIS_DUMMY;2;2;0",
                           "REL RESUME_DUMMY;2", "REL SET_RELAIS_DUMMY;2;3;0",
                           "REL SET_RELAIS_DUMMY;2;4;0", "REL RESUME_DUMMY;2",
                           "REL SET_RELAIS_DUMMY;2;5;0", "REL SET_RELAIS_DUMMY;2;6;0",
                           "REL RESUME_DUMMY;2", "REL SET_RELAIS_DUMMY;2;7;0",
                           "REL SET_RELAIS_DUMMY;2;8;0", "REL RESUME_DUMMY;2"}));
    EXPECT_EQ(f.server.machine().GetHeizung(), 0);
    // The check found the death; the fault stays latched until the operator
    // resets it.
    f.runTo(20000);
    EXPECT_TRUE(f.view.tips.contains("REL Antwort-Fehler/anderer Fehler"));
    EXPECT_FALSE(f.server.latch().SystemOK());
    EXPECT_EQ(f.launcher.launched.size(), 1);
}

// A client that died right after answering a check: nothing is sent for
// the new one before it is there, and once it is ready it is locked and
// told every output, the flood drain's among them, though none changed.
TEST(ClientWatch, ANewRelayClientIsLockedAndToldTheDrainOnlyOnceItIsThere) {
    Watch f;
    f.leakPulsesPerTick = 1; // water that nobody commands
    f.runTo(8000);
    ASSERT_TRUE(f.fn().zulaufwache.Flutet());
    ASSERT_TRUE(f.server.machine().GetAblauf());
    // Right after a check was answered: the next tick finds nothing wrong.
    while (!f.server.links().RELCheckPending() || !f.server.links().RELCheckOK()) {
        f.clock.advance(10);
    }
    f.relayDies();
    const qint64 died = f.clock.now() - f.t0;
    f.runTo(died + 3600);
    ASSERT_EQ(f.launcher.launched, QStringList{"Quint"});
    f.runTo(died + 8000); // the new one takes its time
    EXPECT_FALSE(f.takeMessages().contains("REL LOCK;1"));
    ASSERT_TRUE(f.server.machine().GetAblauf());
    f.relayComesBack();
    f.runTo(died + 9000);
    const QString got = f.rel->received.join("");
    EXPECT_TRUE(got.startsWith(":LOCK;1;")) << got.toStdString();
    EXPECT_TRUE(got.contains(":SET_RELAIS;1;3;1;")) << got.toStdString(); // drain
    EXPECT_TRUE(got.contains(":SET_RELAIS;1;7;1;")) << got.toStdString(); // alarm
}

// A new client answers a CHECK before its own start is done (its READY):
// its start would switch off what it is told now, so it is locked and told
// every output only after its READY.
TEST(ClientWatch, ANewClientIsToldTheMachinesStateOnlyAfterItsReady) {
    Watch f;
    f.leakPulsesPerTick = 1; // the flood drain runs
    f.runTo(8000);
    ASSERT_TRUE(f.server.machine().GetAblauf());
    f.relayDies();
    const qint64 died = f.clock.now() - f.t0;
    f.runTo(died + 3600);
    ASSERT_EQ(f.launcher.launched, QStringList{"Quint"});
    f.rel = f.connectClient(f.relPort);
    f.rel->port.onData = [&f](const QByteArray& block) {
        f.rel->received.append(QString::fromUtf8(block));
        for (const QString& message : SplitBlock(block)) {
            f.rel->send(SplitMessage(message)[0] + ";OK");
        }
    };
    f.deliver(*f.rel, "WELCOME");
    // Checks answered, for long, but no READY yet.
    f.runTo(died + 12000);
    ASSERT_TRUE(f.server.links().RELReady());
    EXPECT_FALSE(f.rel->received.join("").contains(":LOCK;1;")) << f.rel->received.join("").toStdString();
    EXPECT_FALSE(f.rel->received.join("").contains(":SET_RELAIS;1;3;1;"));
    f.rel->received.clear();
    f.deliver(*f.rel, "READY");
    f.runTo(died + 12600);
    const QString got = f.rel->received.join("");
    EXPECT_TRUE(got.startsWith(":LOCK;1;")) << got.toStdString();
    EXPECT_TRUE(got.contains(":SET_RELAIS;1;3;1;")) << got.toStdString(); // the drain
}

// A new client that found no device at its start (ERROR, its start done
// all the same) is told the machine's state once its device answers.
TEST(ClientWatch, ANewClientWithoutItsDeviceIsToldTheStateOnceItAnswers) {
    Watch f;
    f.relayDies();
    f.runTo(3600);
    ASSERT_EQ(f.launcher.launched, QStringList{"Quint"});
    f.launcher.runs.append("Quint"); // it stays up without its cards
    f.rel = f.connectClient(f.relPort);
    bool there = false;
    f.rel->port.onData = [&](const QByteArray& block) {
        f.rel->received.append(QString::fromUtf8(block));
        for (const QString& message : SplitBlock(block)) {
            f.rel->send(SplitMessage(message)[0] + (there ? ";OK" : ";ERROR"));
        }
    };
    f.deliver(*f.rel, "WELCOME");
    f.deliver(*f.rel, "ERROR");
    f.runTo(12000);
    EXPECT_FALSE(f.rel->received.join("").contains(":SET_RELAIS;1;1;0;"));
    there = true; // its cards are back: the next CHECK finds them
    f.runTo(18000);
    const QString got = f.rel->received.join("");
    EXPECT_TRUE(got.contains(":LOCK;1;")) << got.toStdString();
    EXPECT_TRUE(got.contains(":SET_RELAIS;1;1;0;")) << got.toStdString();
}

TEST(ClientWatch, AClientThatKeepsDyingIsGivenUpAfterThreeStartsInTenMinutes) {
    Watch f;
    for (int start = 1; start <= 3; ++start) {
        f.relayDies();
        f.runTo(f.clock.now() - f.t0 + 4000);
        ASSERT_EQ(f.watch().Starts(true), start);
        f.relayComesBack();
        f.runTo(f.clock.now() - f.t0 + 1000);
    }
    f.relayDies();
    f.runTo(f.clock.now() - f.t0 + 60000);
    EXPECT_EQ(f.launcher.launched.size(), 3); // no fourth
    EXPECT_TRUE(f.watch().GaveUp(true));
    EXPECT_EQ(f.view.tips.filter("nicht mehr neu gestartet"),
              QStringList{"Relais-Client nicht mehr neu gestartet: 3 Starts in 10 Minuten, er "
                          "endet immer wieder"});
}

TEST(ClientWatch, DeathsFarApartAreEachStartedAgain) {
    Watch f;
    for (int start = 1; start <= 5; ++start) {
        f.relayDies();
        f.runTo(f.clock.now() - f.t0 + 4000);
        f.relayComesBack();
        f.runTo(f.clock.now() - f.t0 + ClientWatch::StartWindow / 3);
    }
    EXPECT_EQ(f.watch().Starts(true), 5);
    EXPECT_FALSE(f.watch().GaveUp(true));
}

class StillRunning : public RecordingLauncher {
public:
    bool running(const QString&) const override { return alive; }
    bool alive = true;
};

TEST(ClientWatch, NeitherASecondCopyNorAStartDuringTheShutdown) {
    {
        // Its process still runs (it ends itself once it has lost its link).
        Watch f;
        StillRunning launcher;
        ClientWatch watch(f.env(), launcher, ClientProgramsFor(false));
        watch.Start();
        f.relayDies();
        f.runTo(30000);
        EXPECT_TRUE(launcher.launched.isEmpty());
        launcher.alive = false;
        f.runTo(30000 + ClientWatch::GoneAfter + ClientWatch::Interval);
        EXPECT_EQ(launcher.launched, QStringList{"Quint"});
    }
    {
        Watch f;
        f.server.Shutdown();
        f.relayDies();
        f.mcu->port.close();
        f.clock.advance(60000);
        EXPECT_TRUE(f.launcher.launched.isEmpty());
    }
}

// A client that hangs with its connection open (a stopped process, a
// blocked thread), whatever another connection answers meanwhile: found by
// the check, ended (asked first, killed 3 s later), then started again.
class HungClient : public Watch {
public:
    HungClient() {
        launcher.runs = QStringList{"Tarvo", "Quint"};
        // Another connection on the relay port that says READY and answers
        // every CHECK with OK.
        stray = connectClient(relPort);
        deliver(*stray, "READY");
        stray->port.onData = [this](const QByteArray& block) {
            for (const QString& message : SplitBlock(block)) {
                if (message.startsWith("CHECK")) {
                    stray->send("CHECK;OK");
                }
            }
        };
    }
    // From now on the relay client answers nothing.
    void hang() {
        rel->port.onData = [](const QByteArray&) {};
        hungAt = clock.now() - t0;
    }
    // Its process is gone (ended, or killed): its connection closes.
    void processGone() {
        launcher.runs.removeAll("Quint");
        relayDies();
    }
    std::unique_ptr<ScriptedMemoryClient> stray;
    qint64 hungAt = 0;
};

TEST(ClientWatch, AHungClientIsFoundEndedKilledAndStartedAgain) {
    HungClient f;
    f.runTo(1000);
    f.hang();
    // One check cycle and its judgement, whatever the other connection says.
    f.runTo(f.hungAt + 6000);
    EXPECT_TRUE(f.view.tips.contains("REL Antwort-Fehler/anderer Fehler"));
    EXPECT_FALSE(f.server.latch().SystemOK());
    ASSERT_TRUE(f.server.links().relSession().Silent());
    EXPECT_TRUE(f.launcher.ended.isEmpty());
    // Silent for 3 s: asked to end; 3 s later still there: killed.
    f.runTo(f.hungAt + 6000 + ClientWatch::GoneAfter + ClientWatch::Interval);
    EXPECT_EQ(f.launcher.ended, QStringList{"Quint SIGTERM"});
    EXPECT_TRUE(f.view.tips.contains("Relais-Client antwortet nicht mehr und wird beendet"));
    EXPECT_TRUE(f.launcher.launched.isEmpty()); // never next to the old one
    f.runTo(f.hungAt + 6000 + ClientWatch::GoneAfter + ClientWatch::KillAfter +
            2 * ClientWatch::Interval);
    EXPECT_EQ(f.launcher.ended, QStringList({"Quint SIGTERM", "Quint SIGKILL"}));
    EXPECT_TRUE(f.view.tips.contains("Relais-Client endet nicht von selbst und wird abgebrochen"));
    EXPECT_TRUE(f.launcher.launched.isEmpty());
    // Once it is gone, the next tick starts it again; the first greeting
    // after the start is the client, and it is locked and told every output.
    const qint64 killed = f.clock.now() - f.t0;
    f.processGone();
    f.runTo(killed + ClientWatch::Interval);
    EXPECT_EQ(f.launcher.launched, QStringList{"Quint"});
    f.take();
    f.relayComesBack();
    f.runTo(killed + 2000);
    const QStringList sent = f.takeMessages();
    EXPECT_TRUE(sent.contains("REL LOCK;1")) << sent.join('\n').toStdString();
    EXPECT_TRUE(sent.contains("REL SET_RELAIS;1;1;0")) << sent.join('\n').toStdString();
    EXPECT_EQ(f.launcher.ended.size(), 2);
}

TEST(ClientWatch, AHungClientThatEndsWhenAskedIsNotKilled) {
    HungClient f;
    f.runTo(1000);
    f.hang();
    f.runTo(f.hungAt + 6000 + ClientWatch::GoneAfter + ClientWatch::Interval);
    ASSERT_EQ(f.launcher.ended, QStringList{"Quint SIGTERM"});
    const qint64 asked = f.clock.now() - f.t0;
    f.processGone();
    f.runTo(asked + ClientWatch::Interval);
    EXPECT_EQ(f.launcher.launched, QStringList{"Quint"});
    f.runTo(asked + ClientWatch::KillAfter + 2 * ClientWatch::Interval);
    EXPECT_EQ(f.launcher.ended, QStringList{"Quint SIGTERM"});
}

// Not hung: a client that answers its CHECK with an error (its device
// gone), or one that goes on before its time is up.
TEST(ClientWatch, AClientThatAnswersOrGoesOnInTimeIsNotEnded) {
    {
        HungClient f;
        f.rel->port.onData = [&f](const QByteArray& block) {
            for (const QString& message : SplitBlock(block)) {
                f.rel->send(SplitMessage(message)[0] + ";ERROR");
            }
        };
        f.runTo(60000);
        EXPECT_FALSE(f.server.latch().SystemOK());
        EXPECT_TRUE(f.launcher.ended.isEmpty());
        EXPECT_TRUE(f.launcher.launched.isEmpty());
    }
    {
        HungClient f;
        f.runTo(1000);
        auto answers = f.rel->port.onData;
        f.hang();
        f.runTo(f.hungAt + 6000 + ClientWatch::GoneAfter / 2);
        ASSERT_TRUE(f.server.links().relSession().Silent());
        f.rel->port.onData = answers;
        f.rel->send("CHECK;OK"); // what it owed, late
        f.runTo(60000);
        EXPECT_FALSE(f.server.links().relSession().Silent());
        EXPECT_TRUE(f.launcher.ended.isEmpty());
        EXPECT_TRUE(f.launcher.launched.isEmpty());
    }
}

TEST(ClientWatch, ASensorClientStartedAgainGetsTheCountingGateBack) {
    Watch f;
    f.mcu->port.close();
    f.runTo(4000);
    EXPECT_EQ(f.launcher.launched, QStringList{"Tarvo"});
    f.take();
    f.mcu = f.connectClient(f.mcuPort);
    f.mcu->port.onData = [&f](const QByteArray& block) {
        for (const QString& message : SplitBlock(block)) {
            const TSTringdynarray fields = SplitMessage(message);
            ASSERT_FALSE(fields.isEmpty()) << message.toStdString();
            f.mcu->send(fields[0] + ";OK");
        }
    };
    f.deliver(*f.mcu, "WELCOME");
    f.deliver(*f.mcu, "READY");
    f.runTo(5000);
    const QStringList sent = f.takeMessages();
    EXPECT_TRUE(sent.contains("MCU LOCK;1")) << sent.join('\n').toStdString();
    // The gate as the server keeps it (the fault reaction opened it).
    EXPECT_TRUE(f.server.machine().GetCounterEnabled());
    EXPECT_TRUE(sent.contains("MCU ENABLE_IN"));
}

} // namespace
