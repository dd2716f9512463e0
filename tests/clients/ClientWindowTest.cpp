// The shared client window on real widgets (offscreen): layout, tray or no
// tray, close handling, error display and the console mirror.

#include "tests/clients/ClientTestSupport.h"

#include "client_frame/ui/ClientWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace brovik;
using namespace brovik::client;
using namespace brovik::client::test;

namespace {

// Every driver hook reports success and no command is claimed, so only the frame's and the
// window's own behaviour is exercised.
class NullHooks : public ClientHooks {
public:
    bool StartDriver() override { return true; }
    bool DriverCheck() override { return true; }
    bool ProcessCommand(const MessageFields&, ClientLink&) override { return false; }
    void ShutdownAction() override {}
    void CloseDriver() override {}
};

ClientWindowSettings Settings(bool tray) {
    // Fields in order: title, fixed size, tray tooltip text (see "Quint" below), a character, a
    // colour, and whether a tray is used.
    return {"Quint v2", QSize(333, 159), "Quint", QChar(u'Q'), QColor(0, 128, 0), tray};
}

class Window : public ::testing::Test {
protected:
    // The window gets its frame before FormCreate runs, so the start-up status already reaches the
    // window. runDue then runs only what is due at the current virtual time, without advancing the
    // clock.
    void Make(bool tray) {
        window = std::make_unique<ClientWindow>(Settings(tray));
        frame = std::make_unique<ClientFrame>(clock, port, *window, hooks, end, RelayProfile());
        window->setFrame(frame.get());
        frame->FormCreate();
        window->show();
        clock.runDue();
    }
    QAction* Action(const char* name) { return window->popupMenu()->findChild<QAction*>(name); }

    VirtualClock clock;
    Journal journal;
    // Declaration order matters here: port refers to server.port, and end writes into journal, so
    // both of those must be constructed first.
    MemoryServer server{clock};
    MemoryClientPort port{clock, server.port};
    NullHooks hooks;
    RecordingEnd end{journal};
    std::unique_ptr<ClientWindow> window;
    std::unique_ptr<ClientFrame> frame;
};

TEST_F(Window, FixedAtTheTopLeftWithStatusBarAndMenu) {
    Make(false);
    EXPECT_EQ(window->objectName(), "Form1");
    EXPECT_EQ(window->windowTitle(), "Quint v2");
    EXPECT_EQ(window->size(), QSize(333, 159));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->statusBar()->height(), 24);
    EXPECT_EQ(window->statusText(), "Starte Relaisboard"); // set by FormCreate

    // A window that has no frame and never ran FormCreate shows the default panel text.
    const ClientWindow fresh(Settings(false));
    EXPECT_EQ(fresh.statusText(), "Status");

    ASSERT_NE(Action("Zeigen1"), nullptr);
    ASSERT_NE(Action("Beenden1"), nullptr);
    EXPECT_EQ(Action("Zeigen1")->text(), "Anzeigen/Ausblenden");
    EXPECT_EQ(Action("Beenden1")->text(), "Beenden");
    EXPECT_EQ(window->popupMenu()->objectName(), "PopupMenu");
    EXPECT_EQ(window->trayIcon()->contextMenu(), window->popupMenu());
    EXPECT_EQ(window->trayIcon()->toolTip(), "Quint");
}

TEST_F(Window, WithoutATrayItMinimisesAndBalloonsShowInTheStatusBar) {
    Make(false);
    clock.advance(3000); // through the start-up: the window would go to the tray
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    // A minimised window counts as not shown to the user, even though isVisible is true.
    EXPECT_FALSE(window->shownToUser());

    window->BalloonHint("Programm kann nicht beendet werden", true);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Programm kann nicht beendet werden");
    // The balloon text appears as the status bar's temporary message, while the separate status
    // text still reads "Bereit" from the finished start-up.
    EXPECT_EQ(window->statusText(), "Bereit"); // the status panel keeps its text
}

