#pragma once
// Whether the program may set up a TUN adapter.
#include "platform/tool_runner.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>

namespace kiv::platform {

class AdminCheck
{
public:
    virtual ~AdminCheck() = default;
    virtual QCoro::Task<bool> isAdmin() = 0;
};

// Windows: "net session" succeeds only for an elevated process.
std::shared_ptr<AdminCheck> windowsAdminCheck(std::shared_ptr<ToolRunner> tools);

// Linux: root, or CAP_NET_ADMIN in the effective set of `procStatusPath`.
std::shared_ptr<AdminCheck> linuxAdminCheck(QString procStatusPath = QStringLiteral("/proc/self/status"));

// Whether a /proc/<pid>/status text grants CAP_NET_ADMIN (bit 12 of CapEff).
bool capEffHasNetAdmin(const QByteArray &statusText);

} // namespace kiv::platform
