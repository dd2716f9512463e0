#pragma once

// The server's window in the simulation: the console mirror has written
// every line already; this view keeps what the run needs to know (tips and
// info lines, the console as last shown) and lets the simulation type into
// the fields.

#include "server/core/OperatorView.h"
#include "shared/core/Clock.h"

#include <QStringList>
#include <functional>
#include <array>

namespace brovik::sim {

class SimView : public server::OperatorView {
public:
    explicit SimView(const Clock& clock) : clock_(clock) {}

    void appendLog(const QString&) override {}
    bool keepsLog() const override { return false; }
    void appendTip(const QString& text) override {
        tips.append(text);
        tipTimes.append(clock_.now());
    }
    void appendInfo(const QString& text) override {
        if (onInfo) {
            onInfo(text);
        }
    }
    void showStatus(const QString& text) override {
        status = text;
        statusTime = clock_.now();
    }
    void showError(const QString&) override {}
    void showState(const server::ConsoleState& shown) override { state = shown; }
    QString inputText(server::Input field) const override {
        return inputs[static_cast<std::size_t>(field)];
    }
    void setInputText(server::Input field, const QString& text) override {
        inputs[static_cast<std::size_t>(field)] = text;
    }
    bool umwaelzenChecked() const override { return umwaelzen; }

    QStringList tips;       // of the event under way (the simulation clears them after it)
    QString status;         // the status bar as last shown, and when
    qint64 statusTime = -1;
    QList<qint64> tipTimes; // when each came, ms
    std::function<void(const QString&)> onInfo;
    // The console as last shown, and its fields as the form starts them.
    server::ConsoleState state;
    std::array<QString, 4> inputs{QStringLiteral("0"), QStringLiteral("40"),
                                  QStringLiteral("2,5"), QStringLiteral("1")};
    bool umwaelzen = false;

private:
    const Clock& clock_;
};

} // namespace brovik::sim
