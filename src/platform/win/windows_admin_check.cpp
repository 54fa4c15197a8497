/*
 * Checks for administrator rights on Windows by running "net session". Only a run that completes
 * with exit code 0 counts as admin; a missing tool, a crash or a time-out all give false.
 */
#include "platform/admin_check.h"

namespace kiv::platform {

namespace {

class WindowsAdminCheck final : public AdminCheck
{
public:
    explicit WindowsAdminCheck(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<bool> isAdmin() override
    {
        // The local copy keeps the runner alive across the co_await without going through this.
        auto tools = m_tools;
        const QStringList args{QStringLiteral("session")};
        const ToolResult r = co_await tools->run(QStringLiteral("net"), args);
        co_return r.ran &&r.exitCode == 0;
    }

private:
    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

std::shared_ptr<AdminCheck> windowsAdminCheck(std::shared_ptr<ToolRunner> tools)
{
    return std::make_shared<WindowsAdminCheck>(std::move(tools));
}

} // namespace kiv::platform
