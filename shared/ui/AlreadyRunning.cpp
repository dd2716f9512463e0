#include "shared/ui/AlreadyRunning.h"

#include "shared/core/ConsoleMirror.h"

#include <QMessageBox>

namespace brovik {

bool TakeSingleInstanceGuard(RunOnce& guard) {
    if (guard.state() != RunOnce::State::AlreadyRunning) {
        return true;
    }
    const QString text = QString::fromUtf8(AlreadyRunningText);
    MirrorToConsole("guard", text);
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("AlreadyRunningMessage"));
    box.exec();
    return false;
}

} // namespace brovik
