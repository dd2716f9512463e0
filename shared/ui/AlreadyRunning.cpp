/*
 * Lets the program run unless its single-instance guard reports another copy; then the notice
 * always goes to the console, and to a modal box only where a person can see it.
 */
#include "shared/ui/AlreadyRunning.h"

#include "shared/core/ConsoleMirror.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace brovik {

bool ScreenSeenByUser() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool TakeSingleInstanceGuard(RunOnce& guard, bool screenSeen) {
    // Every other guard state, including one that could not be set up, lets the program go on.
    if (guard.state() != RunOnce::State::AlreadyRunning) {
        return true;
    }
    const QString text = QString::fromUtf8(AlreadyRunningText);
    MirrorToConsole("guard", text);
    if (!screenSeen) {
        return false; // a box nobody sees would wait for ever
    }
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("AlreadyRunningMessage"));
    box.exec();
    return false;
}

} // namespace brovik
