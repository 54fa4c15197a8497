/*
 * Turns start at login on or off by adding or deleting the value "kiv" under the current user's
 * Run key with the reg tool. The outcome of reg is not passed back to the caller.
 */
#include "platform/auto_start.h"

namespace kiv::platform {

namespace {

const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

class WindowsAutoStart final : public AutoStart
{
public:
    explicit WindowsAutoStart(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<> setEnabled(bool on, QString executable) override
    {
        auto tools = m_tools;
        QStringList args;
        if (on) {
            // The path is quoted and given backslashes, so "C:/Program Files/kiv/kiv.exe" is
            // stored as "C:\Program Files\kiv\kiv.exe" and keeps its space.
            const QString quoted =
                QLatin1Char('"') + QString(executable).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('"');
            // /f overwrites an existing value without a prompt.
            args = QStringList{QStringLiteral("add"), kRunKey,
                               QStringLiteral("/v"),  QStringLiteral("kiv"),
                               QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                               QStringLiteral("/d"),  quoted,
                               QStringLiteral("/f")};
        } else {
            // /f makes the delete run without a prompt.
            args = QStringList{QStringLiteral("delete"), kRunKey, QStringLiteral("/v"), QStringLiteral("kiv"),
                               QStringLiteral("/f")};
        }
        co_await tools->run(QStringLiteral("reg"), args);
    }

private:
    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

std::shared_ptr<AutoStart> windowsAutoStart(std::shared_ptr<ToolRunner> tools)
{
    return std::make_shared<WindowsAutoStart>(std::move(tools));
}

} // namespace kiv::platform
