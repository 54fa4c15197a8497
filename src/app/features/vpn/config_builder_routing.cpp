// Routing rules: the user's and the profile's entry lists, the provider's
// per-application and excluded-route rules, and the geo filter of whole
// configurations.
#include "features/vpn/config_builder.h"

#include "features/vpn/config_json.h"

#include <QRegularExpression>

namespace kiv {

using namespace config_json;

namespace {

// Geosite names kept. _addRules compares the text after "geosite:" exactly, while _geoOk first
// drops an "@" suffix and lowercases.
const QStringList &allowedGeosite()
{
    static const QStringList names = {QStringLiteral("private"), QStringLiteral("category-ru"),
                                      QStringLiteral("ru-available-only-inside"),
                                      QStringLiteral("cn")};
    return names;
}

// Geoip names kept, under the same two comparisons as the geosite list.
const QStringList &allowedGeoip()
{
    static const QStringList names = {QStringLiteral("private"), QStringLiteral("ru"),
                                      QStringLiteral("cn")};
    return names;
}

// Creates an empty rules array when routing has none, or holds a non-array under that key.
Json &rulesOf(Json &routing)
{
    if (!hasArray(routing, "rules"))
        routing["rules"] = Json::array();
    return routing["rules"];
}

// Puts the rule behind the first dns-out rule, so the TUN DNS rule keeps first place.
void insertAfterDnsOut(Json &doc, Json rule)
{
    Json &rules = rulesOf(doc["routing"]);
    const auto at = afterDnsOut(rules);
    rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(at), std::move(rule));
}

// Non-text entries are judged by their JSON text, so a number such as 5 becomes "5" and passes
// _geoOk.
QString entryText(const Json &entry)
{
    return entry.is_string() ? QString::fromStdString(entry.get<std::string>())
                             : QString::fromStdString(entry.dump());
}

// The list without refused geo entries; `removed` tells whether any went.
Json filterGeo(const Json &list, bool &removed)
{
    Json kept = Json::array();
    removed = false;
    for (const Json &e : list) {
        if (ConfigBuilder::_geoOk(entryText(e)))
            kept.push_back(e);
        else
            removed = true;
    }
    return kept;
}

} // namespace

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Advances over up to `most` digits; false when there is none.
bool skipDigits(QStringView s, qsizetype &i, qsizetype most)
{
    const qsizetype start = i;
    // The count caps a group: "1234" with most 3 stops after "123".
    while (i < s.size() && i - start < most && isAsciiDigit(s[i]))
        ++i;
    return i > start;
}

// An optional "/" and up to `most` digits, then the end (a last line break is allowed).
bool prefixThenEnd(QStringView s, qsizetype i, qsizetype most)
{
    if (i < s.size() && s[i] == QLatin1Char('/')) {
        ++i;
        if (!skipDigits(s, i, most))
            return false;
    }
    return i == s.size() || (i + 1 == s.size() && s[i] == QLatin1Char('\n'));
}

// Four groups of one to three digits, and a prefix length of one or two digits.
bool looksIpv4(QStringView s)
{
    qsizetype i = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (i >= s.size() || s[i] != QLatin1Char('.'))
                return false;
            ++i;
        }
        if (!skipDigits(s, i, 3))
            return false;
    }
    return prefixThenEnd(s, i, 2);
}

// Hex digits and colons, and a prefix length of one to three digits.
bool looksIpv6(QStringView s)
{
    qsizetype i = 0;
    // Takes the longest run of hex digits and colons; what follows must be a prefix or the end, so
    // "fc00::/7" passes and "fc00::1%eth0" fails.
    while (i < s.size()
           && (isAsciiDigit(s[i]) || s[i] == QLatin1Char(':')
               || (s[i] >= QLatin1Char('a') && s[i] <= QLatin1Char('f'))
               || (s[i] >= QLatin1Char('A') && s[i] <= QLatin1Char('F'))))
        ++i;
    return i > 0 && prefixThenEnd(s, i, 3);
}

