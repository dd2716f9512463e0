#include "server/core/OperatorOutput.h"

#include "shared/core/Convert.h"

#include <cmath>

namespace brovik::server {

namespace {

// The traffic that runs all the time: the five MCU queries with their
// replies, and the check cycle's "CHECK" with its "CHECK;OK". Its key is the
// line up to the value, so that a reply is news when its value changes.
QString RoutineTrafficKey(const QString& line) {
    // "MCU<-: GET_TEMP", "MCU->: GET_TEMP;561", "REL<-: CHECK", "REL->: CHECK;OK"
    const QString message = line.mid(7);
    if (line.startsWith(QLatin1String("MCU")) && message.startsWith(QLatin1String("GET_"))) {
        return line.section(u';', 0, 0);
    }
    if (message == QLatin1String("CHECK") || message == QLatin1String("CHECK;OK")) {
        return line;
    }
    return {};
}

} // namespace

void OperatorOutput::AddLogEntry(const QString& text) {
    const QString key = RoutineTrafficKey(text);
    if (key.isEmpty() || repeats_.isNews(key, text)) {
        MirrorToConsole("log", text);
    }
    view_.appendLog(text);
}

void OperatorOutput::AddLinkLog(const char* link, const char* arrow, const QString& message) {
    if (!view_.keepsLog() && !ConsoleWrites("log")) {
        return;
    }
    QString line;
    line.reserve(7 + message.size());
    line.append(QLatin1String(link)).append(QLatin1String(arrow)).append(message);
    AddLogEntry(line);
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
    if (statusMirror_.worthWriting(text)) {
        MirrorToConsole("status", text);
    }
    view_.showStatus(text);
}

bool OperatorOutput::RefuseNonFinite(double value) {
    if (std::isfinite(value)) {
        return false;
    }
    ShowError(FloatConvertError(QString::number(value)).text());
    return true;
}

void OperatorOutput::ShowError(const QString& text) {
    MirrorToConsole("error", text);
    view_.showError(text);
}

} // namespace brovik::server
