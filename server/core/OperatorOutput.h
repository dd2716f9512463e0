#pragma once

// The server's four output routines and its error display. Every line also
// goes to standard error, so that a server without a visible window can be
// followed from a terminal; what only repeats is written there once: a
// status bar text that did not change, and the poll and check traffic
// while its answers stay the same.

#include "server/core/OperatorView.h"
#include "shared/core/ConsoleMirror.h"

#include <functional>

namespace brovik::server {

class OperatorOutput {
public:
    explicit OperatorOutput(OperatorView& view) : view_(view) {}

    void AddLogEntry(const QString& text);
    // A line of link traffic, "MCU<-: GET_TEMP": built only when someone
    // reads it.
    void AddLinkLog(const char* link, const char* arrow, const QString& message);
    void AddTipEntry(const QString& text);
    void AddInfoEntry(const QString& text);
    void StatusMessage(const QString& text);
    // A set-point or amount that names no finite number is refused like a
    // text that does not convert: the error display says so. True when
    // refused.
    bool RefuseNonFinite(double value);
    void ShowError(const QString& text);

    OperatorView& view() { return view_; }

private:
    OperatorView& view_;
    RepeatFilter repeats_;
    StatusMirror statusMirror_;
};

} // namespace brovik::server
