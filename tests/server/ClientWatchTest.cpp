// A client that is gone is started again: after its link has had no
// connection for 3 s, as at start-up, locked once it is ready, at most three
// times in ten minutes, never during the shutdown and never as a second copy.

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
            for (const QString& message : SplitBlock(block)) {
                rel->send(SplitMessage(message)[0] + ";OK");
            }
        };
        deliver(*rel, "WELCOME");
        deliver(*rel, "READY");
    }
};

TEST(ClientWatch, AClientGoneForThreeSecondsIsStartedAgainLockedAndItsRelaysAllOff) {
    Watch f;
    f.server.machine().SetHeizung(1); // heating when it dies
    f.relayDies();
    f.runTo(2900);
    EXPECT_TRUE(f.launcher.launched.isEmpty());
    f.runTo(3600);
    EXPECT_EQ(f.launcher.launched, QStringList{"Quint"});
    EXPECT_TRUE(f.view.tips.contains("Relais-Client neu gestartet"));
    f.take();
    f.relayComesBack();
    f.runTo(4500);
    const QStringList sent = f.takeMessages();
    // Locked as at start-up; the model knows its relays are all off.
    EXPECT_TRUE(sent.contains("REL LOCK;1")) << sent.join('\n').toStdString();
    EXPECT_TRUE(sent.contains("REL ZEROBYTE;1"));
    EXPECT_EQ(f.server.machine().GetHeizung(), 0);
    // The check found the death; the fault stays latched until the operator
    // resets it.
    f.runTo(20000);
    EXPECT_TRUE(f.view.tips.contains("REL Antwort-Fehler/anderer Fehler"));
    EXPECT_FALSE(f.server.latch().SystemOK());
    EXPECT_EQ(f.launcher.launched.size(), 1);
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
        ClientWatch watch(f.env(), launcher, f.mcuPort, f.relPort, ClientProgramsFor(false));
        watch.Start();
        f.relayDies();
        f.runTo(30000);
        EXPECT_TRUE(launcher.launched.isEmpty());
        launcher.alive = false;
        f.runTo(30000 + ClientWatch::GoneAfter + ClientWatch::Takt);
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

TEST(ClientWatch, ASensorClientStartedAgainGetsTheCountingGateBack) {
    Watch f;
    f.mcu->port.close();
    f.runTo(4000);
    EXPECT_EQ(f.launcher.launched, QStringList{"Tarvo"});
    f.take();
    f.mcu = f.connectClient(f.mcuPort);
    f.mcu->port.onData = [&f](const QByteArray& block) {
        for (const QString& message : SplitBlock(block)) {
            f.mcu->send(SplitMessage(message)[0] + ";OK");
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
