/*
 * Starts a downloaded installer detached: directly on Linux, and on Windows through cmd's start
 * with silent, no-restart switches after refusing paths that cmd could misread.
 */
#include "platform/installer_launch.h"

namespace kiv::platform {

namespace {

// cmd expands %VAR% inside quotes and cannot quote a quote.
bool cmdSafe(const QString &path)
{
    for (const QChar c : path) {
        // Example: a path containing %TEMP% would be expanded by cmd, so it is refused, as are
        // quotes, control characters and an empty path.
        if (c == QLatin1Char('"') || c == QLatin1Char('%') || c.unicode() < 0x20)
            return false;
    }
    return !path.isEmpty();
}

QString windowsPath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

QString cmdStartCommandLine(const QString &path)
{
    return QStringLiteral("/c start \"\" \"") + windowsPath(path) + QStringLiteral("\" /SILENT /NORESTART");
}

bool startInstaller(ToolRunner &tools, const QString &path, bool windows)
{
    if (!windows)
        return tools.startDetached(path, {});
    if (!cmdSafe(path))
        return false;
    // The empty argument is start's window title; without it, the quoted path would be taken as
    // the title.
    const QStringList args{QStringLiteral("/c"), QStringLiteral("start"),   QString(),
                           windowsPath(path),    QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")};
    return tools.startDetached(QStringLiteral("cmd"), args, cmdStartCommandLine(path));
}

} // namespace kiv::platform
