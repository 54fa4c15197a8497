#include "platform/system_proxy.h"

namespace kiv::platform {

namespace {

const QString kInternetSettings =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

class WindowsSystemProxy final : public SystemProxy
{
public:
    explicit WindowsSystemProxy(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<> enable(int port) override { co_await apply(true, port); }
    QCoro::Task<> disable() override { co_await apply(false, 0); }

private:
    QCoro::Task<> apply(bool on, int port)
    {
        auto tools = m_tools;
        const QStringList enableArgs{QStringLiteral("add"), kInternetSettings,
                                     QStringLiteral("/v"),  QStringLiteral("ProxyEnable"),
                                     QStringLiteral("/t"),  QStringLiteral("REG_DWORD"),
                                     QStringLiteral("/d"),  on ? QStringLiteral("1") : QStringLiteral("0"),
                                     QStringLiteral("/f")};
        co_await tools->run(QStringLiteral("reg"), enableArgs);
        if (on) {
            const QStringList serverArgs{QStringLiteral("add"), kInternetSettings,
                                         QStringLiteral("/v"),  QStringLiteral("ProxyServer"),
                                         QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                                         QStringLiteral("/d"),  QStringLiteral("127.0.0.1:") + QString::number(port),
                                         QStringLiteral("/f")};
            co_await tools->run(QStringLiteral("reg"), serverArgs);
        }
        const QStringList notifyArgs{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), wininetRefreshScript()};
        co_await tools->run(QStringLiteral("powershell"), notifyArgs);
    }

    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

QString wininetRefreshScript()
{
    return QStringLiteral(
        "$m='[DllImport(\"wininet.dll\")] public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, "
        "IntPtr lpBuffer, int dwBufferLength);'; "
        "$w=Add-Type -MemberDefinition $m -Name WinInet -Namespace KivProxy -PassThru; "
        "$w::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0) | Out-Null; "
        "$w::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0) | Out-Null");
}

std::shared_ptr<SystemProxy> windowsSystemProxy(std::shared_ptr<ToolRunner> tools)
{
    return std::make_shared<WindowsSystemProxy>(std::move(tools));
}

} // namespace kiv::platform
