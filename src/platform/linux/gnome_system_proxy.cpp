/*
 * Reads and writes GNOME's proxy settings by running gsettings through the ToolRunner. Every call
 * that touches the settings first checks through `present` that the mode key is writable.
 * `remember` reads each key in `kKept` and stores the plausible values in a compact JSON object
 * under names such as "http.host" and "mode". `restore` writes them back in `kKept` order, so the
 * mode comes last. `enable` sets the host and port for http and https before switching the mode to
 * manual.
 */
#include "platform/system_proxy.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace kiv::platform {

namespace {

const QString kGsettings = QStringLiteral("gsettings");
const QString kSchema = QStringLiteral("org.gnome.system.proxy");

// The keys of the user's setting as (schema, key), in the order they are put
// back: the mode last, once what it points at is in place.
const QList<std::pair<QString, QString>> kKept{
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
};

// Whether `value` reads as the key's type as gsettings prints it: a quoted
// text, a whole number, a list of texts, one of the three modes.
bool plausible(const QString &key, const QString &value)
{
    // Empty or multi-line text is not a single printed value and is rejected.
    if (value.isEmpty() || value.contains(QLatin1Char('\n')))
        return false;
    if (key == QLatin1String("mode"))
        return value == QLatin1String("'none'") || value == QLatin1String("'manual'") ||
               value == QLatin1String("'auto'");
    if (key == QLatin1String("port")) {
        bool ok = false;
        // Both checks are needed: "8080" passes, while "70000" and "-1" fail.
        return value.toUInt(&ok) <= 65535 && ok;
    }
    // gsettings prints an empty string list as "@as []", so that form is accepted alongside a
    // plain bracketed list.
    if (key == QLatin1String("ignore-hosts"))
        return (value.startsWith(QLatin1Char('[')) || value.startsWith(QLatin1String("@as ["))) &&
               value.endsWith(QLatin1Char(']'));
    // The remaining keys (hosts) must be a quoted text with the same quote character at both ends.
    return value.size() >= 2 && (value.front() == QLatin1Char('\'') || value.front() == QLatin1Char('"')) &&
           value.back() == value.front();
}

QString keyName(const std::pair<QString, QString> &key)
{
    // Drops the base schema prefix and its dot. Example: ("org.gnome.system.proxy.http", "host")
    // gives "http.host", while ("org.gnome.system.proxy", "mode") gives just "mode".
    return key.first.mid(kSchema.size()).mid(1) + (key.first == kSchema ? QString() : QStringLiteral(".")) + key.second;
}

class GnomeSystemProxy final : public SystemProxy
{
public:
    explicit GnomeSystemProxy(std::shared_ptr<ToolRunner> tools) : m_tools(std::move(tools)) {}

    QCoro::Task<> enable(int port) override
    {
        // After the first suspension the body uses only this local copy and the static `present`.
        auto tools = m_tools;
        if (!co_await present(tools))
            co_return;
        // The host is written as a quoted string, the form `set` reads.
        const QString host = QStringLiteral("'127.0.0.1'");
        const QString portText = QString::number(port);
        for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QString schema = kSchema + QLatin1Char('.') + scheme;
            const QStringList hostArgs{QStringLiteral("set"), schema, QStringLiteral("host"), host};
            co_await tools->run(kGsettings, hostArgs);
            const QStringList portArgs{QStringLiteral("set"), schema, QStringLiteral("port"), portText};
            co_await tools->run(kGsettings, portArgs);
        }
        // The mode is set last so the system switches to manual only once the hosts and ports are
        // in place.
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

    QCoro::Task<std::optional<QByteArray>> remember(int port) override
    {
        auto tools = m_tools;
        if (!co_await present(tools))
            co_return std::nullopt;
        // Values are kept as gsettings prints them, which is what "set" reads.
        QJsonObject values;
        for (const auto &key : kKept) {
            const QStringList args{QStringLiteral("get"), key.first, key.second};
            const ToolResult r = co_await tools->run(kGsettings, args);
            const QString value = QString::fromUtf8(r.out).trimmed();
            // Failed or implausible reads are left out, so `restore` later writes only values that
            // were actually read.
            if (r.ran && r.exitCode == 0 && plausible(key.second, value))
                values.insert(keyName(key), value);
        }
        // Without a readable mode there is nothing worth restoring.
        if (!values.contains(QStringLiteral("mode")))
            co_return std::nullopt;
        // Only the http entry is compared with our own setting.
        if (values.value(QStringLiteral("mode")).toString() == QLatin1String("'manual'") &&
            values.value(QStringLiteral("http.host")).toString() == QLatin1String("'127.0.0.1'") &&
            values.value(QStringLiteral("http.port")).toString() == QString::number(port))
            co_return std::nullopt;
        co_return QJsonDocument(values).toJson(QJsonDocument::Compact);
    }

    QCoro::Task<> restore(QByteArray remembered) override
    {
        auto tools = m_tools;
        const QJsonObject values = QJsonDocument::fromJson(remembered).object();
        // Text that is not a JSON object yields an empty object, whose empty mode fails this
        // check, so the proxy is switched off instead. `disable` does its own `present` check.
        if (!plausible(QStringLiteral("mode"), values.value(QStringLiteral("mode")).toString())) {
            co_await disable();
            co_return;
        }
        if (!co_await present(tools))
            co_return;
        for (const auto &key : kKept) {
            const QString value = values.value(keyName(key)).toString();
            // Keys that are missing or unreadable are skipped rather than cleared.
            if (!plausible(key.second, value))
                continue;
            const QStringList args{QStringLiteral("set"), key.first, key.second, value};
            co_await tools->run(kGsettings, args);
        }
    }

private:
    // True only when gsettings ran, exited with 0 and printed "true". A schema that is not
    // installed makes gsettings fail, so the proxy calls do nothing.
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
