#pragma once

// What the client frame shows to its user. The window implements it; tests
// implement it with a recorder.

#include <QString>

namespace brovik::client {

class ClientView {
public:
    virtual ~ClientView() = default;

    // Replaces the status bar text and repaints it at once, so that the text
    // is visible even while the thread stays busy afterwards.
    virtual void StatusMessage(const QString& text) = 0;
    // A tray balloon with the information or the error icon.
    virtual void BalloonHint(const QString& text, bool error) = 0;
    // The standard error display. Never blocks timers or sockets.
    virtual void ShowError(const QString& text) = 0;
    // The start-up sequence is through: the client goes to the tray.
    virtual void HideMainWindow() = 0;
};

} // namespace brovik::client
