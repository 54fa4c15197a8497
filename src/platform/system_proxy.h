#pragma once
// The desktop's system-wide proxy setting, pointed at our local HTTP proxy.
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <QByteArray>

#include <memory>
#include <optional>

namespace kiv::platform {

class SystemProxy
{
public:
    virtual ~SystemProxy() = default;
    // Points the system proxy at 127.0.0.1:port. Failures are silent.
    virtual QCoro::Task<> enable(int port) = 0;
    // Switches the system proxy off. Failures are silent.
    virtual QCoro::Task<> disable() = 0;
    // The user's own setting as it is now, as text to keep until restore().
    // None when it cannot be read, or when it already points at
    // 127.0.0.1:port: that is ours, left by an earlier run, and putting it
    // back would point the system at a dead port.
    virtual QCoro::Task<std::optional<QByteArray>> remember(int port) = 0;
    // Puts back what remember() gave; text it cannot read switches the proxy
    // off. Failures are silent.
    virtual QCoro::Task<> restore(QByteArray remembered) = 0;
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
