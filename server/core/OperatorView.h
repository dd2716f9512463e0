#pragma once

// What the server core needs from its window. The main window implements it;
// the simulation and the tests implement it with recorders.

#include "server/core/ConsoleState.h"

#include <QString>

namespace brovik::server {

class OperatorView {
public:
    virtual ~OperatorView() = default;

    // Text list "Log": append a line and bring it into view.
    virtual void appendLog(const QString& text) = 0;
    // Whether the window keeps the log at all (a window that does not is
    // spared building its lines when the console does not write them either).
    virtual bool keepsLog() const { return true; }
    // Text list "Tips".
    virtual void appendTip(const QString& text) = 0;
    // Text list "ProgrammInfo".
    virtual void appendInfo(const QString& text) = 0;
    // Replaces the text of the status bar's one panel.
    virtual void showStatus(const QString& text) = 0;
    // The error display. Must not block: timers and sockets keep running.
    virtual void showError(const QString& text) = 0;

    // The console's live display, on every refresh; shows what changed.
    virtual void showState(const ConsoleState& state) = 0;

    // What a field holds now (the operator may have typed in it).
    virtual QString inputText(Input field) const = 0;
    virtual void setInputText(Input field, const QString& text) = 0;
    // The manual panel's check box "Umw.": circulate while heating.
    virtual bool umwaelzenChecked() const = 0;
};

} // namespace brovik::server
