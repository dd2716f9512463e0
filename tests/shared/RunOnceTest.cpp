/*
 * Tests the single-instance guard. Separate GUARD_PROBE processes, which print "acquired" or
 * "refused" as their first line, contend for one name. In-process RunOnce objects check the lock
 * folder, the unguarded fallback, and what TakeSingleInstanceGuard does on refusal.
 */
#include "shared/adapters/RunOnce.h"
#include "shared/ui/AlreadyRunning.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace brovik;

namespace {

// The process id keeps the names of concurrent test runs apart.
QString UniqueName(const char* what) {
    return QStringLiteral("Brovik Test %1 %2").arg(what).arg(QCoreApplication::applicationPid());
}

// Starts the probe for one name and reads its first line into firstLine. If the probe neither
// starts nor writes within five seconds, firstLine becomes "(no answer)". An extraEnv entry "KEY="
// removes that variable and "KEY=VALUE" sets it.
std::unique_ptr<QProcess> StartProbe(const QString& name, QString* firstLine,
                                     QStringList extraEnv = {}) {
    auto probe = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnv) {
        const auto parts = entry.split(u'=');
        if (parts.size() == 2 && parts[1].isEmpty()) {
            env.remove(parts[0]);
        } else {
            env.insert(parts[0], parts.value(1));
        }
    }
    probe->setProcessEnvironment(env);
    probe->start(QStringLiteral(GUARD_PROBE), {name});
    // A line already buffered is not waited for, since waitForReadyRead would then wait for
    // further data.
    if (!probe->waitForStarted(5000) || (!probe->canReadLine() && !probe->waitForReadyRead(5000))) {
        *firstLine = QStringLiteral("(no answer)");
        return probe;
    }
    *firstLine = QString::fromUtf8(probe->readLine()).trimmed();
    return probe;
}

void KillAndWait(QProcess& probe) {
    probe.kill(); // SIGKILL: no clean-up of any kind runs
    probe.waitForFinished(5000);
}

TEST(RunOnceProcess, SecondCopyRefusedFirstUndisturbedNextStartAfterKill) {
    const QString name = UniqueName("guard");
    QString line;
    auto first = StartProbe(name, &line);
    ASSERT_EQ(line, "acquired");

    auto second = StartProbe(name, &line);
    EXPECT_EQ(line, "refused");
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another name is not affected.
    auto other = StartProbe(UniqueName("other"), &line);
    EXPECT_EQ(line, "acquired");
    KillAndWait(*other);

    // The first holder dies by SIGKILL, so the third acquiring shows that the lock does not
    // outlive its process.
    KillAndWait(*first);
    auto third = StartProbe(name, &line);
    EXPECT_EQ(line, "acquired");
    KillAndWait(*third);
}

TEST(RunOnceProcess, WorksWithoutARuntimeFolder) {
    const QString name = UniqueName("fallback");
    QString line;
    // With XDG_RUNTIME_DIR removed, the guard still refuses a second copy under the same name.
    auto first = StartProbe(name, &line, {"XDG_RUNTIME_DIR="});
    ASSERT_EQ(line, "acquired");
    auto second = StartProbe(name, &line, {"XDG_RUNTIME_DIR="});
    EXPECT_EQ(line, "refused");
    second->waitForFinished(5000);
    KillAndWait(*first);
}

TEST(RunOnce, LockFolderIsPrivate) {
    const QString folder = RunOnce::LockFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QFileInfo info(folder);
    EXPECT_TRUE(info.isDir());
    EXPECT_EQ(info.ownerId(), ::getuid());
    EXPECT_FALSE(info.permission(QFileDevice::WriteOther));
}

TEST(RunOnce, UnusableFolderRunsUnguarded) {
    // With both XDG_RUNTIME_DIR and TMPDIR pointing nowhere, the guard cannot lock and the program
    // runs on unguarded. Both saved values are put back at the end.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/brovik");
    qputenv("TMPDIR", "/nonexistent/brovik");
    RunOnce guard(UniqueName("unusable"));
    EXPECT_EQ(guard.state(), RunOnce::State::Unguarded);
    EXPECT_TRUE(TakeSingleInstanceGuard(guard)); // runs on, shows nothing
    qputenv("XDG_RUNTIME_DIR", saved);
    qputenv("TMPDIR", savedTmp);
}

TEST(RunOnce, SecondGuardShowsTheModalMessage) {
    const QString name = UniqueName("message");
    RunOnce first(name);
    ASSERT_EQ(first.state(), RunOnce::State::Acquired);
    RunOnce second(name);
    ASSERT_EQ(second.state(), RunOnce::State::AlreadyRunning);

    QString shown;
    bool wasModal = false;
    // TakeSingleInstanceGuard below blocks in the message box's own event loop. This timer is what
    // reads and accepts the box; without it the call would not return.
    QTimer::singleShot(50, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            shown = box->text();
            wasModal = box->isModal();
            box->accept();
        }
    });
    EXPECT_FALSE(TakeSingleInstanceGuard(second, true));
    EXPECT_EQ(shown, QString::fromUtf8("Anwendung läuft bereits!"));
    EXPECT_TRUE(wasModal);
    // The guard that holds the lock still passes.
    EXPECT_TRUE(TakeSingleInstanceGuard(first, true));
}

TEST(RunOnce, OnAScreenNobodySeesTheSecondGuardRefusesAtOnce) {
    EXPECT_FALSE(ScreenSeenByUser()); // the tests run on the offscreen platform
    const QString name = UniqueName("unseen");
    RunOnce first(name);
    RunOnce second(name);
    ASSERT_EQ(second.state(), RunOnce::State::AlreadyRunning);
    EXPECT_FALSE(TakeSingleInstanceGuard(second));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(TakeSingleInstanceGuard(first));
}

} // namespace
