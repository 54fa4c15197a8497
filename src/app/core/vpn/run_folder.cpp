#include "core/vpn/run_folder.h"

#include "core/i18n/l.h"
#include "core/vpn/engine_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kiv {

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A folder of this user that is no link, looked at without following one.
bool ownFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    ::close(fd);
    return own;
#endif
}

void makeOwnerDir(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // Checked before the mode is set: setting it on a link sets it on the target.
    if (!QDir().mkpath(path) || !ownFolder(path))
        throw FileSystemFailure(L::tr("Рабочая папка kiv — ссылка или чужая папка. Удалите её и повторите"));
    if (!QFile::setPermissions(path, kOwnerDir))
        throw FileSystemFailure(QStringLiteral("Cannot create folder ") + shown);
}

} // namespace

void RunFolder::ensure() const
{
    makeOwnerDir(m_path);
}

QString RunFolder::ensureSubfolder(const QString &name) const
{
    ensure();
    const QString dir = filePath(name);
    makeOwnerDir(dir);
    return dir;
}

bool RunFolder::trusted(const QString &name) const
{
    if (!ownFolder(m_path))
        return false;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || ownFolder(filePath(name.left(slash)));
}

void RunFolder::write(const QString &name, const QByteArray &data) const
{
    const QString path = filePath(name);
    if (!trusted(name))
        throw FileSystemFailure(L::tr("Рабочая папка kiv — ссылка или чужая папка. Удалите её и повторите"));
    QSaveFile file(path);
    // The temporary file gets the owner-only mode before any byte is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerFile) || file.write(data) != data.size() ||
        !file.commit())
        throw FileSystemFailure(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path) +
                                QStringLiteral(": ") + file.errorString());
    QFile::setPermissions(path, kOwnerFile);
}

void RunFolder::writeScratch(const QString &name, const QByteArray &data) const
{
    const QString path = filePath(name);
    QFile file(path);
    // A new file is made owner-only; one left by a crash is made so before any byte is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile) || !file.setPermissions(kOwnerFile) ||
        file.write(data) != data.size() || !file.flush())
        throw FileSystemFailure(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path) +
                                QStringLiteral(": ") + file.errorString());
}

void RunFolder::writeMarker(const QString &name, const QString &text) const
{
    try {
        write(name, text.toUtf8());
    } catch (const FileSystemFailure &) {
        // Without the marker only the clean-up after a crash is lost.
    }
}

void RunFolder::deleteMarker(const QString &name) const
{
    if (trusted(name))
        QFile::remove(filePath(name));
}

bool RunFolder::exists(const QString &name) const
{
    return trusted(name) && QFile::exists(filePath(name));
}

std::optional<QByteArray> RunFolder::read(const QString &name, qint64 maxBytes) const
{
    if (!trusted(name))
        return std::nullopt;
    QFile f(filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.read(maxBytes);
}

std::optional<qint64> RunFolder::readNumber(const QString &name) const
{
    if (!trusted(name))
        return std::nullopt;
    QFile f(filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 n = QString::fromLatin1(f.read(64)).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

void removeCoreConfigs(const RunFolder &run)
{
    // The cores read them only at start; they hold the server's credentials.
    run.deleteMarker(QStringLiteral("config.json"));
    run.deleteMarker(QStringLiteral("mihomo/config.yaml"));
}

} // namespace kiv
