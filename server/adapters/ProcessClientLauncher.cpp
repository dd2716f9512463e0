#include "server/adapters/ProcessClientLauncher.h"

#include <QDir>
#include <QProcess>

namespace brovik::server {

void ProcessClientLauncher::launch(const QString& fileName) {
    // An absolute path: nothing on the search path can stand in for a client.
    const QString program = QDir(folder_).absoluteFilePath(fileName);
    QProcess::startDetached(program, {}, folder_);
}

} // namespace brovik::server
