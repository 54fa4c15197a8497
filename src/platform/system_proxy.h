#pragma once
// The desktop's system-wide proxy setting, pointed at our local HTTP proxy.
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kiv::platform {

class SystemProxy
{
public:
    virtual ~SystemProxy() = default;
    // Points the system proxy at 127.0.0.1:port. Failures are silent.
    virtual QCoro::Task<> enable(int port) = 0;
    // Switches the system proxy off. Failures are silent.
    virtual QCoro::Task<> disable() = 0;
};

// Windows: the Internet Settings registry values through "reg", then a
// settings-changed notice through "powershell" so running programs notice.
std::shared_ptr<SystemProxy> windowsSystemProxy(std::shared_ptr<ToolRunner> tools);

// GNOME's org.gnome.system.proxy through "gsettings"; does nothing where the
// schema is not installed.
std::shared_ptr<SystemProxy> gnomeSystemProxy(std::shared_ptr<ToolRunner> tools);

// The one-line script that tells WinINet the settings changed (option 39)
// and to refresh (option 37).
QString wininetRefreshScript();

} // namespace kiv::platform
