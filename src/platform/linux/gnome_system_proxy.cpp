#include "platform/system_proxy.h"

namespace kiv::platform {

namespace {

const QString kGsettings = QStringLiteral("gsettings");
const QString kSchema = QStringLiteral("org.gnome.system.proxy");

class GnomeSystemProxy final : public SystemProxy
{
public:
    explicit GnomeSystemProxy(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<> enable(int port) override
    {
        auto tools = m_tools;
        if (!co_await present(tools))
            co_return;
        const QString host = QStringLiteral("'127.0.0.1'");
        const QString portText = QString::number(port);
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QString schema = kSchema + QLatin1Char('.') + scheme;
            const QStringList hostArgs{QStringLiteral("set"), schema, QStringLiteral("host"), host};
            co_await tools->run(kGsettings, hostArgs);
            const QStringList portArgs{QStringLiteral("set"), schema, QStringLiteral("port"), portText};
            co_await tools->run(kGsettings, portArgs);
        }
        const QStringList modeArgs{QStringLiteral("set"), kSchema, QStringLiteral("mode"), QStringLiteral("'manual'")};
        co_await tools->run(kGsettings, modeArgs);
    }

    QCoro::Task<> disable() override
    {
        auto tools = m_tools;
        if (!co_await present(tools))
            co_return;
        const QStringList modeArgs{QStringLiteral("set"), kSchema, QStringLiteral("mode"), QStringLiteral("'none'")};
        co_await tools->run(kGsettings, modeArgs);
    }

private:
    static QCoro::Task<bool> present(std::shared_ptr<ToolRunner> tools)
    {
        const QStringList args{QStringLiteral("writable"), kSchema, QStringLiteral("mode")};
        const ToolResult r = co_await tools->run(kGsettings, args);
        co_return r.ran &&r.exitCode == 0 && r.out.trimmed() == "true";
    }

    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

std::shared_ptr<SystemProxy> gnomeSystemProxy(std::shared_ptr<ToolRunner> tools)
{
    return std::make_shared<GnomeSystemProxy>(std::move(tools));
}

} // namespace kiv::platform
