/*
 * Chooses per-user folders. userTempDir prefers a writable $XDG_RUNTIME_DIR on Unix, otherwise it
 * makes or checks a private folder under the shared temp folder and returns empty if the check
 * fails. linkHandoffPath passes that empty result on, and appSupportDir falls back to a path under
 * home.
 */
#include "platform/user_dirs.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kiv::platform {

namespace {

#ifndef Q_OS_WIN
// A folder we own with mode 0700; refuses one that someone else made.
bool ensurePrivateDir(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // EEXIST is accepted so that an existing folder goes on to the checks below.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    // lstat does not follow links, so a symlink at the path fails S_ISDIR.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}
#endif

} // namespace

QString userTempDir()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString dir = QFile::decodeName(runtime);
        QFileInfo fi(dir);
        if (fi.isDir() && fi.isWritable())
            return QDir::cleanPath(dir);
    }
    // For example, uid 1000 gives "<temp>/kiv-1000".
    const QString own = QDir::tempPath() + QStringLiteral("/kiv-") + QString::number(::geteuid());
    return ensurePrivateDir(own) ? own : QString();
#endif
}

QString linkHandoffPath()
{
    const QString dir = userTempDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/kiv-link.txt");
}

QString appSupportDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/kiv");
    QDir().mkpath(dir);
    return dir;
}

} // namespace kiv::platform