bool isIpText(QStringView text)
{
    if (looksIpv4(text))
        return true;
    // The colon test keeps plain hex words such as "cafe" from counting as IPv6.
    return text.contains(QLatin1Char(':')) && looksIpv6(text);
}

bool startsWithAscii(QStringView s, std::string_view prefix)
{
    // Case-sensitive, so "Domain:" does not match "domain:".
    if (std::size_t(s.size()) < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (s[qsizetype(i)].unicode() != char16_t(prefix[i]))
            return false;
    }
    return true;
}

} // namespace

bool ConfigBuilder::_isIp(const QString &text)
{
    return isIpText(text);
}

// Sorts entries into at most one domain rule and one IP rule for tag. The domain rule comes first,
// both go at the end of rules, and either is skipped when empty.
void ConfigBuilder::_addRules(Json &rules, const QStringList &entries, const char *tag)
{
    Json domains = Json::array();
    Json ips = Json::array();
    domains.get_ref<Json::array_t &>().reserve(std::size_t(entries.size()));
    for (const QString &raw : entries) {
        const QStringView e = QStringView(raw).trimmed();
        // Blank lines and lines starting with "#" are comments in the entry list.
        if (e.isEmpty() || e.front() == QLatin1Char('#'))
            continue;
        if (startsWithAscii(e, "geosite:")) {
            // Geo entries outside the allowed lists are dropped rather than turned into domains;
            // "geosite:CN" is dropped too, because the match is exact.
            if (allowedGeosite().contains(e.mid(8)))
                domains.push_back(utf8(e));
            continue;
        }
        if (startsWithAscii(e, "geoip:")) {
            if (allowedGeoip().contains(e.mid(6)))
                ips.push_back(utf8(e));
            continue;
        }
        if (isIpText(e)) {
            ips.push_back(utf8(e));
            continue;
        }
        const bool prefixed = startsWithAscii(e, "domain:") || startsWithAscii(e, "full:")
                              || startsWithAscii(e, "regexp:") || startsWithAscii(e, "keyword:");
        // A bare name becomes a domain matcher: "example.com" is written as "domain:example.com",
        // while "full:example.com" stays as it is.
        domains.push_back(utf8(e, prefixed ? std::string_view() : std::string_view("domain:")));
    }
    if (!domains.empty()) {
        Json r = newObject();
        r["type"] = "field";
        r["domain"] = std::move(domains);
        r["outboundTag"] = tag;
        rules.push_back(std::move(r));
    }
    if (!ips.empty()) {
        Json r = newObject();
        r["type"] = "field";
        r["ip"] = std::move(ips);
        r["outboundTag"] = tag;
        rules.push_back(std::move(r));
    }
}

void ConfigBuilder::_applyDesktopApps(Json &doc) const
{
    if (!provider)
        return;
    // Nothing changes without a provider, a rule for this target, a mode other than "off", listed
    // apps and a routing object; routing is not created here.
    const auto rule = provider->perApp(perAppKey(target));
    if (!rule || rule->mode == QLatin1String("off") || rule->apps.isEmpty()
        || !hasObject(doc, "routing"))
        return;
    Json &rules = rulesOf(doc["routing"]);
    // Both modes insert just after the dns-out rule, ahead of the profile's own rules.
    auto at = rules.begin() + static_cast<std::ptrdiff_t>(afterDnsOut(rules));
    if (rule->mode == QLatin1String("except")) {
        Json r = newObject();
        r["type"] = "field";
        r["process"] = strList(rule->apps);
        r["outboundTag"] = "direct";
        rules.insert(at, std::move(r));
    } else if (rule->mode == QLatin1String("only")) {
        Json viaProxy = newObject();
        viaProxy["type"] = "field";
        viaProxy["process"] = strList(rule->apps);
        viaProxy["outboundTag"] = "proxy";
        Json rest = newObject();
        rest["type"] = "field";
        rest["network"] = "tcp,udp";
        rest["outboundTag"] = "direct";
        // insert returns the position of rest, so viaProxy lands before it: the listed apps go to
        // proxy and every other TCP or UDP connection goes direct.
        at = rules.insert(at, std::move(rest));
        rules.insert(at, std::move(viaProxy));
    }
}

