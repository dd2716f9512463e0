#pragma once

// What the server core needs from its window. The main window implements it;
// tests implement it with a recorder.

#include <QString>

namespace brovik::server {

// Object names of the window's controls, as the core addresses them.
namespace control {
inline const QString ResetButton = QStringLiteral("ResetButton");
inline const QString EStopButton = QStringLiteral("EStopButton");
inline const QString ProgrammStart = QStringLiteral("Programm_Start");
inline const QString ProgrammStop = QStringLiteral("Programm_Stop");
inline const QString ManFreigabe = QStringLiteral("BTN_Man_Freigabe");
inline const QString ProgressBarFuellstand = QStringLiteral("ProgressBarFuellstand");
inline const QString ProgressBarTemperatur = QStringLiteral("ProgressBarTemperatur");
} // namespace control

class OperatorView {
public:
    virtual ~OperatorView() = default;

    // Text list "Log": append a line and bring it into view.
    virtual void appendLog(const QString& text) = 0;
    // Text list "Tips".
    virtual void appendTip(const QString& text) = 0;
    // Text list "ProgrammInfo".
    virtual void appendInfo(const QString& text) = 0;
    // Replaces the text of the status bar's one panel.
    virtual void showStatus(const QString& text) = 0;
    // The error display. Must not block: timers and sockets keep running.
    virtual void showError(const QString& text) = 0;

    virtual void setControlEnabled(const QString& objectName, bool enabled) = 0;
    virtual void setProgressRange(const QString& objectName, int minimum, int maximum) = 0;
};

} // namespace brovik::server
