#pragma once
// The facilities the connection engine and the settings need from the
// operating system, one implementation per system; the running one is picked
// by default, and tests assemble the other one around recording tools.
#include "platform/admin_check.h"
#include "platform/auto_start.h"
#include "platform/machine_id.h"
#include "platform/system_proxy.h"
#include "platform/tool_runner.h"

#include <memory>

namespace kiv::platform {

struct DesktopPlatform
{
    bool windows = false;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<SystemProxy> systemProxy;
    std::shared_ptr<AdminCheck> admin;
    std::shared_ptr<AutoStart> autoStart;
    std::shared_ptr<MachineId> machineId;

    // "Windows" or "Linux", as the device information names the system.
    QString osName() const;
    // The system's version text, e.g. "10.0.22631" or "6.1.0-18-amd64".
    QString osVersionText() const;
    // A core's file name in the core folder: "xray.exe" on Windows, "xray" elsewhere.
    QString executableName(const QString &base) const;
};

DesktopPlatform windowsPlatform(std::shared_ptr<ToolRunner> tools);
DesktopPlatform linuxPlatform(std::shared_ptr<ToolRunner> tools);
// The implementation of the system this program runs on.
DesktopPlatform runningPlatform();

} // namespace kiv::platform
