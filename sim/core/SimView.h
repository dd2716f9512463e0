#pragma once

// The server's window in the simulation: the console mirror has written
// every line already; this view keeps what the run needs to know (tips and
// info lines, the texts of the controls) and lets the simulation type into
// the start step field.

#include "server/core/OperatorView.h"
#include "shared/core/Clock.h"

#include <QStringList>
#include <functional>
#include <map>

namespace brovik::sim {

class SimView : public server::OperatorView {
public:
    explicit SimView(const Clock& clock) : clock_(clock) {}

    void appendLog(const QString&) override {}
    void appendTip(const QString& text) override {
        tips.append(text);
        tipTimes.append(clock_.now());
    }
    void appendInfo(const QString& text) override {
        if (onInfo) {
            onInfo(text);
        }
    }
    void showStatus(const QString&) override {}
    void showError(const QString&) override {}
    void setControlEnabled(const QString& name, bool on) override { enabled[name] = on; }
    void setProgressRange(const QString&, int, int) override {}
    void setProgressValue(const QString&, int) override {}
    // Only the edit fields matter here; the display's labels are not kept.
    void setControlText(const QString& name, const QString& text) override {
        if (!name.startsWith(QLatin1String("LBL_"))) {
            texts[name] = text;
        }
    }
    QString controlText(const QString& name) const override {
        const auto it = texts.find(name);
        return it == texts.end() ? QString() : it->second;
    }
    bool controlChecked(const QString& name) const override {
        return controlText(name) == QLatin1String("1");
    }
    bool isEnabled(const QString& name) const {
        const auto it = enabled.find(name);
        return it != enabled.end() && it->second;
    }
    void setPanel(const QString&, bool) override {}

    QStringList tips;       // since the simulation last looked (after each event)
    QList<qint64> tipTimes; // when each came, ms
    std::function<void(const QString&)> onInfo;
    std::map<QString, QString> texts; // a check box: "1" when checked
    std::map<QString, bool> enabled;

private:
    const Clock& clock_;
};

} // namespace brovik::sim