TEST_F(Window, WithATrayItHidesAndTheTrayTogglesIt) {
    Make(true);
    clock.advance(3000);
    EXPECT_FALSE(window->isVisible());
    // A tray click brings the window back, and the Zeigen1 action then toggles it hidden and shown
    // again. None of this may end the client.
    window->TrayIconClick();
    EXPECT_TRUE(window->shownToUser());
    Action("Zeigen1")->trigger();
    EXPECT_FALSE(window->isVisible());
    Action("Zeigen1")->trigger();
    EXPECT_TRUE(window->shownToUser());
    EXPECT_EQ(end.calls, 0);
}

TEST_F(Window, ALockedClientRefusesTheCloseBoxAndBeenden) {
    Make(false);
    server.send("LOCK;1");
    // runDue delivers the LOCK over the in-memory link. Without it, the client would still be
    // unlocked.
    clock.runDue();
    // close() returns false because the close request is refused while locked.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    Action("Beenden1")->trigger();
    EXPECT_EQ(end.calls, 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Programm kann nicht beendet werden");

    server.send("LOCK;0");
    clock.runDue();
    Action("Beenden1")->trigger();
    EXPECT_EQ(end.calls, 1);
    // The EXIT is delivered to the server only when the clock runs what is due, so received is
    // checked after runDue.
    clock.runDue();
    ASSERT_FALSE(server.received.isEmpty());
    EXPECT_EQ(server.received.last(), "EXIT");
}

TEST_F(Window, CloseBoxOfAnUnlockedClientEndsIt) {
    Make(false);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(end.calls, 1);
}

TEST_F(Window, ErrorDisplayIsNotModal) {
    Make(false);
    window->ShowError("'x' is not a valid integer value");
    auto* box = window->findChild<QMessageBox*>("ErrorMessage");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    // No modal widget may be active, otherwise the event loop and the link would stall behind the
    // box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box->text(), "'x' is not a valid integer value");
    // Timers and the link go on meanwhile.
    clock.advance(2000);
    // The 2000 ms advance carries the start-up through to READY while the error box is still open.
    EXPECT_TRUE(server.received.contains("READY"));
}

TEST_F(Window, ErrorDisplayIsOneBoxShowingTheNewestError) {
    Make(false);
    for (int i = 0; i < 50; ++i) {
        window->ShowError(QStringLiteral("'%1' is not a valid integer value").arg(i));
    }
    // Fifty errors still produce a single box, and its text is replaced by each newer error.
    const auto boxes = window->findChildren<QMessageBox*>("ErrorMessage");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "'49' is not a valid integer value");
}

// These are globals because a Qt message handler is a plain function pointer that cannot capture
// test state.
QStringList captured;
QList<QtMsgType> capturedTypes;
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only the "brovik" logging category is kept, so Qt's own messages do not end up in the
    // comparison.
    if (QByteArray(context.category) == "brovik") {
        captured.append(message);
        capturedTypes.append(type);
    }
}

TEST_F(Window, EveryShownTextAlsoGoesToTheConsole) {
    Make(false);
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    window->StatusMessage("Bereit");
    window->BalloonHint("Client bereit", false);
    window->ShowError("Fehler");
    // The previous handler is restored before the expectations, so any later output goes back to
    // its usual place.
    qInstallMessageHandler(previous);
    EXPECT_EQ(captured, (QStringList{"status: Bereit", "balloon: Client bereit", "error: Fehler"}));
    // Errors at warning level: quieting the routine lines never hides them.
    EXPECT_EQ(capturedTypes, (QList<QtMsgType>{QtInfoMsg, QtInfoMsg, QtWarningMsg}));
}

TEST_F(Window, AStatusThatDidNotChangeIsNotWrittenAgain) {
    Make(false);
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    // Only a repeat of the immediately preceding status is dropped. The final "Bereit" follows a
    // different text and is therefore written again.
    for (const char* text : {"Bereit", "Bereit", "Alle Relais aus", "Alle Relais aus", "Bereit"}) {
        window->StatusMessage(text);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(captured,
              (QStringList{"status: Bereit", "status: Alle Relais aus", "status: Bereit"}));
    EXPECT_EQ(window->statusText(), "Bereit");
}

} // namespace
