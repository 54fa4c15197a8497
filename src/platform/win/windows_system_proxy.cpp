/*
 * Points the current user's Windows proxy at a local port and later puts the earlier setting back,
 * using reg plus a PowerShell refresh. remember parses the Internet Settings key with readValues
 * and returns compact JSON. It returns nothing if the query fails, no known value is found, or the
 * key already points at this port. restore writes the saved text values back, deletes ProxyServer
 * if none was saved, then writes ProxyEnable. enable and disable go through apply, and every
 * change ends with notify.
 */
#include "platform/system_proxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace kiv::platform {

namespace {

const QString kInternetSettings =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString kEnable = QStringLiteral("ProxyEnable");
const QString kServer = QStringLiteral("ProxyServer");
// Text values of the user's setting; the order they are put back in.
const QStringList kTexts{kServer, QStringLiteral("ProxyOverride"), QStringLiteral("AutoConfigURL")};

// The values of "reg query" output ("    Name    REG_SZ    data" per value),
// as {name: number} for the switch and {name: {"type", "data"}} for texts.
QJsonObject readValues(const QByteArray &out)
{
    // Four spaces, a name without spaces, four spaces and a REG_ type, with data optional; a value
    // with empty data still matches and gives empty data.
    static const QRegularExpression row(QStringLiteral("^ {4}(\\S+) {4}(REG_[A-Z_]+)(?: {4}(.*))?$"));
    QJsonObject values;
    for (QString line : QString::fromLocal8Bit(out).split(QLatin1Char('\n'))) {
        // reg output ends lines with CRLF; without this chop the $ anchor would fail.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        const QString type = m.captured(2);
        const QString data = m.captured(3);
        if (name.compare(kEnable, Qt::CaseInsensitive) == 0 && type == QLatin1String("REG_DWORD")) {
            bool ok = false;
            // reg prints a DWORD as hex, so "0x1" gives 1; plain decimal text is accepted too.
            const uint v = data.startsWith(QLatin1String("0x")) ? data.mid(2).toUInt(&ok, 16) : data.toUInt(&ok);
            if (ok)
                values.insert(kEnable, qint64(v));
            continue;
        }
        // Names match case-insensitively but are stored under the spelling in kTexts, so restore's
        // lookups find them.
        for (const QString &text : kTexts) {
            if (name.compare(text, Qt::CaseInsensitive) == 0 &&
                (type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")))
                values.insert(text, QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}});
        }
    }
    return values;
}

class WindowsSystemProxy final : public SystemProxy
{
public:
    explicit WindowsSystemProxy(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<> enable(int port) override { co_await apply(true, port); }
    QCoro::Task<> disable() override { co_await apply(false, 0); }

    QCoro::Task<std::optional<QByteArray>> remember(int port) override
    {
        auto tools = m_tools;
        const QStringList args{QStringLiteral("query"), kInternetSettings};
        const ToolResult r = co_await tools->run(QStringLiteral("reg"), args);
        if (!r.ran || r.exitCode != 0)
            co_return std::nullopt;
        const QJsonObject values = readValues(r.out);
        // None of the known values was present, so there is nothing worth saving.
        if (values.isEmpty())
            co_return std::nullopt;
        const QString server = values.value(kServer).toObject().value(QStringLiteral("data")).toString();
        if (values.value(kEnable).toInteger() == 1 && server == QStringLiteral("127.0.0.1:") + QString::number(port))
            co_return std::nullopt;
        // For example {"ProxyEnable":0,"ProxyServer":{"type":"REG_SZ","data":"..."}}.
        co_return QJsonDocument(values).toJson(QJsonDocument::Compact);
    }

    QCoro::Task<> restore(QByteArray remembered) override
    {
        auto tools = m_tools;
        const QJsonDocument doc = QJsonDocument::fromJson(remembered);
        // Saved data that does not parse falls back to switching the proxy off.
        if (!doc.isObject()) {
            co_await apply(false, 0);
            co_return;
        }
        const QJsonObject values = doc.object();
        for (const QString &name : kTexts) {
            const QJsonObject value = values.value(name).toObject();
            const QString type = value.value(QStringLiteral("type")).toString();
            // A value absent from the saved object gives an empty type. ProxyOverride and
            // AutoConfigURL are then left untouched; only ProxyServer is deleted.
            if (type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")) {
                const QStringList args{QStringLiteral("add"), kInternetSettings,
                                       QStringLiteral("/v"),  name,
                                       QStringLiteral("/t"),  type,
                                       QStringLiteral("/d"),  value.value(QStringLiteral("data")).toString(),
                                       QStringLiteral("/f")};
                co_await tools->run(QStringLiteral("reg"), args);
            } else if (name == kServer) {
                // There was none: ours goes, so no dead port is left behind.
                const QStringList args{QStringLiteral("delete"), kInternetSettings, QStringLiteral("/v"), name,
                                       QStringLiteral("/f")};
                co_await tools->run(QStringLiteral("reg"), args);
            }
        }
        // A missing ProxyEnable is restored as 0.
        const qint64 enabled = values.value(kEnable).toInteger(0);
        const QStringList enableArgs{
            QStringLiteral("add"), kInternetSettings,           QStringLiteral("/v"), kEnable,
            QStringLiteral("/t"),  QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QString::number(enabled),
            QStringLiteral("/f")};
        co_await tools->run(QStringLiteral("reg"), enableArgs);
        // The refresh runs once, after every value is written.
        co_await notify(tools);
    }

private:
    static QCoro::Task<> notify(std::shared_ptr<ToolRunner> tools)
    {
        // -NoProfile keeps the user's profile scripts out of the run.
        const QStringList notifyArgs{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), wininetRefreshScript()};
        co_await tools->run(QStringLiteral("powershell"), notifyArgs);
    }

    QCoro::Task<> apply(bool on, int port)
    {
        auto tools = m_tools;
        // ProxyEnable is written first. Only enabling writes ProxyServer, so disable leaves the
        // server value in place.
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
        co_await notify(tools);
    }

    std::shared_ptr<ToolRunner> m_tools;
};

} // namespace

// Builds a PowerShell script that declares InternetSetOption from wininet.dll with Add-Type and
// calls it twice with a null handle and no buffer.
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
