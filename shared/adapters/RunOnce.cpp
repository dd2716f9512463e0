/*
 * Holds an exclusive flock on a lock file named after the guard, in a private per-user folder, for
 * the object's lifetime. A second instance with the same name gets AlreadyRunning. The lock ends
 * when the descriptor closes, in the destructor or when the process exits. If no folder qualifies
 * or the file cannot be opened, state_ is left as it was.
 */
#include "shared/adapters/RunOnce.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brovik {

namespace {

// A folder of our own: owned by us and closed to everyone else.
bool IsPrivateFolder(const QByteArray& path) {
    // lstat does not follow a symlink, so a link to a folder fails S_ISDIR. The folder must belong
    // to the real user, with no group or other write bit.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every character that is not a letter or digit becomes '_': "my app.1" gives
// "brovik-my_app_1.lock".
QString FileNameFor(const QString& guardName) {
    QString name;
    for (const QChar c : guardName) {
        name.append(c.isLetterOrNumber() ? c : QChar(u'_'));
    }
    return QStringLiteral("brovik-%1.lock").arg(name);
}

} // namespace

QString RunOnce::LockFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
        return QFile::decodeName(runtime);
    }
    // Fallback: a folder per user under the temporary folder.
    QByteArray temp = qgetenv("TMPDIR");
    if (!temp.startsWith('/')) {
        temp = "/tmp";
    }
    const QByteArray fallback = temp + "/brovik-" + QByteArray::number(::getuid());
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateFolder(fallback) ? QFile::decodeName(fallback) : QString();
}

RunOnce::RunOnce(const QString& guardName) {
    const QString folder = LockFolder();
    if (folder.isEmpty()) {
        return;
    }
    lockPath_ = folder + QChar(u'/') + FileNameFor(guardName);
    const QByteArray path = QFile::encodeName(lockPath_);
    // O_NOFOLLOW refuses a symlink planted at the lock path, and O_CLOEXEC keeps started programs
    // from inheriting the lock.
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        return;
    }
    // LOCK_NB returns at once. EWOULDBLOCK means another holder; any other failure leaves the
    // process unguarded, and the descriptor is closed in both cases.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Acquired;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::AlreadyRunning : State::Unguarded;
    ::close(fd_);
    fd_ = -1;
}

// Closing releases the lock; the file itself stays for the next start.
RunOnce::~RunOnce() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace brovik
