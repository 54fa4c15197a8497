/*
 * Assembles the per-system facilities into one DesktopPlatform value. On Windows every facility
 * shares the given tool runner; on Linux only the proxy takes it, and the other facilities are
 * built without it.
 */
#include "platform/desktop_platform.h"

#include <QSysInfo>

namespace kiv::platform {

QString DesktopPlatform::osName() const
{
    return windows ? QStringLiteral("Windows") : QStringLiteral("Linux");
}

QString DesktopPlatform::osVersionText() const
{
    // Reports the kernel version on either system.
    return QSysInfo::kernelVersion();
}

QString DesktopPlatform::executableName(const QString &base) const
{
    return windows ? base + QStringLiteral(".exe") : base;
}

DesktopPlatform windowsPlatform(std::shared_ptr<ToolRunner> tools)
{
    DesktopPlatform p;
    p.windows = true;
    p.tools = tools;
    p.systemProxy = windowsSystemProxy(tools);
    p.admin = windowsAdminCheck(tools);
    p.autoStart = windowsAutoStart(tools);
    p.machineId = windowsMachineId(tools);
    return p;
}

DesktopPlatform linuxPlatform(std::shared_ptr<ToolRunner> tools)
{
    DesktopPlatform p;
    p.windows = false;
    p.tools = tools;
    p.systemProxy = gnomeSystemProxy(tools);
    p.admin = linuxAdminCheck();
    p.autoStart = xdgAutoStart();
    p.machineId = linuxMachineId();
    return p;
}

DesktopPlatform runningPlatform()
{
#ifdef Q_OS_WIN
    // The system is chosen at compile time, and either way the platform gets the process-based
    // tool runner.
    return windowsPlatform(processToolRunner());
#else
    return linuxPlatform(processToolRunner());
#endif
}

} // namespace kiv::platform
