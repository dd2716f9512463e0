#pragma once

// The relay client's window: the sixteen relay panels in two group boxes
// above the frame's status bar.

#include "client_frame/ui/ClientWindow.h"
#include "relay_client/core/TRelaisboardDriver.h"

#include <QColor>

class QLabel;

namespace brovik::client::relay {

class RelayWindow : public ClientWindow, public RelaisboardReport {
    Q_OBJECT
public:
    explicit RelayWindow(bool trayAvailable, QWidget* parent = nullptr);

    void StatusMessage(const QString& text) override { ClientWindow::StatusMessage(text); }
    void SetRelaisGUIState(int board, int relay, int displayCode) override;
    void SetRelaisGUIStateZerobyte() override;

    // The colour a panel takes for a display code.
    static QColor DisplayColour(int displayCode);

private:
    QLabel* Panel(int board, int relay) const;
};

} // namespace brovik::client::relay
