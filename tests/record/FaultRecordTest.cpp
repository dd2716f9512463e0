// The faults the run record keeps: each one an event with its own tips, the
// moment it is latched, also while another fault is held, and never another
// fault's or a note's tip.

#include "record/core/RunRecorder.h"
#include "tests/server/FakeMachine.h"

#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::server;
using namespace brovik::record;
using namespace brovik::server::test;

namespace {

// Keeps every batch it is handed.
class KeptStore : public RecordStore {
public:
    void write(RecordBatch batch) override {
        for (const RecordBatch::Fault& fault : batch.faults) {
            faults.push_back(fault);
        }
    }
    StoreNews takeNews() override { return {}; }
    QList<QStringList> tips() const {
        QList<QStringList> all;
        for (const RecordBatch::Fault& fault : faults) {
            all.append(fault.mark.tips);
        }
        return all;
    }
    std::vector<RecordBatch::Fault> faults;
};

// "Bereit" at 4 s with both scripted clients; check ticks at 6, 8, ... s.
class Recorded : public FakeMachine {
public:
    Recorded() : FakeMachine(false, true), recorder(composition.record(&store, {})) {
        clock.advanceTo(4000);
    }
    KeptStore store;
    RunRecorder& recorder;
};

TEST(FaultRecord, AFaultLatchedWhileAnotherIsHeldIsRecordedWithItsOwnTips) {
    Recorded f;
    // The relay client is gone and nothing starts it again: a fault held.
    f.rel->port.close();
    f.clock.advanceTo(7000);
    ASSERT_FALSE(f.server.latch().SystemOK());
    // Then the water rises over its limit, in the middle of the held fault,
    // and later the probe breaks.
    for (int c = 58; c <= 75; ++c) {
        f.tempRaw = RawFor(c);
        f.clock.advance(1000);
    }
    f.clock.advanceTo(30000);
    f.tempRaw = 2000; // open
    f.clock.advanceTo(34000);
    const QList<QStringList> held{{"REL Verbindung verloren"},
                                  {"Maschine über Maximaltemperatur 73 °C"},
                                  {FuehlerfehlerTip(Fuehlerfehler::Unterbrechung)}};
    EXPECT_EQ(f.store.tips(), held);
    EXPECT_TRUE(f.recorder.recording());
    // Once each, however many ticks found them again.
    EXPECT_EQ(f.view.tips.count("REL Verbindung verloren"), 1);
    EXPECT_EQ(f.view.tips.count(FuehlerfehlerTip(Fuehlerfehler::Unterbrechung)), 1);
    // After a fault reset, a fault still there is a fault again.
    f.server.Click(Control::ResetButton);
    f.clock.advanceTo(37000);
    EXPECT_EQ(f.store.tips().mid(3), (QList<QStringList>{
                                          {FuehlerfehlerTip(Fuehlerfehler::Unterbrechung)},
                                          {"REL Verbindung verloren"}}));
}

// A note given shortly before a fault that has no tip of its own (a link
// whose client greets again) is not that fault's.
TEST(FaultRecord, ANoteBeforeAFaultIsNotItsTip) {
    Recorded f;
    f.server.functions().dosierung.Regenerieren(Uebergabe::Keine);
    f.clock.advanceTo(24500);
    ASSERT_TRUE(f.view.tips.contains("Regenerierung beendet"))
        << f.view.tips.join('|').toStdString();
    f.deliver(*f.mcu, "WELCOME");
    f.clock.advanceTo(26500);
    ASSERT_FALSE(f.server.latch().SystemOK());
    EXPECT_EQ(f.store.tips(), QList<QStringList>{{"MCU nicht bereit"}});
}

} // namespace
