#pragma once

// The window both clients share: fixed size at the screen's top left corner,
// a one-panel status bar, a tray icon with its pop-up menu and balloons.
// Without a system tray the window is minimised instead of hidden (so that
// it stays reachable) and balloons show in the status bar.

#include "client_frame/core/ClientView.h"
#include "shared/core/ConsoleMirror.h"
#include "shared/ui/ErrorBox.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <map>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace brovik::client {

class ClientFrame;

struct ClientWindowSettings {
    QString caption;   // window caption
    QSize clientSize;  // client area, status bar included
    QString trayTitle; // tray hint and balloon title
    QChar iconLetter;  // drawn on the tray and window icon
    QColor iconColour;
    bool trayAvailable; // QSystemTrayIcon::isSystemTrayAvailable() in the programs
    // The heartbeat of the client's periodic work (the sensor client's 125 ms
    // update, the relay client's NOP test): shown, but not written to the
    // console, where it would only repeat.
    QStringList routineStatuses = {};
};

class ClientWindow : public QMainWindow, public ClientView {
    Q_OBJECT
public:
    explicit ClientWindow(const ClientWindowSettings& settings, QWidget* parent = nullptr);
    ~ClientWindow() override;

    // The frame that decides about close requests and "Beenden".
    void setFrame(ClientFrame* frame) { frame_ = frame; }

    void StatusMessage(const QString& text) override;
    void BalloonHint(const QString& text, bool error) override;
    void ShowError(const QString& text) override;
    void HideMainWindow() override;

    // Left click on the tray icon and "Anzeigen/Ausblenden".
    void TrayIconClick();

    QString statusText() const;
    bool trayAvailable() const { return settings_.trayAvailable; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* popupMenu() const { return popupMenu_; }
    // Whether the user sees the window (shown and not minimised).
    bool shownToUser() const;

protected:
    // Holds the client's own display, above the status bar.
    QWidget* clientArea() const { return clientArea_; }
    // Gives a label of the window its text. While nobody sees the window
    // (in the tray, minimised) the text waits and costs no painting; shown,
    // the label is repainted at once, so that the text shows while the
    // thread stays busy afterwards.
    void showText(QLabel* label, const QString& text);
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyWaitingTexts();

    const ClientWindowSettings settings_;
    std::map<QLabel*, QString> waitingTexts_;
    QString status_ = QStringLiteral("Status");
    StatusMirror statusMirror_;
    ErrorBox errorBox_;
    ClientFrame* frame_ = nullptr;
    QWidget* clientArea_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* popupMenu_ = nullptr;
};

} // namespace brovik::client
