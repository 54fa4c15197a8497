/*
 * Supplies the key–label tables that the settings pages offer in choice prompts and show as
 * current values, plus two text helpers. The theme, language, routing, connection, DNS and latency
 * tables list their keys in a fixed order here. The protocol, domain-strategy, log-level and
 * update-interval tables take their keys in the order settings_rules gives and only attach labels.
 * Labels go through L::tr, except the language names and the keys that are reused as their own
 * labels.
 */
#include "features/settings/presentation/settings_labels.h"

#include "core/i18n/l.h"
#include "features/settings/settings_rules.h"

#include <QHash>

#include <QRegularExpression>

namespace kiv {

OptionTable<ThemeSetting> _themes()
{
    return {{ThemeSetting::dark, L::tr("Тёмная")},
            {ThemeSetting::light, L::tr("Светлая")},
            {ThemeSetting::system, L::tr("Как в системе")}};
}

OptionTable<QString> languageChoices()
{
    return {{QStringLiteral("auto"), QStringLiteral("Auto")},
            {QStringLiteral("ru"), QStringLiteral("Русский")},
            {QStringLiteral("en"), QStringLiteral("English")}};
}

// A value outside the three handled cases gives an empty string.
QString shortRoutingLabel(RoutingMode mode)
{
    switch (mode) {
    case RoutingMode::subscription:
        return L::tr("Как в подписке");
    case RoutingMode::global:
        return L::tr("Весь трафик");
    case RoutingMode::ruDirect:
        return L::tr("Россия напрямую");
    }
    return QString();
}

OptionTable<RoutingMode> _routing()
{
    return {{RoutingMode::subscription, L::tr("Как в подписке")},
            {RoutingMode::global, L::tr("Весь трафик через VPN")},
            {RoutingMode::ruDirect, L::tr("Российские сайты напрямую")}};
}

OptionTable<QString> _protocols()
{
    // Built on the first call and then kept. A key missing from this map is shown as the key
    // itself, and "any" gets the translated label instead.
    static const QHash<QString, QString> names{{QStringLiteral("vless"), QStringLiteral("VLESS")},
                                               {QStringLiteral("vmess"), QStringLiteral("VMess")},
                                               {QStringLiteral("trojan"), QStringLiteral("Trojan")},
                                               {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
                                               {QStringLiteral("hysteria"), QStringLiteral("Hysteria2")},
                                               {QStringLiteral("wireguard"), QStringLiteral("WireGuard")}};
    OptionTable<QString> out;
    for (const QString &key : settings_rules::protocols())
        out.emplace_back(key, key == QLatin1String("any") ? L::tr("Любой") : names.value(key, key));
    return out;
}

OptionTable<ProxyMode> connectionModes()
{
    return {{ProxyMode::tun, L::tr("VPN, весь трафик устройства")},
            {ProxyMode::proxyOnly, L::tr("Прокси для браузера и программ")}};
}

OptionTable<QString> domainStrategies()
{
    OptionTable<QString> out;
    for (const QString &s : settings_rules::domainStrategies())
        out.emplace_back(s, s);
    return out;
}

OptionTable<QString> _dnsPresets()
{
    // Public DNS-over-HTTPS resolvers by IPv4 address: no lookup is needed to reach them.
    return {{QString::fromLatin1(kDefaultRemoteDns), QStringLiteral("Cloudflare")},
            {QStringLiteral("https://8.8.8.8/dns-query"), QStringLiteral("Google")},
            {QStringLiteral("https://9.9.9.9/dns-query"), QStringLiteral("Quad9")},
            {QStringLiteral("https://94.140.14.14/dns-query"), QStringLiteral("AdGuard")}};
}

OptionTable<QString> logLevels()
{
    OptionTable<QString> out;
    for (const QString &s : settings_rules::logLevels())
        out.emplace_back(s, s);
    return out;
}

OptionTable<PingMethod> latencyMethods()
{
    return {{PingMethod::tcp, L::tr("TCP-соединение, быстро")},
            {PingMethod::realDelay, L::tr("Запрос через сервер, точнее")}};
}

OptionTable<qint64> updateIntervals()
{
    OptionTable<qint64> out;
    // Zero means the interval comes from the subscription. Any other value is the number, a space
    // and the plural form of "hour" chosen for that number; for example, 12 gives "12" followed by
    // the word for twelve hours.
    for (qint64 hours : settings_rules::updateIntervals())
        out.emplace_back(hours, hours == 0 ? L::tr("Из подписки")
                                           : QString::number(hours) + QLatin1Char(' ') +
                                                 L::pluralWord(hours, PluralWord::hour));
    return out;
}

QString dnsLabel(const QString &remoteDns)
{
    // The address must equal a preset address exactly; any other text, even one differing only in
    // case or a trailing slash, gets the translated custom label.
    return labelOf(_dnsPresets(), remoteDns).value_or(L::tr("Свой"));
}

QString coreVersionNumber(const QString &text)
{
    // Matches an optional "v" followed by three dot-separated numbers; the captured group leaves
    // the "v" out.
    static const QRegularExpression pattern(QStringLiteral("v?(\\d+\\.\\d+\\.\\d+)"));
    QString last;
    auto it = pattern.globalMatch(text);
    // Only the last match is kept: "app 2.0.1 core v1.8.4" gives "1.8.4". Text with no match is
    // returned unchanged.
    while (it.hasNext())
        last = it.next().captured(1);
    return last.isEmpty() ? text : last;
}

} // namespace kiv
