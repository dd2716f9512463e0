/*
 * Exercises the in-memory server and client ports, which queue every connect, delivery, disconnect
 * and error on a VirtualClock. Nothing happens until clock.runDue() runs, so each test acts, runs
 * the clock, then checks. Peer records each client callback as a string in the order it fired. The
 * tests cover two-way delivery and broadcast, refusal with ECONNREFUSED before the server opens
 * and after it is destroyed, bytes written just before a close, a forced open failure, and
 * switching off the record of written bytes.
 */
#include "shared/core/MemoryLink.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/VirtualClock.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace brovik;

namespace {

// The callbacks capture this, so a Peer must stay where it was built; the port is a member, so
// destroying the Peer also ends its connection.
struct Peer {
    explicit Peer(VirtualClock& clock, MemoryServerPort& server) : port(clock, server) {
        port.onConnected = [this]() { events.push_back("connected"); };
        port.onDisconnected = [this]() { events.push_back("disconnected"); };
        port.onError = [this](int code) { events.push_back("error " + QString::number(code)); };
        port.onData = [this](const QByteArray& b) { events.push_back("data " + QString(b)); };
    }
    MemoryClientPort port;
    QStringList events;
};

TEST(MemoryLink, DeliversBothWaysThroughTheClock) {
    VirtualClock clock;
    MemoryServerPort server(clock);
    QStringList received;
    // The first argument, which connection sent the bytes, is ignored here.
    server.onData = [&](auto, const QByteArray& b) { received.push_back(QString(b)); };
    // nullptr: no error text is wanted back from open.
    ASSERT_TRUE(server.open(nullptr));
    Peer a(clock, server);
    Peer b(clock, server);
    a.port.connectToServer();
    b.port.connectToServer();
    // The connect is only queued; the port becomes active once the clock runs it.
    EXPECT_FALSE(a.port.isActive());
    clock.runDue();
    EXPECT_TRUE(a.port.isActive());
    EXPECT_EQ(server.connectionCount(), 2);

    server.broadcast(FrameServerMessage("LOCK;1"));
    a.port.write(FrameClientMessage("LOCK;OK"));
    EXPECT_TRUE(received.isEmpty()); // nothing arrives before the event loop runs
    clock.runDue();
    // The broadcast reached both peers, with the server frame's closing ";" intact.
    EXPECT_EQ(a.events, QStringList({"connected", "data :LOCK;1;"}));
    EXPECT_EQ(b.events, QStringList({"connected", "data :LOCK;1;"}));
    EXPECT_EQ(received, QStringList({":LOCK;OK"}));
}

TEST(MemoryLink, RefusedWhenNotListeningAndDroppedOnClose) {
    VirtualClock clock;
    MemoryServerPort server(clock);
    Peer early(clock, server);
    early.port.connectToServer();
    clock.runDue();
    // A connect before open yields one error event and never a "connected".
    EXPECT_EQ(early.events, QStringList({"error " + QString::number(ECONNREFUSED)}));
    EXPECT_FALSE(early.port.isActive());

    ASSERT_TRUE(server.open(nullptr));
    Peer peer(clock, server);
    peer.port.connectToServer();
    clock.runDue();
    server.close();
    clock.runDue();
    // Closing the server queues a disconnect for each peer; only after runDue are they inactive
    // and the count back to 0.
    EXPECT_EQ(peer.events, QStringList({"connected", "disconnected"}));
    EXPECT_FALSE(peer.port.isActive());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(MemoryLink, BytesWrittenBeforeACloseStillArrive) {
    VirtualClock clock;
    MemoryServerPort server(clock);
    QStringList received;
    server.onData = [&](auto, const QByteArray& b) { received.push_back(QString(b)); };
    ASSERT_TRUE(server.open(nullptr));
    {
        Peer peer(clock, server);
        peer.port.connectToServer();
        clock.runDue();
        EXPECT_EQ(server.connectionCount(), 1);
        peer.port.write(":EXIT");
    } // closed and destroyed with its delivery still pending
    // The count falls as soon as the peer is destroyed, before the clock runs.
    EXPECT_EQ(server.connectionCount(), 0);
    server.broadcast(":EXIT;");
    clock.runDue(); // nothing reaches the destroyed peer, nothing crashes
    // The write queued before the destruction is still delivered to the server.
    EXPECT_EQ(received, QStringList({":EXIT"}));

    Peer other(clock, server);
    other.port.connectToServer();
    clock.runDue();
    server.broadcast(":EXIT;");
    server.close();
    clock.runDue();
    // Order is kept: the broadcast queued before close arrives before the disconnect.
    EXPECT_EQ(other.events, QStringList({"connected", "data :EXIT;", "disconnected"}));
}

TEST(MemoryLink, WhatIsPendingFindsAGoneServerGone) {
    VirtualClock clock;
    auto server = std::make_unique<MemoryServerPort>(clock);
    int received = 0;
    server->onData = [&](auto, const QByteArray&) { ++received; };
    ASSERT_TRUE(server->open(nullptr));
    Peer stays(clock, *server);
    Peer leaves(clock, *server);
    stays.port.connectToServer();
    leaves.port.connectToServer();
    clock.runDue();
    stays.port.write(":A");
    leaves.port.write(":B");
    leaves.port.close();
    Peer late(clock, *server);
    late.port.connectToServer();
    server.reset(); // with two deliveries, a connect and a disconnect pending
    clock.runDue();
    // Deliveries queued to the destroyed server are discarded, the connected peer is told it is
    // disconnected and the pending connect is refused.
    EXPECT_EQ(received, 0);
    EXPECT_EQ(stays.events, QStringList({"connected", "disconnected"}));
    EXPECT_EQ(late.events, QStringList({"error " + QString::number(ECONNREFUSED)}));
    // A write after the disconnect must produce no event; the peers' event lists stay as checked.
    stays.port.write(":C");
    late.port.connectToServer(); // to a server that is gone
    clock.runDue();
    ASSERT_EQ(late.events.size(), 2);
    EXPECT_EQ(late.events.last(), "error " + QString::number(ECONNREFUSED));
}

TEST(MemoryLink, OpenCanBeMadeToFail) {
    VirtualClock clock;
    MemoryServerPort server(clock);
    // The next open fails once, handing this text out through the error pointer.
    server.failNextOpen("Address already in use");
    QString error;
    EXPECT_FALSE(server.open(&error));
    EXPECT_EQ(error, "Address already in use");
    EXPECT_FALSE(server.isOpen());
}

TEST(MemoryLink, ALongRunCanKeepNothingOfWhatWasWritten) {
    VirtualClock clock;
    MemoryServerPort server(clock);
    QStringList received;
    server.onData = [&](auto, const QByteArray& b) { received.push_back(QString(b)); };
    ASSERT_TRUE(server.open(nullptr));
    Peer peer(clock, server);
    peer.port.connectToServer();
    clock.runDue();
    // With keeping off on both sides, written() stays empty, so a long run does not pile up every
    // byte sent.
    server.setKeepWritten(false);
    peer.port.setKeepWritten(false);
    server.broadcast(":CHECK;");
    peer.port.write(":CHECK;OK");
    clock.runDue();
    EXPECT_TRUE(server.written().empty());
    EXPECT_TRUE(peer.port.written().empty());
    EXPECT_EQ(peer.events, QStringList({"connected", "data :CHECK;"})); // delivered all the same
    EXPECT_EQ(received, QStringList({":CHECK;OK"}));
}

} // namespace
