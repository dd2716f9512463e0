/*
 * Builds the relay window's sixteen panels as labels in two group boxes and repaints them for the
 * driver's report calls. Each panel gets an object name from PanelName, and Panel() finds it again
 * by that name, so no pointers are kept. A display code is turned into a colour by DisplayColour,
 * and every panel starts in the off colour.
 */
#include "relay_client/ui/RelayWindow.h"

#include "shared/ui/StatusPanel.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>

namespace brovik::client::relay {

namespace {

ClientWindowSettings RelaySettings(bool trayAvailable) {
    return ClientWindowSettings{
        QStringLiteral("Quint v2"), QSize(333, 159), QStringLiteral("Quint"),     QChar(u'Q'),
        QColor(0, 128, 0),          trayAvailable,   {QStringLiteral("NOP-Test")}};
}

// Construction and lookup must both build the name here, e.g. board 2, relay 5 gives
// "Board2_Rel5".
QString PanelName(int board, int relay) {
    return QStringLiteral("Board%1_Rel%2").arg(board).arg(relay);
}

} // namespace

RelayWindow::RelayWindow(bool trayAvailable, QWidget* parent)
    : ClientWindow(RelaySettings(trayAvailable), parent) {
    QFont panelFont(QStringLiteral("Andy"));
    panelFont.setPixelSize(32);
    panelFont.setBold(true);

    for (int board = 1; board <= BoardCount; ++board) {
        auto* box = new QGroupBox(QStringLiteral(" Karte %1 ").arg(board), clientArea());
        box->setObjectName(QStringLiteral("Board%1").arg(board));
        // Each box is 57 high, so board 2 starts at 8 + 57 + 6 = 71.
        box->setGeometry(8, board == 1 ? 8 : 71, 317, 57);
        for (int relay = 1; relay <= RelaysPerBoard; ++relay) {
            auto* panel = new QLabel(QString::number(relay), box);
            panel->setObjectName(PanelName(board, relay));
            // Panels are 33 wide and 39 apart: relay 8 starts at 5 + 39 × 7 = 278 and ends at 311,
            // inside the box's width of 317.
            panel->setGeometry(5 + 39 * (relay - 1), 16, 33, 33);
            panel->setAlignment(Qt::AlignCenter);
            panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
            panel->setFont(panelFont);
            panel->setAutoFillBackground(true);
            PaintPanel(panel, DisplayColour(RelaisOff));
        }
    }
}

// The staged codes are darker versions of off and on; any unknown code takes the palette's button
// colour.
QColor RelayWindow::DisplayColour(int displayCode) {
    switch (displayCode) {
    case RelaisOff:
        return PanelRed;
    case RelaisOn:
        return PanelLime;
    case RelaisStagedOff:
        return QColor(128, 0, 0);
    case RelaisStagedOn:
        return QColor(128, 128, 0);
    default:
        return QApplication::palette().color(QPalette::Button);
    }
}

QLabel* RelayWindow::Panel(int board, int relay) const {
    return findChild<QLabel*>(PanelName(board, relay));
}

// A board or relay outside the built ranges finds no label, and nothing is painted.
void RelayWindow::SetRelaisGUIState(int board, int relay, int displayCode) {
    if (QLabel* panel = Panel(board, relay)) {
        PaintPanel(panel, DisplayColour(displayCode));
    }
}

// Paints all sixteen panels in the off colour, board by board.
void RelayWindow::SetRelaisGUIStateZerobyte() {
    for (int board = 1; board <= BoardCount; ++board) {
        for (int relay = 1; relay <= RelaysPerBoard; ++relay) {
            PaintPanel(Panel(board, relay), DisplayColour(RelaisOff));
        }
    }
}

} // namespace brovik::client::relay