void ConfigBuilder::_applyExcludes(Json &doc) const
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QString text = providerText("exclude-routes").value_or(QString());
    QStringList kept;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (_isIp(piece))
            kept << piece;
    }
    // Needs an existing routing object, as _applyDesktopApps does.
    if (kept.isEmpty() || !hasObject(doc, "routing"))
        return;
    Json r = newObject();
    r["type"] = "field";
    r["ip"] = strList(kept);
    r["outboundTag"] = "direct";
    insertAfterDnsOut(doc, std::move(r));
}

void ConfigBuilder::_mihomoDirect(Json &doc)
{
    if (!hasObject(doc, "routing"))
        doc["routing"] = Json::object();
    Json &rules = rulesOf(doc["routing"]);
    Json r = newObject();
    r["type"] = "field";
    r["process"] = Json::array({"mihomo", "mihomo.exe"});
    r["outboundTag"] = "direct";
    // Goes to the very front, ahead even of the dns-out rule, so connections of processes named
    // mihomo leave directly.
    rules.insert(rules.begin(), std::move(r));
}

// Geosite and geoip names must be in the allowed lists, "ext:", "ext-domain:" and "ext-ip:"
// references are refused, and anything else passes.
bool ConfigBuilder::_geoOk(const QString &entry)
{
    if (entry.startsWith(QLatin1String("geosite:"))) {
        QString name = entry.mid(8);
        const auto at = name.indexOf(QLatin1Char('@'));
        // An attribute suffix is ignored: "geosite:category-ru@cn" is checked as "category-ru".
        if (at >= 0)
            name.truncate(at);
        return allowedGeosite().contains(name.toLower());
    }
    if (entry.startsWith(QLatin1String("geoip:"))) {
        QString name = entry.mid(6);
        const auto bang = name.indexOf(QLatin1Char('!'));
        // The first "!" is removed, so "geoip:!ru" is checked as "ru".
        if (bang >= 0)
            name.remove(bang, 1);
        return allowedGeoip().contains(name.toLower());
    }
    return !(entry.startsWith(QLatin1String("ext:")) || entry.startsWith(QLatin1String("ext-domain:"))
             || entry.startsWith(QLatin1String("ext-ip:")));
}

void ConfigBuilder::_dropUnknownGeo(Json &doc)
{
    static const char *const ruleKeys[] = {"domain", "domains", "ip", "source", "sourceIP"};
    if (hasObject(doc, "routing") && hasArray(doc["routing"], "rules")) {
        Json kept = Json::array();
        for (const Json &r : doc["routing"]["rules"]) {
            if (!r.is_object()) {
                kept.push_back(r);
                continue;
            }
            Json copy = r;
            bool emptied = false;
            for (const char *key : ruleKeys) {
                if (!hasArray(copy, key))
                    continue;
                bool removed = false;
                Json left = filterGeo(copy[key], removed);
                if (!removed)
                    continue;
                // When filtering empties a list, the whole rule is left out, even if other keys
                // still hold entries; a list that keeps some entries is replaced by its filtered
                // form.
                if (left.empty()) {
                    copy.erase(key);
                    emptied = true;
                } else {
                    copy[key] = std::move(left);
                }
            }
            if (!emptied)
                kept.push_back(std::move(copy));
        }
        doc["routing"]["rules"] = std::move(kept);
    }
    static const char *const dnsKeys[] = {"domains", "expectIPs", "expectedIPs", "unexpectedIPs"};
    if (hasObject(doc, "dns") && hasArray(doc["dns"], "servers")) {
        for (Json &s : doc["dns"]["servers"]) {
            if (!s.is_object())
                continue;
            for (const char *key : dnsKeys) {
                if (!hasArray(s, key))
                    continue;
                bool removed = false;
                // DNS servers stay even when a list empties; only the geo entries go, and removed
                // is not consulted.
                s[key] = filterGeo(s[key], removed);
            }
        }
    }
}

} // namespace kiv
