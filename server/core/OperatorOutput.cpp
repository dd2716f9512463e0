#include "server/core/OperatorOutput.h"

#include "shared/core/ConsoleMirror.h"

namespace brovik::server {

void OperatorOutput::AddLogEntry(const QString& text) {
    MirrorToConsole("log", text);
    view_.appendLog(text);
}

void OperatorOutput::AddTipEntry(const QString& text) {
    MirrorToConsole("tip", text);
    view_.appendTip(text);
}

void OperatorOutput::AddInfoEntry(const QString& text) {
    MirrorToConsole("info", text);
    view_.appendInfo(text);
}

void OperatorOutput::StatusMessage(const QString& text) {
    MirrorToConsole("status", text);
    view_.showStatus(text);
}

void OperatorOutput::ShowError(const QString& text) {
    MirrorToConsole("error", text);
    view_.showError(text);
}

} // namespace brovik::server
