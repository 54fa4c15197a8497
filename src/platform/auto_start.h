#pragma once
// Starting the program when the user logs on.
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kiv::platform {

class AutoStart
{
public:
    virtual ~AutoStart() = default;
    // Switches starting at logon on or off for `executable`. Failures are silent.
    virtual QCoro::Task<> setEnabled(bool on, QString executable) = 0;
};

// Windows: the value "kiv" under the user's Run key, written with "reg".
std::shared_ptr<AutoStart> windowsAutoStart(std::shared_ptr<ToolRunner> tools);

// Linux: "kiv.desktop" in the XDG autostart folder (`configDir` + "/autostart";
// an empty `configDir` means $XDG_CONFIG_HOME, else ~/.config).
std::shared_ptr<AutoStart> xdgAutoStart(QString configDir = QString());

// The Exec value of a desktop entry that runs `executable` with no arguments.
QString desktopEntryExec(const QString &executable);

} // namespace kiv::platform
