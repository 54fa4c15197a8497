/*
 * Parses, stores and reads the provider parameters of a subscription. The values live in an
 * insertion-ordered vector of pairs: set keeps one entry per key, and raw finds an entry by a
 * linear scan. text adds two rules over raw: an empty value counts as absent, and "base64:" values
 * are decoded. flag, _list, perApp, colorProfile and userAgent all read through text or raw.
 * fromBody takes "#key: value" lines from a body, base64-decoding the whole body first when it
 * looks encoded, and keeps only keys in recognisedKeys. toJson and fromJson carry the map to and
 * from a JSON object.
 */
#include "features/subscription/domain/provider_params.h"

#include "core/encoding/encoding.h"

#include <QRegularExpression>
#include <QSet>

namespace kiv {

ProviderParams::ProviderParams(Map v) : values(std::move(v)) {}

const QStringList &ProviderParams::recognisedKeys()
{
    // A function-local static, so the list is built once on the first call and every later call
    // returns the same object.
    static const QStringList keys = {
        QStringLiteral("providerid"),
        QStringLiteral("renew-url"),
        QStringLiteral("premium-url"),
        QStringLiteral("new-url"),
        QStringLiteral("new-domain"),
        QStringLiteral("fallback-url"),
        QStringLiteral("sub-info-text"),
        QStringLiteral("sub-info-color"),
        QStringLiteral("sub-info-button-text"),
        QStringLiteral("sub-info-button-link"),
        QStringLiteral("sub-expire"),
        QStringLiteral("sub-expire-button-link"),
        QStringLiteral("notification-subs-expire"),
        QStringLiteral("hide-settings"),
        QStringLiteral("subscription-always-hwid-enable"),
        QStringLiteral("subscription-autoconnect"),
        QStringLiteral("subscription-autoconnect-type"),
        QStringLiteral("subscription-ping-onopen-enabled"),
        QStringLiteral("subscription-auto-update-enable"),
        QStringLiteral("subscription-pin"),
        QStringLiteral("fragmentation-enable"),
        QStringLiteral("fragmentation-packets"),
        QStringLiteral("fragmentation-length"),
        QStringLiteral("fragmentation-interval"),
        QStringLiteral("mux-enable"),
        QStringLiteral("mux-tcp-connections"),
        QStringLiteral("sniffing-enable"),
        QStringLiteral("fragmentation-maxsplit"),
        QStringLiteral("no-limit-enabled"),
        QStringLiteral("no-limit-xhttp-enabled"),
        QStringLiteral("noises-enable"),
        QStringLiteral("noises-type"),
        QStringLiteral("noises-packet-type"),
        QStringLiteral("noises-packet"),
        QStringLiteral("noises-delay"),
        QStringLiteral("noises-rand"),
        QStringLiteral("noises-rand-range"),
        QStringLiteral("per-app-proxy-enable"),
        QStringLiteral("per-app-proxy-mode"),
        QStringLiteral("per-app-proxy-list"),
        QStringLiteral("per-app-proxy-list-set"),
        QStringLiteral("per-app-proxy-list-invert"),
        QStringLiteral("per-app-proxy-mode-windows"),
        QStringLiteral("per-app-proxy-list-windows-set"),
        QStringLiteral("per-app-proxy-list-windows-add"),
        QStringLiteral("per-app-proxy-mode-linux"),
        QStringLiteral("per-app-proxy-list-linux-set"),
        QStringLiteral("per-app-proxy-list-linux-add"),
        QStringLiteral("per-app-proxy-mode-macos"),
        QStringLiteral("per-app-proxy-list-macos-set"),
        QStringLiteral("per-app-proxy-list-macos-add"),
        QStringLiteral("server-address-resolve-enable"),
        QStringLiteral("server-address-resolve-dns-domain"),
        QStringLiteral("server-address-resolve-dns-ip"),
        QStringLiteral("lite-mode"),
        QStringLiteral("lite-big-button"),
        QStringLiteral("logo-url"),
        QStringLiteral("bot-url"),
        QStringLiteral("channel-url"),
        QStringLiteral("admin-hwids"),
        QStringLiteral("autorouting"),
        QStringLiteral("resolve-address"),
        QStringLiteral("host-header"),
        QStringLiteral("exclude-routes"),
        QStringLiteral("tun-enable"),
        QStringLiteral("proxy-enable"),
        QStringLiteral("socks-auth-mode"),
        QStringLiteral("socks-auth-user"),
        QStringLiteral("socks-auth-password"),
        QStringLiteral("http-auth-mode"),
        QStringLiteral("http-auth-user"),
        QStringLiteral("http-auth-password"),
        QStringLiteral("hide-vpn-icon"),
        QStringLiteral("custom-tunnel-config"),
        QStringLiteral("color-profile"),
        QStringLiteral("ping-type"),
        QStringLiteral("check-url-via-proxy"),
        QStringLiteral("change-user-agent"),
        QStringLiteral("subscriptions-sort-type"),
        QStringLiteral("routing-enable"),
        QStringLiteral("mux-xudp-connections"),
        QStringLiteral("profile-title"),
        QStringLiteral("profile-update-interval"),
        QStringLiteral("support-url"),
        QStringLiteral("profile-web-page-url"),
        QStringLiteral("announce"),
        QStringLiteral("announce-url"),
    };
    return keys;
}

bool ProviderParams::isRecognised(const QString &key)
{
    // Built once from the list. Matching is exact and case-sensitive, so fromBody lower-cases a
    // key before asking.
    static const QSet<QString> set(recognisedKeys().begin(), recognisedKeys().end());
    return set.contains(key);
}

std::optional<QString> ProviderParams::raw(const QString &key) const
{
    // The first matching pair wins. A map filled only through set holds a key at most once, so the
    // first match is the only one.
    for (const auto &[k, v] : values)
        if (k == key)
            return v;
    return std::nullopt;
}

void ProviderParams::set(const QString &key, const QString &value)
{
    for (auto &[k, v] : values) {
        if (k == key) {
            v = value;
            return;
        }
    }
    // Replacing in place keeps the key where it first appeared, and only new keys go to the end,
    // so toJson keeps the first-seen order.
    values.emplace_back(key, value);
}

std::optional<QString> ProviderParams::text(const QString &key) const
{
    const auto v = raw(key);
    // Empty and absent read the same here, so a blank value can switch off an earlier non-empty
    // one without removing the key.
    if (!v || v->isEmpty())
        return std::nullopt;
    static const QString prefix = QStringLiteral("base64:");
    // A value that is not valid base64 after the prefix gives none; the raw text is never returned
    // in its place.
    if (v->startsWith(prefix))
        return encoding::decodeBase64Utf8Strict(QStringView(*v).sliced(prefix.size()));
    return v;
}

std::optional<bool> ProviderParams::flag(const QString &key) const
{
    const auto v = raw(key);
    if (!v || v->isEmpty())
        return std::nullopt;
    const QString lower = v->toLower();
    // There is no trimming, so "TRUE" gives true while " true" and "yes" give false; only an empty
    // or absent value gives none.
    return lower == QLatin1String("1") || lower == QLatin1String("true");
}

QStringList ProviderParams::_list(const QString &key) const
{
    // Reads through text, so base64-encoded lists split the same way. For example "a, b  c,,d"
    // gives a, b, c and d.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const auto t = text(key);
    if (!t)
        return {};
    return t->split(separators, Qt::SkipEmptyParts);
}

std::optional<PerAppRule> ProviderParams::perApp(const QString &platform) const
{
    // Android uses the bare keys, and other platforms add "-<platform>", such as
    // "per-app-proxy-mode-windows". The mode comes from raw, so it is never base64-decoded.
    const QString suffix = platform == QLatin1String("android") ? QString() : QStringLiteral("-") + platform;
    QString mode = raw(QStringLiteral("per-app-proxy-mode") + suffix).value_or(QString()).toLower();
    // Only an explicit false forces "off". With the enable key absent, the mode key alone decides,
    // and an absent mode leads to none below.
    if (flag(QStringLiteral("per-app-proxy-enable")) == false)
        mode = QStringLiteral("off");

    PerAppRule rule;
    // Each accepted mode maps to a rule mode: "on" or "proxy" gives "only", "bypass" gives
    // "except", "off" stays "off". Any other mode, empty included, gives none. Apps are still
    // gathered for "off".
    if (mode == QLatin1String("on") || mode == QLatin1String("proxy"))
        rule.mode = QStringLiteral("only");
    else if (mode == QLatin1String("bypass"))
        rule.mode = QStringLiteral("except");
    else if (mode == QLatin1String("off"))
        rule.mode = QStringLiteral("off");
    else
        return std::nullopt;

    // Apps are kept in the order they are first seen, and repeats are dropped. On Android, with
    // "-set" = "a,b", the bare list = "b,c" and "-add" = "a,d", the result is a, b, c, d.
    QSet<QString> seen;
    auto add = [&](const QString &key) {
        for (const QString &app : _list(key)) {
            if (!seen.contains(app)) {
                seen.insert(app);
                rule.apps.append(app);
            }
        }
    };
    const QString list = QStringLiteral("per-app-proxy-list");
    add(list + suffix + QStringLiteral("-set"));
    if (suffix.isEmpty())
        add(list);
    add(list + suffix + QStringLiteral("-add"));
    return rule;
}

std::optional<Json> ProviderParams::colorProfile() const
{
    const auto t = text(QStringLiteral("color-profile"));
    // "resetcolors" is matched after trimming and in any case, for example " ResetColors ".
    // Arrays, numbers and anything else that is not an object also give none.
    if (!t || t->trimmed().toLower() == QLatin1String("resetcolors"))
        return std::nullopt;
    Json j = parseJson(toStd(*t));
    if (!j.is_object())
        return std::nullopt;
    return j;
}

std::optional<QString> ProviderParams::userAgent() const
{
    auto t = text(QStringLiteral("change-user-agent"));
    // The length is counted in UTF-16 units, so a value of exactly 200 units is already refused.
    if (!t || t->size() >= 200)
        return std::nullopt;
    for (const QChar ch : *t) {
        // Line breaks and every other control character: no header injection.
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            return std::nullopt;
    }
    return t;
}

ProviderParams::Map ProviderParams::fromBody(const QString &body)
{
    QString text = body.trimmed();
    // A JSON body carries no parameter lines, so it gives an empty map.
    if (text.startsWith(u'[') || text.startsWith(u'{'))
        return {};
    // A body with no link and no comment line is taken as base64. White space is removed, and any
    // failure to decode gives an empty map.
    if (!text.contains(QLatin1String("://")) && !text.contains(QLatin1String("\n#")) &&
        !text.contains(QLatin1String("\r#")) && !text.startsWith(u'#')) {
        QString letters;
        letters.reserve(text.size());
        for (const QChar ch : std::as_const(text))
            if (!ch.isSpace())
                letters.append(ch);
        // Trailing padding is cut off, because the strict decoder accepts text without it.
        while (letters.endsWith(u'='))
            letters.chop(1);
        auto decoded = encoding::decodeBase64Utf8Strict(letters);
        if (!decoded)
            return {};
        text = std::move(*decoded);
    }

    // The key is letters and hyphens, after "#" and optional blanks, then ":" or "=", then the
    // value. For example "# Profile-Title = My VPN" gives key "profile-title" and value "My VPN".
    static const QRegularExpression line(QStringLiteral("^#\\s*([A-Za-z-]+)\\s*[:=]\\s*(.+)$"));
    ProviderParams out;
    for (const QStringView l : QStringView(text).split(u'\n')) {
        QStringView piece = l;
        // Removing the carriage return lets CRLF bodies match, since "$" would otherwise see the
        // trailing "\r".
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        if (!piece.startsWith(u'#'))
            continue;
        const auto m = line.match(piece);
        if (!m.hasMatch())
            continue;
        // Keys are lower-cased before the recognition check. A later line with the same key
        // replaces the value but keeps its first position.
        const QString key = m.captured(1).toLower();
        if (!isRecognised(key))
            continue;
        // A value of blanks only is stored empty: it blanks out an earlier line.
        out.set(key, m.captured(2).trimmed());
    }
    return out.values;
}

Json ProviderParams::toJson() const
{
    Json j = Json::object();
    // Every value is written as a JSON string.
    for (const auto &[k, v] : values)
        j[toStd(k)] = toStd(v);
    return j;
}

std::optional<ProviderParams> ProviderParams::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    ProviderParams p;
    p.values.reserve(json.size());
    for (auto it = json.begin(); it != json.end(); ++it)
        p.values.emplace_back(fromStd(it.key()), encoding::jsonTextForm(it.value()));
    return p;
}

} // namespace kiv
