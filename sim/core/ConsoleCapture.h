#pragma once

// While it lives, every console line of the programs (the "brovik"
// categories) goes to a sink, after the virtual time at which it was
// written: "   12.250 brovik.server: tip: Wasser abgepumpt". Other messages
// go where they went before. A capture made while another lives takes the
// lines until it ends (a run inside a run).

#include "shared/core/Clock.h"

#include <QByteArray>
#include <functional>

namespace brovik::sim {

class ConsoleCapture {
public:
    // An empty sink drops the lines.
    using Sink = std::function<void(const QByteArray& line)>;

    ConsoleCapture(const Clock& clock, Sink sink);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Whether the lines go anywhere.
    bool writes() const { return static_cast<bool>(sink_); }

    // "   12.250": seconds with milliseconds, at least nine characters.
    static QByteArray FormatTime(qint64 ms);

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    const Clock& clock_;
    Sink sink_;
    QtMessageHandler previous_;
    ConsoleCapture* outer_;
};

} // namespace brovik::sim
