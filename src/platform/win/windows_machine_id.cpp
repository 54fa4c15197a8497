/*
 * Reads the machine GUID on Windows by querying the registry with reg and matching its text
 * output. read returns empty when reg cannot run, and machineGuidFromRegOutput returns empty when
 * no line matches.
 */
#include "platform/machine_id.h"

#include <QRegularExpression>

namespace kiv::platform {

namespace {

class WindowsMachineId final : public MachineId
{
public:
    explicit WindowsMachineId(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<QString> read() override
    {
        auto tools = m_tools;
        const QStringList args{QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                               QStringLiteral("/v"), QStringLiteral("MachineGuid")};
        const ToolResult r = co_await tools->run(QStringLiteral("reg"), args);
        if (!r.ran)
            co_return QString();
        // Only a tool that never ran is caught above; a failed query simply finds no match.
        co_return machineGuidFromRegOutput(QString::fromLocal8Bit(r.out));
    }

private:
    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

QString machineGuidFromRegOutput(const QString &output)
{
    // The line "    MachineGuid    REG_SZ    abc-123" yields "abc-123"; \S+ stops at the first
    // whitespace.
    static const QRegularExpression re(QStringLiteral("MachineGuid\\s+REG_SZ\\s+(\\S+)"));
    const QRegularExpressionMatch m = re.match(output);
    return m.hasMatch() ? m.captured(1) : QString();
}

std::shared_ptr<MachineId> windowsMachineId(std::shared_ptr<ToolRunner> tools)
{
    return std::make_shared<WindowsMachineId>(std::move(tools));
}

} // namespace kiv::platform
