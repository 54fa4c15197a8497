#include "core/vpn/run_folder.h"

#include "core/i18n/l.h"
#include "core/vpn/engine_failure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace kiv {

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

void makeOwnerDir(const QString &path)
{
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, kOwnerDir))
        throw FileSystemFailure(QStringLiteral("Cannot create folder ") + QDir::toNativeSeparators(path));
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

void RunFolder::write(const QString &name, const QByteArray &data) const
{
    const QString path = filePath(name);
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
    QFile::remove(filePath(name));
}

bool RunFolder::exists(const QString &name) const
{
    return QFile::exists(filePath(name));
}

std::optional<qint64> RunFolder::readNumber(const QString &name) const
{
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
    QFile::remove(run.filePath(QStringLiteral("config.json")));
    QFile::remove(run.filePath(QStringLiteral("mihomo/config.yaml")));
}

} // namespace kiv
