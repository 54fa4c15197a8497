/*
 * Registers an app user model id for Windows toasts by running "reg add" for three values under
 * the current user's classes. The result is true only when every run started and exited with 0.
 */
#include "platform/desktop_notifications.h"
#include "platform/tool_runner.h"

#include <QStringList>

namespace kiv::platform {

QCoro::Task<bool> registerToastApp(std::shared_ptr<ToolRunner> tools, QString appUserModelId, QString displayName,
                                   QString iconPath, QString activatorGuid)
{
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId\\") + appUserModelId;
    const QList<std::pair<QString, QString>> values{{QStringLiteral("DisplayName"), displayName},
                                                    {QStringLiteral("IconUri"), iconPath},
                                                    {QStringLiteral("CustomActivator"), activatorGuid}};
    bool ok = true;
    for (const auto &[name, value] : values) {
        // REG_SZ text values; /f overwrites an existing value without asking.
        const QStringList args{
            QStringLiteral("add"), key,   QStringLiteral("/v"), name, QStringLiteral("/t"), QStringLiteral("REG_SZ"),
            QStringLiteral("/d"),  value, QStringLiteral("/f")};
        const ToolResult r = co_await tools->run(QStringLiteral("reg"), args);
        // A failure is remembered but does not stop the loop, so the remaining values are still
        // written.
        ok = ok && r.ran && r.exitCode == 0;
    }
    co_return ok;
}

} // namespace kiv::platform
