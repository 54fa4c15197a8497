/*
 * Holds the checks a settings value must pass. The allowed keys for choice settings are
 * function-local static lists, built once and kept in the order the pages offer them. There are
 * validators for check, resolver and subscription addresses. `keepWithinRules` copies `current`'s
 * value over each field of `wanted` that fails its check, and counts the fields it set back.
 */
#include "features/settings/settings_rules.h"

#include <QUrl>

namespace kiv::settings_rules {

const QStringList &protocols()
{
    static const QStringList keys{QStringLiteral("any"),      QStringLiteral("vless"),       QStringLiteral("vmess"),
                                  QStringLiteral("trojan"),   QStringLiteral("shadowsocks"), QStringLiteral("hysteria"),
                                  QStringLiteral("wireguard")};
    return keys;
}

const QStringList &domainStrategies()
{
    static const QStringList keys{QStringLiteral("AsIs"), QStringLiteral("IPIfNonMatch"), QStringLiteral("IPOnDemand")};
    return keys;
}

const QStringList &logLevels()
{
    static const QStringList keys{QStringLiteral("none"), QStringLiteral("error"), QStringLiteral("warning"),
                                  QStringLiteral("info"), QStringLiteral("debug")};
    return keys;
}

const QList<qint64> &updateIntervals()
{
    // The 0 entry is the interval the subscriptions page labels as taken from the subscription.
    static const QList<qint64> hours{0, 1, 3, 6, 12, 24};
    return hours;
}

bool checkAddress(const QString &text)
{
    return text.startsWith(QLatin1String("http"), Qt::CaseSensitive);
}

bool resolverAddress(const QString &text)
{
    if (text.contains(QLatin1String("://"))) {
        static const QStringList schemes{QStringLiteral("https"), QStringLiteral("https+local"), QStringLiteral("tcp"),
                                         QStringLiteral("tcp+local"), QStringLiteral("quic+local")};
        const QUrl url(text, QUrl::StrictMode);
        return url.isValid() && schemes.contains(url.scheme().toLower()) && !url.host().isEmpty();
    }
    // A plain address: a host name ("localhost"), an IPv4 or an IPv6 literal.
    if (text.isEmpty())
        return false;
    bool name = true;
    bool ipv6 = text.count(QLatin1Char(':')) >= 2;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        const bool hex = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || (u >= '0' && u <= '9');
        name = name && (alnum || u == '.' || u == '-' || u == '_');
        ipv6 = ipv6 && (hex || u == ':' || u == '.');
    }
    return name || ipv6;
}

bool subscriptionAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool openToLanWithoutLogin(const AppSettings &s)
{
    // The user name is trimmed but the password is not. So a user of "  " with any password counts
    // as open, and so does any user with an empty password.
    return s.allowLan && (s.proxyUser.trimmed().isEmpty() || s.proxyPass.isEmpty());
}

int keepWithinRules(AppSettings &wanted, const AppSettings &current)
{
    int kept = 0;
    // A field is set back only when its check fails and its value differs from `current`. When
    // both values are equal nothing is counted. The value copied from `current` is not checked
    // again.
    const auto check = [&kept, &current, &wanted]<typename T>(T AppSettings::*field, bool holds) {
        if (!holds && wanted.*field != current.*field) {
            wanted.*field = current.*field;
            ++kept;
        }
    };
    // Each check is evaluated on `wanted` before its own field can change, and the fields are
    // independent, so the order of these calls does not change the result. Example: a `wanted.mtu`
    // of 100 against a `current` of 1500 fails `kMtu`, becomes 1500 and adds 1.
    check(&AppSettings::mtu, kMtu.holds(wanted.mtu));
    check(&AppSettings::socksPort, kPort.holds(wanted.socksPort));
    check(&AppSettings::httpPort, kPort.holds(wanted.httpPort));
    check(&AppSettings::muxConcurrency, kMuxStreams.holds(wanted.muxConcurrency));
    check(&AppSettings::pingUrl, checkAddress(wanted.pingUrl));
    check(&AppSettings::remoteDns, resolverAddress(wanted.remoteDns));
    check(&AppSettings::directDns, !wanted.directDns.isEmpty());
    check(&AppSettings::fragmentLength, !wanted.fragmentLength.isEmpty());
    check(&AppSettings::fragmentDelay, !wanted.fragmentDelay.isEmpty());
    check(&AppSettings::preferredProtocol, protocols().contains(wanted.preferredProtocol));
    check(&AppSettings::domainStrategy, domainStrategies().contains(wanted.domainStrategy));
    check(&AppSettings::logLevel, logLevels().contains(wanted.logLevel));
    check(&AppSettings::updateHours, updateIntervals().contains(wanted.updateHours));
    // Opening the proxy to the network without a login is the user's own
    // choice on the page; a restored value never opens it so.
    if (openToLanWithoutLogin(wanted) && !openToLanWithoutLogin(current)) {
        wanted.allowLan = current.allowLan;
        wanted.proxyUser = current.proxyUser;
        wanted.proxyPass = current.proxyPass;
        ++kept;
    }
    // A result of 0 means `wanted` was left unchanged.
    return kept;
}

} // namespace kiv::settings_rules
