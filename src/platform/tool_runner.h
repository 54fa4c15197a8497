#pragma once
// Short-lived system tools ("reg", "powershell", "net", "cmd", "gsettings"),
// always found on PATH so that no file of the working folder is picked up.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace kiv::platform {

struct ToolResult
{
    // False when the program was not found, could not start or was cut off.
    bool ran = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class ToolRunner
{
public:
    virtual ~ToolRunner() = default;
    // Runs the program to completion; never throws.
    virtual QCoro::Task<ToolResult> run(QString program, QStringList args) = 0;
    // Starts the program and leaves it running. `windowsCommandLine`, when not
    // empty, is the exact command line given on Windows in place of the
    // quoting of `args` (cmd has its own quoting rules).
    virtual bool startDetached(const QString &program, const QStringList &args,
                               const QString &windowsCommandLine = QString()) = 0;
};

// Runs real processes; a tool that takes longer than `timeoutMs` is killed.
std::shared_ptr<ToolRunner> processToolRunner(int timeoutMs = 60'000);

} // namespace kiv::platform
