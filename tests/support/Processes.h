#pragma once

// The processes a test started, found again by a marker in their
// environment (each test gives its programs a runtime folder of its own):
// a program that a killed parent left behind is still found and ended.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace brovik::test {

// Processes running the given program whose environment carries marker.
inline QList<qint64> ProcessesOf(const QString& program, const QByteArray& marker) {
    QList<qint64> pids;
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() != target) {
            continue;
        }
        QFile environ("/proc/" + entry + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

} // namespace brovik::test
