/*
 * Runs short-lived programs through QProcess, either waiting for them in a coroutine or leaving
 * them running. run finds the program on PATH, waits up to the time-out for it to start and again
 * for it to finish, and kills it if it overruns. Each failure returns the default ToolResult: ran
 * false, exitCode -1, no output. startDetached finds the program the same way and can replace the
 * argument list with a raw Windows command line. processToolRunner hands out instances behind the
 * ToolRunner interface.
 */
#include "platform/tool_runner.h"

#include "platform/process_flags.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace kiv::platform {

namespace {

class ProcessToolRunner final : public ToolRunner
{
public:
    explicit ProcessToolRunner(int timeoutMs) : m_timeoutMs(timeoutMs) {}

    QCoro::Task<ToolResult> run(QString program, QStringList args) override
    {
        ToolResult result;
        // findExecutable searches PATH only, so an empty path means the tool is missing and the
        // default result is returned.
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            co_return result;
        auto process = std::make_shared<QProcess>();
        process->setProgram(path);
        process->setArguments(args);
        hideConsoleWindow(*process);
        // Start and finish each get the full time-out, so with the default 60000 ms a run can take
        // up to 120 s before giving up.
        const bool started =
            co_await qCoro(process.get()).start(QIODevice::ReadOnly, std::chrono::milliseconds(m_timeoutMs));
        if (!started)
            co_return result;
        const bool finished = co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(m_timeoutMs));
        if (!finished) {
            // The killed tool's output is dropped; the short wait lets it end before the QProcess
            // is destroyed.
            process->kill();
            co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(5000));
            co_return result;
        }
        result.out = process->readAllStandardOutput();
        result.err = process->readAllStandardError();
        // A crash gives CrashExit, so ran is false even though out and err are filled.
        result.ran = process->exitStatus() == QProcess::NormalExit;
        result.exitCode = process->exitCode();
        co_return result;
    }

    bool startDetached(const QString &program, const QStringList &args, const QString &windowsCommandLine) override
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return false;
        QProcess process;
        process.setProgram(path);
        process.setArguments(args);
#ifdef Q_OS_WIN
        if (!windowsCommandLine.isEmpty()) {
            // The argument list is cleared first so that only the given native command line
            // reaches the program.
            process.setArguments({});
            process.setNativeArguments(windowsCommandLine);
        }
#else
        Q_UNUSED(windowsCommandLine);
#endif
        hideConsoleWindow(process);
        // The stack QProcess goes away, but the detached child keeps running; only whether it
        // started is returned.
        return process.startDetached();
    }

private:
    int m_timeoutMs;
};

} // namespace

std::shared_ptr<ToolRunner> processToolRunner(int timeoutMs)
{
    return std::make_shared<ProcessToolRunner>(timeoutMs);
}

} // namespace kiv::platform
