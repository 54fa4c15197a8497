#pragma once
// The machine's own stable identifier, from which the hardware id is derived.
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kiv::platform {

class MachineId
{
public:
    virtual ~MachineId() = default;
    // The identifier, or an empty text when the system gives none.
    virtual QCoro::Task<QString> read() = 0;
};

// Windows: MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography through "reg".
std::shared_ptr<MachineId> windowsMachineId(std::shared_ptr<ToolRunner> tools);

// Linux: the first readable of /etc/machine-id and /var/lib/dbus/machine-id
// (tests pass their own files).
std::shared_ptr<MachineId> linuxMachineId(QStringList paths = {QStringLiteral("/etc/machine-id"),
                                                               QStringLiteral("/var/lib/dbus/machine-id")});

// The MachineGuid value in the output of "reg query", or an empty text.
QString machineGuidFromRegOutput(const QString &output);

} // namespace kiv::platform
